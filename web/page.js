// The page: opens the picked disc in a Web Worker that runs vard's code
// (web/worker.js around the module), shows each picture as it is decoded,
// and saves all of them as a zip of the files that vard writes.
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

  let worker = null;  // the worker of the open disc, if any
  let disc = null;    // what was sent to open it: {files, folder, disc}
  let run = null;     // the run under way: {onFile, onDone, lines, done}
  let lists = {};     // each group's list of thumbnails, by prefix
  let thumbnailUrls = [];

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
    const image = document.createElement('img');
    image.src = url;
    image.alt = name;
    const caption = document.createElement('figcaption');
    caption.textContent = fileName;
    figure.append(image, caption);
    list.append(figure);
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
