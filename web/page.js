// The page: opens the picked disc in a Web Worker that runs vard's code
// (web/worker.js around the module), shows each picture as it is decoded,
// lets one be looked at whole with its palette and its entry's figures as
// `vard --list` gives them, and saves one, a selection or all of them (a
// zip) as the files that vard writes.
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
  // What #status says when the worker has stopped for a fault.
  const stoppedText = 'the reader stopped unexpectedly; open the disc again';
  // Opened as vard.html#tests, the page lets its tests stop its worker as a
  // fault of the module would (window.vardTests.fail); else nothing can.
  const testing = location.hash === '#tests';

  const input = document.getElementById('disc-file');
  const folderInput = document.getElementById('disc-folder');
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
  const viewerFigures = document.getElementById('viewer-figures');
  const savePictureBmp = document.getElementById('save-picture-bmp');
  const savePicturePng = document.getElementById('save-picture-png');
  const selectShown = document.getElementById('select-shown');
  const selectNone = document.getElementById('select-none');
  const selectionCount = document.getElementById('selection-count');
  const saveSelectionBmp = document.getElementById('save-selection-bmp');
  const saveSelectionPng = document.getElementById('save-selection-png');
  const zoomButtons = Array.from(viewer.querySelectorAll('[data-zoom]'));

  let worker = null;  // the worker, if any
  let disc = null;    // the open disc: {files, folder, disc}, as the worker is sent it
  let workerDisc = null;  // the disc that the worker was sent, or null
  // The runs asked of the worker, which takes them in turn: the first is
  // under way. Each is {onFile, onDone, lines, done, total}; its progress
  // is shown if it has a total.
  let runs = [];
  let lists = {};     // each group's list of thumbnails, by prefix
  let thumbnailUrls = [];
  let pictures = new Map();  // each thumbnail's BMP file, by its name
  let viewed = null;         // the name of the picture in the viewer
  let selected = new Set();  // the names of the pictures chosen to be saved
  // How the gallery's run ended (null while it goes on or without a disc),
  // and whether a save is under way: what the buttons may do.
  let galleryStatus = null;
  let saving = false;
  // The disc's entries as `vard --list` gives them: the header's fields,
  // and each entry's fields by its name without extension.
  let listHeader = [];
  let listed = new Map();
  let zoom = 2;

  // The page's state for the side of the edited pictures (web/edit.js)
  // and of the patches (web/patch.js), which start workers of their own on
  // the same module: the workers' code, the disc open here as it was sent
  // to open it ({files, folder, disc, patched}, or null) and each picture's
  // BMP file as vard writes it (or null); and open(files, patched), which
  // opens files as if they were picked (patched: they are the image that a
  // patch made). The document is told 'vard-disc' when another disc is
  // being opened (detail null) and when its run has ended (detail
  // {status}).
  window.vardPage = {
    workerUrl,
    disc: () => disc,
    pictureBmp: (name) => (pictures.has(name) ? pictures.get(name).bytes : null),
    open: (files, patched) => openDisc(files, patched),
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
    selected = new Set();
    listHeader = [];
    listed = new Map();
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
    showSelection();
  }

  // A tile of the gallery for the picture file `fileName`, at the end of
  // its group: a button that opens the viewer, holding `face`, over its
  // caption, which is the label of a box that selects it if it has `bytes`.
  // Gives back the tile, or null for a name of no group.
  function addTile(fileName, face, bytes, url) {
    const name = fileName.replace(/\.[^.]*$/, '');
    const list = lists[name.slice(0, 5)];
    if (!list) return null;
    const figure = document.createElement('figure');
    figure.className = 'picture';
    figure.setAttribute('role', 'listitem');
    figure.hidden = !shownByFilter(name);
    const open = document.createElement('button');
    open.type = 'button';
    open.addEventListener('click', () => openViewer(name));
    const caption = document.createElement('figcaption');
    if (bytes) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.select = name;
      label.append(box, ` ${fileName}`);
      caption.append(label);
    } else {
      caption.textContent = fileName;
    }
    open.append(face);
    figure.append(open, caption);
    list.append(figure);
    pictures.set(name, { fileName, bytes, url, figure, open });
    if (!figure.hidden) list.parentElement.hidden = false;
    else if (!list.querySelector('.picture:not([hidden])')) list.parentElement.hidden = true;
    showFilterCount();
    setButtons();
    return figure;
  }

  function addThumbnail(fileName, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/bmp' }));
    thumbnailUrls.push(url);
    const image = document.createElement('img');
    image.src = url;
    image.alt = fileName.replace(/\.[^.]*$/, '');
    const figure = addTile(fileName, image, bytes, url);
    if (figure) figure.dataset.picture = image.alt;
  }

  // The entry where a run stopped for a damaged block has a tile of its
  // own, with no picture: the viewer shows its figures.
  function addDamaged(fileName) {
    const face = document.createElement('span');
    face.className = 'damaged';
    face.textContent = 'damaged';
    const figure = addTile(fileName, face, null, null);
    if (!figure) return;
    figure.dataset.damaged = fileName.replace(/\.[^.]*$/, '');
    figure.querySelector('button').setAttribute('aria-label', `${figure.dataset.damaged}: damaged`);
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

  // The selection, by the thumbnails' boxes, or of all the thumbnails that
  // the filter shows at once.
  function select(name, chosen) {
    const picture = pictures.get(name);
    if (!picture || !picture.bytes) return;
    if (chosen) selected.add(name);
    else selected.delete(name);
    picture.figure.classList.toggle('selected', chosen);
    picture.figure.querySelector('[data-select]').checked = chosen;
  }

  function showSelection() {
    selectionCount.textContent = selected.size === 0 ? 'none selected' : `${selected.size} selected`;
    setButtons();
  }

  function selectAllShown() {
    for (const [name, picture] of pictures) if (!picture.figure.hidden) select(name, true);
    showSelection();
  }

  function selectNothing() {
    for (const name of Array.from(selected)) select(name, false);
    showSelection();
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
    if (viewed === null || !pictures.get(viewed).bytes) return;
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
    const figures = picture.bytes ? bmpFigures(picture.bytes) : { colours: [] };
    viewerName.textContent = picture.fileName;
    viewerSize.textContent = picture.bytes
      ? `${figures.width} × ${figures.height} pixels, ${figures.colours.length} colours`
      : 'damaged: its block cannot be unpacked';
    viewerImage.hidden = !picture.bytes;
    if (picture.bytes) viewerImage.src = picture.url;
    else viewerImage.removeAttribute('src');
    viewerImage.alt = name;
    swatchShown.textContent = '';
    // A swatch with the focus gives it to the swatch of the same index in
    // the next palette (the last one, or Close if there is none), so that
    // the focus stays in the viewer.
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
    showFigures(name);
    setButtons();
    setZoom(zoom);
    if (focused !== null) {
      (swatches.children[focused] || swatches.lastChild || document.getElementById('viewer-close')).focus();
    }
    if (!viewer.open) viewer.showModal();
  }

  // The entry's line of `vard --list`, field by field under the header's
  // names, as it gives them; nothing until the list has come.
  function showFigures(name) {
    const fields = listed.get(name);
    viewerFigures.replaceChildren();
    if (!fields) return;
    fields.forEach((field, index) => {
      if (index === 0) return;
      const term = document.createElement('dt');
      term.textContent = listHeader[index];
      const value = document.createElement('dd');
      value.textContent = field;
      viewerFigures.append(term, value);
    });
  }

  // Takes the lines of `vard --list`: the header, then an entry a line.
  // After a run that stopped, the first damaged entry (where the run
  // stopped, as it goes in the same order) gets its tile.
  function takeList(lines, stopped) {
    const rows = lines.join('').split('\n').map((line) => line.split('\t'));
    if (rows[0][0] !== 'name') return;
    listHeader = rows[0];
    const unpacked = listHeader.indexOf('unpacked bytes');
    let damaged = null;
    for (const fields of rows.slice(1)) {
      if (fields.length !== listHeader.length) continue;
      const name = fields[0].replace(/\.[^.]*$/, '');
      listed.set(name, fields);
      if (damaged === null && fields[unpacked] === 'damaged') damaged = fields[0];
    }
    if (stopped && damaged !== null && !pictures.has(damaged.replace(/\.[^.]*$/, ''))) addDamaged(damaged);
    if (viewed !== null) showFigures(viewed);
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
    workerDisc = null;
    runs = [];
  }

  function startWorker() {
    const started = new Worker(workerUrl);
    started.onmessage = (event) => {
      const run = runs[0];
      if (started !== worker || !run) return;
      const data = event.data;
      if (data.file) run.onFile(data.file.name, data.file.bytes);
      else if (data.message !== undefined) run.lines.push(data.message);
      else if (data.progress) {
        if (data.progress.step === 0 && run.total > 0) {
          run.done += 1;
          setProgress(run.done, run.total);
        }
      } else if (data.done) {
        runs.shift();
        run.onDone(data.done.status, run.lines);
      }
    };
    started.onerror = (event) => {
      event.preventDefault();
      if (started === worker) readerStopped();
    };
    if (testing) started.postMessage({ tests: true });
    return started;
  }

  // Makes `worker` the one that reads the open disc: the one there if it
  // reads it already or has been sent none yet, else a new one.
  function useWorker() {
    if (worker && workerDisc === disc) return;
    if (!worker || workerDisc !== null) {
      stopWorker();
      worker = startWorker();
    }
    workerDisc = disc;
    worker.postMessage({ open: disc });
  }

  // A fault of the module (an abort, an exception that nothing catches) or
  // of the worker's script ends the worker, and the runs asked of it. The
  // page says so, keeps the pictures it shows, and has another worker
  // started for the next disc; not after a worker that had been sent no
  // disc, which may be one that cannot start at all.
  function readerStopped() {
    const hadDisc = workerDisc !== null;
    stopWorker();
    disc = null;
    saving = false;
    setStatus(stoppedText);
    setButtons();
    if (hadDisc) worker = startWorker();
  }

  // Runs vard over the open disc (a new worker if the last one stopped),
  // after the runs asked before it, of every picture or of those named in
  // `chosen` (as `vard --only` does: its progress counts the entries up to
  // the last one chosen, in the order of the gallery, which is the run's):
  // onFile gets each picture file, onDone the status and the messages.
  function startRun(png, onFile, onDone, chosen = null) {
    useWorker();
    const order = Array.from(pictures.keys());
    const total = chosen ? Math.max(...chosen.map((name) => order.indexOf(name))) + 1 : pictureCount;
    runs.push({ onFile, onDone, lines: [], done: 0, total });
    if (runs.length === 1) setProgress(0, total);
    worker.postMessage({ run: chosen ? { png, only: chosen.join(',') } : { png } });
  }

  // `vard --list` over the open disc, after the runs asked before it;
  // onDone gets its status and its lines.
  function startList(onDone) {
    useWorker();
    runs.push({ onFile: () => {}, onDone, lines: [], done: 0, total: 0 });
    worker.postMessage({ list: true });
  }

  // What may be done now: the saves from the disc once the gallery's run
  // has ended and while no other save goes on (all of it only after a
  // complete run); a BMP of the picture in the viewer at any time.
  function setButtons() {
    const free = disc !== null && galleryStatus !== null && !saving;
    saveBmp.disabled = !(free && galleryStatus === 0);
    savePng.disabled = saveBmp.disabled;
    saveSelectionBmp.disabled = !(free && selected.size > 0);
    saveSelectionPng.disabled = saveSelectionBmp.disabled;
    selectShown.disabled = pictures.size === 0;
    selectNone.disabled = selected.size === 0;
    const picture = viewed === null ? null : pictures.get(viewed);
    savePictureBmp.disabled = !(picture && picture.bytes);
    savePicturePng.disabled = !(free && picture && picture.bytes);
  }

  // The names that the FILE lines of a cue sheet give, the first the data
  // file's, or null if `file` is no cue sheet.
  async function sheetFileNames(file) {
    if (file.size > sheetLimit) return null;
    const text = await file.text();
    const names = Array.from(text.matchAll(/^[ \t]*FILE[ \t]+(?:"([^"\r\n]*)"|(\S+))/gim),
                             (line) => (line[1] !== undefined ? line[1] : line[2]));
    return names.length > 0 ? names : null;
  }

  // Where a dropped folder's files lie in it; a folder picked through the
  // input gives each file its webkitRelativePath.
  const droppedPaths = new WeakMap();

  // The archive files among `picked`, one of each name in any case: where
  // a folder holds several of a name, the one in a folder named OLM.
  function archiveFiles(picked) {
    const chosen = new Map();
    for (const file of picked) {
      const name = file.name.toLowerCase();
      if (!archiveNames.includes(name)) continue;
      const path = file.webkitRelativePath || droppedPaths.get(file) || '';
      const inOlm = /(^|\/)olm\/[^/]*$/i.test(path);
      if (!chosen.has(name) || (inOlm && !chosen.get(name).inOlm)) chosen.set(name, { file, inOlm });
    }
    return Array.from(chosen.values(), (entry) => entry.file);
  }

  // What was picked, told by content: {folder, files, disc} for the worker,
  // or {error} with the page's own message.
  async function pickedDisc(files) {
    const picked = Array.from(files);
    const archives = archiveFiles(picked);
    if (archives.length > 0) return { folder: true, files: archives, disc: '' };
    for (const file of picked) {
      const names = await sheetFileNames(file);
      if (names === null) continue;
      // The sheet's other files (a track of its own, say), where they were
      // picked too, go with it.
      const [data, ...others] = names.map((named) => {
        const base = named.split(/[\\/]/).pop().toLowerCase();
        return picked.find((other) => other !== file && other.name.toLowerCase() === base);
      });
      if (!data) return { error: `the sheet names ${names[0]}: pick it too` };
      const files = [file, data];
      for (const other of others) if (other && !files.includes(other)) files.push(other);
      return { folder: false, files, disc: file.name };
    }
    if (picked.length !== 1) {
      return { error: 'pick one disc image, a cue sheet with its data file, or the three archive files' };
    }
    return { folder: false, files: picked, disc: picked[0].name };
  }

  // Opens the picked files as a disc: the worker that read the last one is
  // stopped with its runs.
  async function openDisc(files, patched = false) {
    if (workerDisc !== null) stopWorker();
    disc = null;
    galleryStatus = null;
    saving = false;
    setStatus('');
    clearGallery();
    setProgress(0, pictureCount);
    tellDisc(null);
    const picked = await pickedDisc(files);
    if (picked.error) {
      setStatus(picked.error);
      return;
    }
    disc = { ...picked, patched: patched === true };
    setButtons();
    let shown = 0;
    let stopped = false;
    startRun(false, (name, bytes) => {
      addThumbnail(name, bytes);
      shown += 1;
    }, (runStatus, lines) => {
      stopped = runStatus !== 0;
      galleryStatus = runStatus;
      setStatus(runStatus === 0 ? `${shown} pictures` : shownMessage(lines));
      setButtons();
      tellDisc({ status: runStatus });
    });
    startList((listStatus, lines) => takeList(lines, stopped));
  }

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // All the pictures, or those named in `chosen`, as vard writes them, BMP
  // or PNG, in one zip at its root, in the order of the run. PNG files are
  // deflated already: they are stored as they are.
  function saveZip(png, chosen = null) {
    if (!disc || saving) return;
    saving = true;
    setButtons();
    const entries = {};
    startRun(png, (name, bytes) => {
      entries[name] = bytes;
    }, (runStatus, lines) => {
      saving = false;
      setButtons();
      if (runStatus !== 0) {
        setStatus(shownMessage(lines));
        return;
      }
      const zip = fflate.zipSync(entries, { level: png ? 0 : 6 });
      download(zip, chosen ? 'selected-pictures.zip' : 'pictures.zip', 'application/zip');
    }, chosen);
  }

  // The selection, in the order of the gallery.
  function saveSelection(png) {
    if (selected.size > 0) saveZip(png, Array.from(pictures.keys()).filter((name) => selected.has(name)));
  }

  // The picture in the viewer as its own file: its BMP is the one the run
  // of the gallery gave; its PNG takes a run of the module.
  function savePicture(png) {
    const picture = viewed === null ? null : pictures.get(viewed);
    if (!picture || !picture.bytes) return;
    if (!png) {
      download(picture.bytes, picture.fileName, 'image/bmp');
      return;
    }
    if (!disc || saving) return;
    saving = true;
    setButtons();
    const files = [];
    startRun(true, (name, bytes) => files.push({ name, bytes }), (runStatus, lines) => {
      saving = false;
      setButtons();
      if (runStatus !== 0 || files.length !== 1) {
        setStatus(shownMessage(lines));
        return;
      }
      download(files[0].bytes, files[0].name, 'image/png');
    }, [viewed]);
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

  // The files of a dropped folder, and of the folders in it, with their
  // paths in it.
  async function addEntryFiles(entry, files) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      droppedPaths.set(file, entry.fullPath.replace(/^\//, ''));
      files.push(file);
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) return;
      for (const child of batch) await addEntryFiles(child, files);
    }
  }

  // What was dropped: the files, or if a folder is among them, every file
  // in what was dropped. The entries are taken while the drop is handled,
  // after which the browser empties its DataTransfer.
  function dropped(transfer) {
    const entries = Array.from(transfer.items || [], (item) =>
      (item.kind === 'file' && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    const files = Array.from(transfer.files);
    if (!entries.some((entry) => entry && entry.isDirectory)) {
      if (files.length > 0) openDisc(files);
      return;
    }
    (async () => {
      const found = [];
      for (const entry of entries) if (entry) await addEntryFiles(entry, found);
      return found;
    })().then(openDisc, () => setStatus('the dropped folder cannot be read'));
  }

  // Each input is emptied once its files are taken, so that picking the
  // same files again (after a fault, say) is a change too.
  for (const picker of [input, folderInput]) {
    picker.addEventListener('change', () => {
      const files = Array.from(picker.files);
      picker.value = '';
      if (files.length > 0) openDisc(files);
    });
  }
  saveBmp.addEventListener('click', () => saveZip(false));
  savePng.addEventListener('click', () => saveZip(true));
  saveSelectionBmp.addEventListener('click', () => saveSelection(false));
  saveSelectionPng.addEventListener('click', () => saveSelection(true));
  savePictureBmp.addEventListener('click', () => savePicture(false));
  savePicturePng.addEventListener('click', () => savePicture(true));
  selectShown.addEventListener('click', selectAllShown);
  selectNone.addEventListener('click', selectNothing);
  gallery.addEventListener('change', (event) => {
    if (event.target.dataset.select === undefined) return;
    select(event.target.dataset.select, event.target.checked);
    showSelection();
  });

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    dropped(event.dataTransfer);
  });

  if (testing) window.vardTests = { fail: (how) => worker && worker.postMessage({ fail: how }) };
  clearGallery();
})();
