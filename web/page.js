// The page: opens the picked disc in a Web Worker that runs vard's code
// (web/worker.js around the module), shows each picture as it is decoded,
// lets one be looked at whole with its palette, and saves all of them as a
// zip of the files that vard writes.
'use strict';
(function () {
  // The worker's code, put here by assemble.mjs; started from a Blob URL,
  // which works from file:// as from a server.
  const workerSource = /*WORKER*/;
  const workerUrl = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));

  // The three groups, in the order of the run: the prefix of their names,
  // their source file and how many pictures it holds.
  const groups = [
    { prefix: 'EVEGR', source: 'EVEGRAPH.BIN', count: 567 },
    { prefix: 'FGTGR', source: 'FGTGRAPH.BIN', count: 90 },
    { prefix: 'SDDAT', source: 'SD.BIN', count: 13 },
  ];
  const pictureCount = groups.reduce((sum, group) => sum + group.count, 0);
  const archiveNames = groups.map((group) => group.source.toLowerCase());
  // Where the worker mounts the picked files; the run's messages name paths
  // under it, which the page shows from the picked file's name on.
  const mountPrefix = '/disc/';
  // A cue sheet is a small text file: a larger one is taken for an image.
  const sheetLimit = 1 << 20;

  const input = document.getElementById('disc-file');
  const status = document.getElementById('status');
  const progress = document.getElementById('progress');
  const count = document.getElementById('count');
  const gallery = document.getElementById('gallery');
  const saveBmp = document.getElementById('save-zip-bmp');
  const savePng = document.getElementById('save-zip-png');
  const filter = document.getElementById('filter');
  const filterCount = document.getElementById('filter-count');
  const viewer = document.getElementById('viewer');
  const viewerName = document.getElementById('viewer-name');
  const viewerSize = document.getElementById('viewer-size');
  const viewerImage = document.getElementById('viewer-image');
  const swatches = document.getElementById('swatches');
  const swatchShown = document.getElementById('swatch-shown');
  const zoomButtons = Array.from(viewer.querySelectorAll('[data-zoom]'));

  let worker = null;  // the worker of the open disc, if any
  let disc = null;    // what was sent to open it: {files, folder, disc}
  let run = null;     // the run under way: {onFile, onDone, lines, done}
  let lists = {};     // each group's list of thumbnails, by prefix
  let thumbnailUrls = [];
  let pictures = new Map();  // each thumbnail's BMP file, by its name
  let viewed = null;         // the name of the picture in the viewer
  let zoom = 2;

  // The page's state for the side of the edited pictures (web/edit.js),
  // which starts workers of its own on the same module: the workers' code,
  // the disc open here as it was sent to open it ({files, folder, disc},
  // or null) and each picture's BMP file as vard writes it (or null). The
  // document is told 'vard-disc' when another disc is being opened (detail
  // null) and when its run has ended (detail {status}).
  window.vardPage = {
    workerUrl,
    disc: () => disc,
    pictureBmp: (name) => (pictures.has(name) ? pictures.get(name).bytes : null),
  };
  const tellDisc = (detail) => document.dispatchEvent(new CustomEvent('vard-disc', { detail }));

  function setStatus(text) {
    status.textContent = text;
  }

  function setProgress(done, total) {
    progress.max = total;
    progress.value = done;
    count.textContent = `${done} of ${total}`;
  }

  function clearGallery() {
    for (const url of thumbnailUrls) URL.revokeObjectURL(url);
    thumbnailUrls = [];
    pictures = new Map();
    viewed = null;
    if (viewer.open) viewer.close();
    gallery.replaceChildren();
    lists = {};
    for (const group of groups) {
      const section = document.createElement('section');
      section.className = 'group';
      section.dataset.group = group.prefix;
      const heading = document.createElement('h2');
      heading.textContent = `${group.prefix} (${group.source})`;
      const list = document.createElement('div');
      list.className = 'pictures';
      list.setAttribute('role', 'list');
      section.append(heading, list);
      gallery.append(section);
      lists[group.prefix] = list;
    }
    showFilterCount();
  }

  function addThumbnail(fileName, bytes) {
    const name = fileName.replace(/\.[^.]*$/, '');
    const list = lists[name.slice(0, 5)];
    if (!list) return;
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/bmp' }));
    thumbnailUrls.push(url);
    const figure = document.createElement('figure');
    figure.className = 'picture';
    figure.setAttribute('role', 'listitem');
    figure.dataset.picture = name;
    figure.hidden = !shownByFilter(name);
    const open = document.createElement('button');
    open.type = 'button';
    open.addEventListener('click', () => openViewer(name));
    const image = document.createElement('img');
    image.src = url;
    image.alt = name;
    const caption = document.createElement('figcaption');
    caption.textContent = fileName;
    open.append(image);
    figure.append(open, caption);
    list.append(figure);
    pictures.set(name, { fileName, bytes, url, figure, open });
    if (!figure.hidden) list.parentElement.hidden = false;
    else if (!list.querySelector('.picture:not([hidden])')) list.parentElement.hidden = true;
    showFilterCount();
  }

  // The filter by name: a thumbnail is shown when its name holds the text,
  // in any case; a group with none shown is hidden with its heading.
  function shownByFilter(name) {
    return name.toLowerCase().includes(filter.value.trim().toLowerCase());
  }

  function applyFilter() {
    for (const [name, picture] of pictures) picture.figure.hidden = !shownByFilter(name);
    for (const section of gallery.querySelectorAll('.group')) {
      section.hidden = pictures.size > 0 && !section.querySelector('.picture:not([hidden])');
    }
    showFilterCount();
  }

  function showFilterCount() {
    let shown = 0;
    for (const picture of pictures.values()) if (!picture.figure.hidden) shown += 1;
    filterCount.textContent = filter.value.trim() === '' ? '' : `${shown} of ${pictures.size} shown`;
  }

  // What the viewer needs from a BMP file as vard writes it (a 40-byte info
  // header, 4 or 8 bits a pixel, the colour table after the headers, one
  // blue, green, red, zero quad an entry): its size and its colours.
  function bmpFigures(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const infoBytes = view.getUint32(14, true);
    const width = view.getInt32(18, true);
    const height = Math.abs(view.getInt32(22, true));
    const bits = view.getUint16(28, true);
    const used = view.getUint32(46, true) || 1 << bits;
    const colours = [];
    for (let index = 0, at = 14 + infoBytes; index < used && at + 3 <= bytes.length; index += 1, at += 4) {
      const hex = (value) => value.toString(16).padStart(2, '0');
      colours.push(`#${hex(bytes[at + 2])}${hex(bytes[at + 1])}${hex(bytes[at])}`);
    }
    return { width, height, colours };
  }

  function setZoom(factor) {
    zoom = factor;
    for (const button of zoomButtons) button.setAttribute('aria-pressed', String(Number(button.dataset.zoom) === zoom));
    if (viewed === null) return;
    const figures = bmpFigures(pictures.get(viewed).bytes);
    viewerImage.style.width = `${figures.width * zoom}px`;
    viewerImage.style.height = `${figures.height * zoom}px`;
  }

  function showSwatch(button) {
    for (const other of swatches.children) other.setAttribute('aria-pressed', String(other === button));
    swatchShown.textContent = `colour ${button.dataset.index}: ${button.dataset.colour}`;
  }

  // Shows the picture `name` in the viewer, opening it if it is closed.
  function openViewer(name) {
    const picture = pictures.get(name);
    if (!picture) return;
    viewed = name;
    const figures = bmpFigures(picture.bytes);
    viewerName.textContent = picture.fileName;
    viewerSize.textContent = `${figures.width} × ${figures.height} pixels, ${figures.colours.length} colours`;
    viewerImage.src = picture.url;
    viewerImage.alt = name;
    swatchShown.textContent = '';
    // A swatch with the focus gives it to the swatch of the same index in
    // the next palette, so that the focus stays in the viewer.
    const focused = swatches.contains(document.activeElement) ? document.activeElement.dataset.index : null;
    swatches.replaceChildren(...figures.colours.map((colour, index) => {
      const swatch = document.createElement('button');
      swatch.type = 'button';
      swatch.dataset.index = String(index);
      swatch.dataset.colour = colour;
      swatch.style.background = colour;
      swatch.setAttribute('aria-label', `colour ${index}: ${colour}`);
      swatch.setAttribute('aria-pressed', 'false');
      return swatch;
    }));
    setZoom(zoom);
    if (focused !== null) (swatches.children[focused] || swatches.firstChild).focus();
    if (!viewer.open) viewer.showModal();
  }

  // The focus goes back to the thumbnail of the picture last shown.
  function focusViewed() {
    const picture = viewed === null ? null : pictures.get(viewed);
    if (picture && picture.figure.isConnected) picture.open.focus();
  }

  function closeViewer() {
    if (viewer.open) viewer.close();
    focusViewed();
  }

  // The picture before or after the one in the viewer among those the
  // filter shows, in the order of the gallery.
  function stepViewer(step) {
    const shown = Array.from(pictures.keys()).filter((name) => !pictures.get(name).figure.hidden);
    const at = shown.indexOf(viewed);
    const next = shown[at + step];
    if (at >= 0 && next !== undefined) openViewer(next);
  }

  // The run's message as the page shows it: the paths from the picked
  // file's name on, without the line feeds.
  function shownMessage(lines) {
    return lines.join('').split(mountPrefix).join('').trim();
  }

  function stopWorker() {
    if (worker) worker.terminate();
    worker = null;
    run = null;
  }

  function startWorker() {
    const started = new Worker(workerUrl);
    started.onmessage = (event) => {
      if (started !== worker || !run) return;
      const data = event.data;
      if (data.file) run.onFile(data.file.name, data.file.bytes);
      else if (data.message !== undefined) run.lines.push(data.message);
      else if (data.progress) {
        if (data.progress.step === 0) {
          run.done += 1;
          setProgress(run.done, pictureCount);
        }
      } else if (data.done) {
        const ended = run;
        run = null;
        ended.onDone(data.done.status, ended.lines);
      }
    };
    started.onerror = (event) => {
      event.preventDefault();
      if (started !== worker) return;
      stopWorker();
      setStatus(`the page's module stopped (${event.message || 'an error'}); open the disc again`);
      setButtons(false);
    };
    started.postMessage({ open: disc });
    return started;
  }

  // Runs vard over the open disc (a new worker if the last one stopped):
  // onFile gets each picture file, onDone the status and the messages.
  function startRun(png, onFile, onDone) {
    if (!worker) worker = startWorker();
    run = { onFile, onDone, lines: [], done: 0 };
    setProgress(0, pictureCount);
    worker.postMessage({ run: { png } });
  }

  function setButtons(enabled) {
    saveBmp.disabled = !enabled;
    savePng.disabled = !enabled;
  }

  // The name that the first FILE line of a cue sheet gives, or null if
  // `file` is no cue sheet.
  async function sheetFileName(file) {
    if (file.size > sheetLimit) return null;
    const text = await file.text();
    const line = /^[ \t]*FILE[ \t]+(?:"([^"\r\n]*)"|(\S+))/im.exec(text);
    if (!line) return null;
    return line[1] !== undefined ? line[1] : line[2];
  }

  // What was picked, told by content: {folder, files, disc} for the worker,
  // or {error} with the page's own message.
  async function pickedDisc(files) {
    const picked = Array.from(files);
    const archives = picked.filter((file) => archiveNames.includes(file.name.toLowerCase()));
    if (archives.length > 0) return { folder: true, files: archives, disc: '' };
    for (const file of picked) {
      const named = await sheetFileName(file);
      if (named === null) continue;
      const base = named.split(/[\\/]/).pop();
      const data = picked.find((other) => other !== file && other.name.toLowerCase() === base.toLowerCase());
      if (!data) return { error: `the sheet names ${named}: pick it too` };
      return { folder: false, files: [file, data], disc: file.name };
    }
    if (picked.length !== 1) {
      return { error: 'pick one disc image, a cue sheet with its data file, or the three archive files' };
    }
    return { folder: false, files: picked, disc: picked[0].name };
  }

  async function openDisc(files) {
    stopWorker();
    disc = null;
    setButtons(false);
    setStatus('');
    clearGallery();
    setProgress(0, pictureCount);
    tellDisc(null);
    const picked = await pickedDisc(files);
    if (picked.error) {
      setStatus(picked.error);
      return;
    }
    disc = picked;
    let shown = 0;
    startRun(false, (name, bytes) => {
      addThumbnail(name, bytes);
      shown += 1;
    }, (runStatus, lines) => {
      setStatus(runStatus === 0 ? `${shown} pictures` : shownMessage(lines));
      setButtons(runStatus === 0);
      tellDisc({ status: runStatus });
    });
  }

  function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/zip' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // All the pictures as vard writes them, BMP or PNG, in one zip at its
  // root, in the order of the run. PNG files are deflated already: they
  // are stored as they are.
  function saveZip(png) {
    if (!disc || run) return;
    setButtons(false);
    const entries = {};
    startRun(png, (name, bytes) => {
      entries[name] = bytes;
    }, (runStatus, lines) => {
      setButtons(true);
      if (runStatus !== 0) {
        setStatus(shownMessage(lines));
        return;
      }
      download(fflate.zipSync(entries, { level: png ? 0 : 6 }), 'pictures.zip');
    });
  }

  filter.addEventListener('input', applyFilter);
  for (const button of zoomButtons) button.addEventListener('click', () => setZoom(Number(button.dataset.zoom)));
  swatches.addEventListener('focusin', (event) => {
    if (event.target.dataset.index !== undefined) showSwatch(event.target);
  });
  swatches.addEventListener('click', (event) => {
    if (event.target.dataset.index !== undefined) showSwatch(event.target);
  });
  document.getElementById('viewer-close').addEventListener('click', closeViewer);
  // Escape is taken here, before the dialog would close itself and put the
  // focus back on the thumbnail that opened it rather than the last shown.
  document.addEventListener('keydown', (event) => {
    if (!viewer.open) return;
    if (event.key === 'ArrowLeft') stepViewer(-1);
    else if (event.key === 'ArrowRight') stepViewer(1);
    else if (event.key === 'Escape') closeViewer();
    else return;
    event.preventDefault();
  });
  viewer.addEventListener('close', focusViewed);

  input.addEventListener('change', () => {
    if (input.files.length > 0) openDisc(input.files);
  });
  saveBmp.addEventListener('click', () => saveZip(false));
  savePng.addEventListener('click', () => saveZip(true));

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer.files.length > 0) openDisc(event.dataTransfer.files);
  });

  clearGallery();
})();
