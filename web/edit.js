// The page's side of the edited pictures: they are dropped or picked (BMP
// or PNG files, a .zip of them, a folder), written into a worker of their
// own as vardpack's PICTURES folder, and checked there by vardpack's run
// (web/pack_worker.js); each is shown beside the disc's picture with the
// lines of the report that name it, and the patch, the new archives and
// the patched image are downloaded as vardpack writes them (the image also
// where a patch made the disc open, web/patch.js). It needs the page's
// state (window.vardPage, web/page.js): the workers' code, the disc open,
// and the disc's pictures as BMP files for the view before the edit.
'use strict';
(function () {
  const page = window.vardPage;
  // Where the worker mounts the disc, and the folders of the edits and of
  // the archives made from them (pack_worker.js); the messages show paths
  // from the picked file's name on, as the page's own do.
  const mountPrefix = '/disc/';
  const editsFolder = '/edits';
  const afterFolder = '/after';
  const patchExtensions = { xdelta: '.xdelta', ppf: '.ppf', bps: '.bps' };
  // vardpack's statuses (vardpack/pack_run.h).
  const packUsage = 2;
  // A name as vard names a picture, in any case (vardpack decides which
  // name is a picture of the disc; this only picks the ones to show).
  const pictureName = /^(EVEGR|FGTGR|SDDAT)_[0-9A-Z]{2}\.(BMP|PNG)$/i;
  // Pictures shown whole at once; the others open on request.
  const openedCards = 8;

  const panel = document.getElementById('edits');
  const panelBody = document.getElementById('edits-panel');
  const input = document.getElementById('edit-files');
  const folderInput = document.getElementById('edit-folder');
  const keepPalette = document.getElementById('keep-palette');
  const nearest = document.getElementById('nearest');
  const report = document.getElementById('report');
  const list = document.getElementById('edit-list');
  const packProgress = document.getElementById('pack-progress');
  const packCount = document.getElementById('pack-count');
  const packCancel = document.getElementById('pack-cancel');
  const packAgain = document.getElementById('pack-again');
  const patchFormat = document.getElementById('patch-format');
  const patchDescription = document.getElementById('patch-description');
  const downloadPatch = document.getElementById('download-patch');
  const patchLine = document.getElementById('patch-line');
  const downloadArchives = document.getElementById('download-archives');
  const downloadImage = document.getElementById('download-image');
  const imageLine = document.getElementById('image-line');
  const zoomButtons = Array.from(panel.querySelectorAll('[data-edit-zoom]'));

  let worker = null;      // the edits' worker, if started
  let workerDisc = null;  // the disc it was opened with
  let requests = new Map();  // the requests sent to it, by id: {resolve, reject}
  let nextId = 1;
  let edits = new Map();  // the edited files by name: {name, bytes}
  let cards = new Map();  // each edited picture's card, by file name
  let checked = null;     // the last check that ended: {accepted, sectors, lines or errors, afters}
  let checking = 0;       // the check under way, by its number (0 for none)
  // Whether a patch applies to the disc open: '' where it does, else
  // vardpack's refusal; null until vardpack has told (patchProbe).
  let patchRefusal = null;
  let patchProbe = null;
  // 1x puts the three views of a full-screen picture side by side at
  // 1280 pixels across.
  let zoom = 1;
  // Whether the run of the disc open has ended, and a patched image is
  // being made; where a CHD is written as it is made, the file chosen for
  // it: {writable, writing, failed, queued, peak}.
  let discEnded = false;
  let imageSaving = false;
  let imageStream = null;

  function discOpen() {
    return page.disc() !== null && input.disabled === false;
  }

  // ---- The worker ----

  function stopWorker(reason) {
    if (worker) worker.terminate();
    worker = null;
    workerDisc = null;
    for (const pending of requests.values()) pending.reject(new Error(reason));
    requests = new Map();
  }

  function startWorker() {
    const started = new Worker(page.workerUrl);
    started.onmessage = (event) => {
      if (started !== worker) return;
      const data = event.data;
      // The probe's progress, which stops at its first picture, is not shown.
      if (data.packProgress) {
        if (checking !== 0) showProgress(data.packProgress);
      } else if (data.imageWrite) {
        streamImage(data.imageWrite);
      } else if (data.packed && requests.has(data.packed.id)) {
        const pending = requests.get(data.packed.id);
        requests.delete(data.packed.id);
        pending.resolve(data.packed);
      }
    };
    started.onerror = (event) => {
      event.preventDefault();
      if (started !== worker) return;
      stopWorker(`the page's module stopped (${event.message || 'an error'}); check the edits again`);
    };
    workerDisc = page.disc();
    started.postMessage({ open: workerDisc });
    return started;
  }

  // Sends `data` (one request of pack_worker.js) to the worker, which is
  // started, the disc opened and the edits given to it first where they
  // are not; gives back its answer.
  function ask(key, request) {
    if (!worker || workerDisc !== page.disc()) {
      stopWorker('another disc');
      worker = startWorker();
      worker.postMessage({ packEdits: { files: Array.from(edits.values()) } });
    }
    const id = nextId++;
    return new Promise((resolve, reject) => {
      requests.set(id, { resolve, reject });
      worker.postMessage({ [key]: { ...request, id } });
    });
  }

  function giveEdits() {
    if (worker && workerDisc === page.disc()) worker.postMessage({ packEdits: { files: Array.from(edits.values()) } });
  }

  // ---- vardpack's command line ----

  // DISC as the worker has it mounted: the image or cue sheet picked, or
  // the folder that holds the three archive files as OLM/.
  function discWord() {
    const disc = page.disc();
    return disc.folder ? mountPrefix.slice(0, -1) : mountPrefix + disc.disc;
  }

  // The file that holds the disc's sectors: the image, or the data file
  // that the cue sheet names.
  function dataFileName() {
    const disc = page.disc();
    if (disc.folder) return 'disc';
    const data = disc.files.find((file) => file.name !== disc.disc) || disc.files[0];
    return data.name;
  }

  // disc.bin gives disc.xdelta, disc.ppf or disc.bps.
  function patchName() {
    return dataFileName().replace(/\.[^.]*$/, '') + patchExtensions[patchFormat.value];
  }

  // The image that --check --image plans (nothing is written): DISC's
  // kind, by its extension, at the root of the worker's files.
  function newImageName() {
    const extension = /\.[^./]*$/.exec(page.disc().disc);
    return `/new${extension ? extension[0] : ''}`;
  }

  function switchWords() {
    const words = [];
    if (keepPalette.checked) words.push('--keep-palette');
    if (nearest.checked) words.push('--nearest');
    return words;
  }

  function patchWords() {
    const words = ['--patch', patchName()];
    if (patchFormat.value !== 'xdelta' && patchDescription.value !== '') words.push('--description', patchDescription.value);
    return words;
  }

  // A message as the page shows it: the paths from the picked file's name
  // on (the folder of the three archive files is OLM, as in the page's
  // other messages), the edits' by their names.
  function shown(text) {
    return text.split(mountPrefix).join('').split(`${mountPrefix.slice(0, -1)}:`).join('OLM:')
      .split(`${editsFolder}/`).join('');
  }

  // The report's lines up to and including the first that `last` matches
  // (all of them if none does).
  function linesUpTo(text, last) {
    const lines = text.split('\n').filter((line) => line !== '');
    const end = lines.findIndex((line) => last.test(line));
    return end < 0 ? lines : lines.slice(0, end + 1);
  }
  const sectorsLine = /^(no sector changed|[\d,]+ sectors? changed)$/;
  const summaryLine = /^[\d,]+ pictures? changed, /;
  const patchLinePattern = /^patch: /;

  // ---- The check ----

  function setDownloads() {
    const ready = checked !== null && checked.accepted && checking === 0;
    downloadArchives.disabled = !ready;
    const patchable = !patchRefusal;
    patchFormat.disabled = !patchable;
    patchDescription.disabled = !patchable || patchFormat.value === 'xdelta';
    downloadPatch.disabled = !(ready && patchable && checked.sectors > 0);
    downloadImage.disabled = !imageReady();
  }

  // Whether the patched image can be made: of a disc image, from the
  // edits once they are checked and accepted, or with none the disc open
  // itself where a patch made it, once its run has ended.
  function imageReady() {
    const disc = page.disc();
    if (!disc || disc.folder || imageSaving) return false;
    if (edits.size > 0) return checked !== null && checked.accepted && checking === 0;
    return disc.patched && discEnded;
  }

  // The progress of vardpack's run, by its steps (vardpack/pack_sinks.h):
  // the pictures read, the entries packed, then the rest of the run (the
  // check of the new archives, the image's sectors, the patch), which
  // tells nothing more.
  function showProgress(progress) {
    packProgress.max = Math.max(1, progress.total);
    packProgress.value = progress.done;
    const done = `${progress.done} of ${progress.total}`;
    packCount.textContent = progress.step === 0 ? `reading the disc's pictures: ${done}`
      : progress.step === 1 ? `packing: ${done}` : `${progress.total} packed; finishing`;
  }

  // Shows whether a run goes on, and tells who automates the page: the
  // panel's data-state is 'checking' while one does, then 'accepted' or
  // 'refused' as the last check ended, or 'unchecked' (none yet, or it
  // was cancelled); data-ended counts the runs that have ended.
  function showRunning(running, text) {
    packCancel.hidden = !running;
    packProgress.hidden = !running;
    packAgain.hidden = running || edits.size === 0 || checked !== null;
    packCount.textContent = text;
    if (running) {
      packProgress.removeAttribute('value');
      panel.dataset.state = 'checking';
      return;
    }
    if (panel.dataset.state === 'checking') panel.dataset.ended = String(Number(panel.dataset.ended || 0) + 1);
    panel.dataset.state = checked === null ? 'unchecked' : checked.accepted ? 'accepted' : 'refused';
  }

  // Whether a patch applies to the disc, asked of vardpack once for each
  // disc, as soon as it is open: on a CHD or the three archive files
  // --patch is a usage error, given before a picture is read; on an image
  // the run is stopped at its first picture. Its refusal is shown where
  // the patch is chosen.
  function probePatch() {
    if (!patchProbe) {
      patchProbe = ask('pack', {
        words: ['--check', discWord(), editsFolder, '--patch', patchName()], into: 'page', probe: true,
      }).then((probe) => {
        patchRefusal = probe.status === packUsage ? shown(probe.errors[0] || '') : '';
        if (checking === 0) patchLine.textContent = patchRefusal;
        setDownloads();
      }, (error) => {
        patchProbe = null;
        throw error;
      });
    }
    return patchProbe;
  }

  // Checks the edits as vardpack does. For a disc image the report is
  // that of --check --image, which plans the image's sectors as --patch
  // does (the patch itself is made when it is downloaded), and it is shown
  // as soon as it comes; for the others it is that of the archives'
  // output. The archives are made in any case (into /after), and vard
  // gives from them the pictures as the new disc will have them.
  async function check() {
    const number = ++checking;
    checked = null;
    setDownloads();
    report.textContent = '';
    patchLine.textContent = '';
    for (const card of cards.values()) showCardLines(card, []);
    if (edits.size === 0) {
      checking = 0;
      showRunning(false, '');
      return;
    }
    showRunning(true, 'checking the edits');
    const current = () => number === checking;
    const refused = (run) => endCheck({ accepted: false, errors: run.errors.map(shown) });
    try {
      const disc = discWord();
      await probePatch();
      if (!current()) return;
      let lines = null;
      if (patchRefusal === '') {
        const imageCheck = await ask('pack', {
          words: ['--check', ...switchWords(), disc, editsFolder, '--image', newImageName()], into: 'page' });
        if (!current()) return;
        if (imageCheck.status !== 0) {
          refused(imageCheck);
          return;
        }
        lines = linesUpTo(imageCheck.report, sectorsLine).map(shown);
        report.textContent = lines.join('\n');
      }
      const pack = await ask('pack', { words: [...switchWords(), disc, editsFolder, afterFolder], into: 'after' });
      if (!current()) return;
      if (pack.status !== 0) {
        refused(pack);
        return;
      }
      if (lines === null) lines = linesUpTo(pack.report, summaryLine).map(shown);
      const names = Array.from(cards.values()).map((card) => card.picture);
      const afters = new Map();
      if (names.length > 0) {
        const pictures = await ask('packPictures', { names: names.join(',') });
        if (!current()) return;
        for (const file of pictures.files) afters.set(file.name.replace(/\.[^.]*$/, ''), file.bytes);
      }
      const last = lines.length > 0 ? lines[lines.length - 1] : '';
      endCheck({ accepted: true, sectors: sectorsLine.test(last) && !last.startsWith('no ') ? 1 : 0, lines, afters });
    } catch (error) {
      if (!current()) return;
      endCheck({ accepted: false, errors: [error.message] });
    }
  }

  function endCheck(result) {
    checking = 0;
    checked = result;
    const lines = result.accepted ? result.lines : result.errors;
    report.textContent = lines.join('\n');
    patchLine.textContent = patchRefusal || '';
    for (const card of cards.values()) {
      showCardLines(card, lines);
      if (result.accepted) showAfter(card, result.afters.get(card.picture) || null);
    }
    showRunning(false, result.accepted ? 'checked' : 'refused: see the report');
    setDownloads();
  }

  // Stops the run under way with its worker. A check cancelled leaves the
  // edits unchecked; a patch cancelled, the check as it was.
  function cancel() {
    checking = 0;
    stopWorker('cancelled');
    showRunning(false, checked ? 'cancelled: no patch was made' : 'cancelled: nothing was checked');
    setDownloads();
  }

  // ---- What is dropped or picked ----

  // A dropped folder's files (those in it, not in the folders inside it:
  // vardpack reads PICTURES so).
  function folderFiles(entry) {
    return new Promise((resolve) => {
      const reader = entry.createReader();
      const found = [];
      const more = () => reader.readEntries((entries) => {
        if (entries.length === 0) {
          Promise.all(found).then(resolve);
          return;
        }
        for (const inside of entries) {
          if (inside.isFile) found.push(new Promise((done) => inside.file(done, () => done(null))));
        }
        more();
      }, () => Promise.all(found).then(resolve));
      more();
    });
  }

  // The edited files that `files` (File objects) give: each picture file,
  // and the files in each .zip, by the names they have in it.
  async function editedFiles(files) {
    const taken = [];
    for (const file of files) {
      if (!file) continue;
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (/\.zip$/i.test(file.name)) {
        let entries;
        try {
          entries = fflate.unzipSync(bytes);
        } catch (error) {
          throw new Error(`${file.name}: is not a zip that can be read (${error.message})`);
        }
        for (const [path, inside] of Object.entries(entries)) {
          if (!path.endsWith('/')) taken.push({ name: path.split('/').pop(), bytes: inside });
        }
      } else {
        taken.push({ name: file.name, bytes });
      }
    }
    return taken;
  }

  // A second drop or pick replaces the edits of the first.
  async function takeEdits(files) {
    // The panel is folded until there are edits: the gallery comes first.
    panelBody.open = true;
    if (!discOpen()) {
      packCount.textContent = 'open a disc first: the edits are checked against it';
      return;
    }
    let taken;
    try {
      taken = await editedFiles(files);
    } catch (error) {
      report.textContent = error.message;
      return;
    }
    edits = new Map();
    for (const file of taken) if (file.name !== '' && !file.name.startsWith('.')) edits.set(file.name, file);
    makeCards();
    giveEdits();
    check();
  }

  function removeEdit(name) {
    edits.delete(name);
    const card = cards.get(name);
    if (card) card.element.remove();
    cards.delete(name);
    giveEdits();
    check();
  }

  function clearEdits() {
    checking = 0;
    checked = null;
    edits = new Map();
    cards = new Map();
    list.replaceChildren();
    report.textContent = '';
    patchLine.textContent = '';
    showRunning(false, '');
    setDownloads();
  }

  // ---- The pictures, before and after ----

  // A BMP file as vard writes it (a 40-byte info header, 4 or 8 bits a
  // pixel, rows bottom-up padded to four bytes, the colour table after the
  // headers): its size, its colours [red, green, blue] and each pixel's
  // index, top row first.
  function readBmp(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const dataAt = view.getUint32(10, true);
    const infoBytes = view.getUint32(14, true);
    const width = view.getInt32(18, true);
    const rawHeight = view.getInt32(22, true);
    const height = Math.abs(rawHeight);
    const bits = view.getUint16(28, true);
    const used = view.getUint32(46, true) || 1 << bits;
    const colours = [];
    for (let index = 0, at = 14 + infoBytes; index < used; index += 1, at += 4) {
      colours.push([bytes[at + 2], bytes[at + 1], bytes[at]]);
    }
    const rowBytes = Math.ceil((width * bits) / 32) * 4;
    const indices = new Uint8Array(width * height);
    for (let y = 0; y < height; y += 1) {
      const row = dataAt + rowBytes * (rawHeight > 0 ? height - 1 - y : y);
      for (let x = 0; x < width; x += 1) {
        indices[y * width + x] = bits === 8 ? bytes[row + x] : (bytes[row + (x >> 1)] >> (x & 1 ? 0 : 4)) & 15;
      }
    }
    return { width, height, colours, indices };
  }

  const hex = (colour) => `#${colour.map((value) => value.toString(16).padStart(2, '0')).join('')}`;
  const sameColour = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

  function drawPicture(canvas, picture) {
    canvas.width = picture.width;
    canvas.height = picture.height;
    const context = canvas.getContext('2d');
    const image = context.createImageData(picture.width, picture.height);
    for (let p = 0; p < picture.indices.length; p += 1) {
      const colour = picture.colours[picture.indices[p]] || [0, 0, 0];
      image.data.set([colour[0], colour[1], colour[2], 255], 4 * p);
    }
    context.putImageData(image, 0, 0);
  }

  // The pixels whose colour differs, at `scale` canvas pixels a picture
  // pixel: the others in pale grey, those that differ in a checker of black
  // and magenta, outlined in black where they meet the others (from 3x),
  // so that the marks read without colour too.
  function drawDifference(canvas, before, after, scale) {
    const { width, height } = after;
    canvas.width = width * scale;
    canvas.height = height * scale;
    const context = canvas.getContext('2d');
    const image = context.createImageData(canvas.width, canvas.height);
    const differs = new Uint8Array(width * height);
    let count = 0;
    for (let p = 0; p < differs.length; p += 1) {
      const was = before.colours[before.indices[p]] || [0, 0, 0];
      const now = after.colours[after.indices[p]] || [0, 0, 0];
      differs[p] = sameColour(was, now) ? 0 : 1;
      count += differs[p];
    }
    const at = (x, y) => (x >= 0 && y >= 0 && x < width && y < height ? differs[y * width + x] : 0);
    const data = image.data;
    for (let y = 0, o = 0; y < canvas.height; y += 1) {
      const py = Math.floor(y / scale);
      for (let x = 0; x < canvas.width; x += 1, o += 4) {
        const px = Math.floor(x / scale);
        let red, green, blue;
        if (!at(px, py)) {
          const now = after.colours[after.indices[py * width + px]] || [0, 0, 0];
          red = green = blue = Math.round(205 + (0.3 * now[0] + 0.59 * now[1] + 0.11 * now[2]) * 0.15);
        } else {
          const edge = scale >= 3 && ((x % scale === 0 && !at(px - 1, py)) || (x % scale === scale - 1 && !at(px + 1, py)) ||
                                      (y % scale === 0 && !at(px, py - 1)) || (y % scale === scale - 1 && !at(px, py + 1)));
          const dark = edge || (x + y) % 2 === 0;
          red = dark ? 0 : 255;
          green = 0;
          blue = dark ? 0 : 160;
        }
        data[o] = red;
        data[o + 1] = green;
        data[o + 2] = blue;
        data[o + 3] = 255;
      }
    }
    context.putImageData(image, 0, 0);
    return count;
  }

  function setZoom(factor) {
    zoom = factor;
    for (const button of zoomButtons) button.setAttribute('aria-pressed', String(Number(button.dataset.editZoom) === zoom));
    for (const card of cards.values()) if (card.views.open) drawCard(card);
  }

  function makeCards() {
    cards = new Map();
    list.replaceChildren();
    const names = Array.from(edits.keys()).filter((name) => pictureName.test(name)).sort();
    names.forEach((name, index) => {
      const element = document.createElement('article');
      element.className = 'edit';
      element.dataset.edit = name;
      const heading = document.createElement('h4');
      heading.textContent = name;
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'edit-remove';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', `Remove ${name}`);
      remove.addEventListener('click', () => removeEdit(name));
      const lines = document.createElement('pre');
      lines.className = 'edit-lines';
      const views = document.createElement('details');
      views.className = 'edit-views';
      const summary = document.createElement('summary');
      summary.textContent = 'Before and after';
      views.append(summary);
      element.append(heading, remove, lines, views);
      list.append(element);
      const card = { name, picture: name.replace(/\.[^.]*$/, '').toUpperCase(), element, lines, views, after: null };
      views.open = index < openedCards;
      views.addEventListener('toggle', () => { if (views.open) drawCard(card); });
      cards.set(name, card);
    });
  }

  // The lines of the report or of the messages that name the card's file.
  function showCardLines(card, lines) {
    const named = new RegExp(`(^|\\s)${card.name.replace(/[.]/g, '\\.')}(:|\\s|$)`);
    const sheet = card.picture.startsWith('SDDAT');
    card.lines.textContent = lines.filter((line) => named.test(line) || (sheet && line.startsWith('SD.BIN  '))).join('\n');
  }

  function showAfter(card, bytes) {
    card.after = bytes;
    if (card.views.open) drawCard(card);
  }

  function labelled(element, text) {
    const figure = document.createElement('figure');
    const caption = document.createElement('figcaption');
    caption.textContent = text;
    figure.append(element, caption);
    return figure;
  }

  // The views of a card: the disc's picture, the edited one as the new
  // archives give it, the pixels that differ, and the palette's entries,
  // those that change marked.
  function drawCard(card) {
    const beforeBytes = page.pictureBmp(card.picture);
    const children = [card.views.querySelector('summary')];
    if (!beforeBytes || !card.after) {
      const note = document.createElement('p');
      note.textContent = card.after ? '' : 'Shown once vardpack has taken the edits.';
      children.push(note);
      card.views.replaceChildren(...children);
      return;
    }
    const before = readBmp(beforeBytes);
    const after = readBmp(card.after);
    const sized = (canvas, scale) => {
      canvas.style.width = `${before.width * zoom}px`;
      canvas.style.height = `${before.height * zoom}px`;
      canvas.dataset.scale = String(scale);
      return canvas;
    };
    const beforeCanvas = document.createElement('canvas');
    drawPicture(beforeCanvas, before);
    beforeCanvas.className = 'edit-before';
    beforeCanvas.setAttribute('role', 'img');
    beforeCanvas.setAttribute('aria-label', `${card.picture} on the disc`);
    const afterCanvas = document.createElement('canvas');
    drawPicture(afterCanvas, after);
    afterCanvas.className = 'edit-after';
    afterCanvas.setAttribute('role', 'img');
    afterCanvas.setAttribute('aria-label', `${card.picture} as edited`);
    const differenceCanvas = document.createElement('canvas');
    const differing = drawDifference(differenceCanvas, before, after, Math.max(zoom, 1));
    differenceCanvas.className = 'edit-difference';
    differenceCanvas.setAttribute('role', 'img');
    const differenceText = `${differing} ${differing === 1 ? 'pixel differs' : 'pixels differ'}`;
    differenceCanvas.setAttribute('aria-label', `${card.picture}: ${differenceText}`);
    const pictures = document.createElement('div');
    pictures.className = 'edit-pictures';
    pictures.append(labelled(sized(beforeCanvas, 1), 'On the disc'), labelled(sized(afterCanvas, 1), 'Edited'),
                    labelled(sized(differenceCanvas, zoom), `What differs: ${differenceText}`));
    children.push(pictures, paletteView(card, before, after));
    card.views.replaceChildren(...children);
  }

  function paletteView(card, before, after) {
    const box = document.createElement('div');
    box.className = 'edit-palette';
    const shownSwatch = document.createElement('p');
    shownSwatch.className = 'edit-swatch-shown';
    shownSwatch.setAttribute('aria-live', 'polite');
    const swatches = document.createElement('div');
    swatches.className = 'edit-swatches';
    swatches.setAttribute('role', 'group');
    let changed = 0;
    before.colours.forEach((was, index) => {
      const now = after.colours[index] || was;
      const swatch = document.createElement('button');
      swatch.type = 'button';
      swatch.dataset.index = String(index);
      const differs = !sameColour(was, now);
      changed += differs ? 1 : 0;
      if (differs) swatch.dataset.changed = 'true';
      swatch.style.background = `linear-gradient(${hex(was)} 50%, ${hex(now)} 50%)`;
      const text = differs ? `colour ${index}: ${hex(was)}, now ${hex(now)}` : `colour ${index}: ${hex(was)}`;
      swatch.setAttribute('aria-label', text);
      const tell = () => { shownSwatch.textContent = text; };
      swatch.addEventListener('focus', tell);
      swatch.addEventListener('click', tell);
      swatches.append(swatch);
    });
    swatches.setAttribute('aria-label', `The palette of ${card.picture}: ${changed} ${changed === 1 ? 'entry changes' : 'entries change'}`);
    const heading = document.createElement('p');
    heading.textContent = `Palette: each swatch shows the disc's colour above the edited one; ${changed} ${changed === 1 ? 'entry changes' : 'entries change'} (framed, with a dot)`;
    box.append(heading, swatches, shownSwatch);
    return box;
  }

  // ---- The downloads ----

  function download(bytes, name, type) {
    const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // The patch as vardpack writes it for the disc's data file; its line in
  // the report (the original's size and CRC-32) is shown with it.
  async function savePatch() {
    if (!checked || !checked.accepted || checking !== 0) return;
    const name = patchName();
    const number = ++checking;
    setDownloads();
    showRunning(true, `making ${name}`);
    try {
      const made = await ask('pack', { words: [...switchWords(), discWord(), editsFolder, ...patchWords()], into: 'page' });
      if (number !== checking) return;
      checking = 0;
      const line = made.report.split('\n').find((text) => patchLinePattern.test(text));
      if (made.status !== 0 || made.files.length !== 1) {
        showRunning(false, made.errors.map(shown).join('\n') || 'no patch was made');
      } else {
        patchLine.textContent = shown(line || '');
        download(made.files[0].bytes, name, 'application/octet-stream');
        showRunning(false, `${name} made`);
      }
    } catch (error) {
      if (number !== checking) return;
      checking = 0;
      showRunning(false, error.message);
    }
    setDownloads();
  }

  // The three new archives, as vardpack writes them into OUTPUT/OLM, in
  // one zip (stored: the archives are packed already).
  async function saveArchives() {
    if (!checked || !checked.accepted || checking !== 0) return;
    try {
      // A worker started since the check (after a cancel) makes them again.
      let archives = await ask('packArchives', {});
      if (archives.status !== 0 &&
          (await ask('pack', { words: [...switchWords(), discWord(), editsFolder, afterFolder], into: 'after' })).status === 0) {
        archives = await ask('packArchives', {});
      }
      if (archives.status !== 0) {
        showRunning(false, 'the archives are not there: check the edits again');
        return;
      }
      const entries = {};
      for (const file of archives.files) entries[file.name] = file.bytes;
      download(fflate.zipSync(entries, { level: 0 }), 'archives.zip', 'application/zip');
    } catch (error) {
      showRunning(false, error.message);
    }
  }

  // ---- The patched image ----

  // A name of the patched image's files: disc.iso gives "disc (patched).iso".
  function patchedName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? `${name.slice(0, dot)} (patched)${name.slice(dot)}` : `${name} (patched)`;
  }

  // A file's bytes as a string of one character a byte, and back: a cue
  // sheet's names are bytes, in whatever encoding its maker used.
  const byteText = (bytes) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join('');
  const textBytes = (text) => Uint8Array.from(text, (character) => character.charCodeAt(0));

  // The files of a disc image to download: the data file {name, blob}
  // alone, or with the new sheet {name, blob} that names it one zip, named
  // after the sheet, of the data file, the sheet and the sheet's other
  // files where they were picked with the disc (`disc`), each by the name
  // that the new sheet gives it. Gives back {name, blob, note, held}: the
  // file to download, what it holds, and the bytes held for it here.
  async function imageDownload(data, sheet, disc) {
    if (!sheet) return { name: data.name, blob: data.blob, note: data.name, held: 0 };
    const files = [data, sheet];
    const left = [];
    const sheetText = byteText(new Uint8Array(await sheet.blob.arrayBuffer()));
    const others = disc.files.slice(2);
    for (const line of sheetText.matchAll(/^[ \t]*FILE[ \t]+(?:"([^"\r\n]*)"|(\S+))/gim)) {
      const named = new TextDecoder().decode(textBytes(line[1] !== undefined ? line[1] : line[2]));
      if (named === data.name) continue;
      const base = named.split(/[\\/]/).pop().toLowerCase();
      const file = others.find((other) => other.name.toLowerCase() === base);
      const inside = !/^([\\/]|[A-Za-z]:)/.test(named) && !named.split(/[\\/]/).includes('..');
      if (file && inside) files.push({ name: named.replace(/\\/g, '/'), blob: file });
      else left.push(named);
    }
    const zipped = await ask('zipFiles', { files });
    if (zipped.status !== 0) throw new Error(zipped.errors.join('\n'));
    const name = sheet.name.replace(/\.[^.]*$/, '') + '.zip';
    const note = `${name}: ${files.map((file) => file.name).join(', ')}` +
      (left.length > 0 ? `; not in it, put beside the sheet: ${left.join(', ')}` : '');
    return { name, blob: zipped.blob, note, held: 0 };
  }

  // A write of a CHD as vardpack makes it, into the file chosen for it, in
  // the order the writes come.
  function streamImage(write) {
    const stream = imageStream;
    if (!stream) return;
    stream.queued += write.bytes.length;
    stream.peak = Math.max(stream.peak, stream.queued);
    stream.writing = stream.writing.then(() => stream.writable.write({ type: 'write', position: write.position, data: write.bytes }))
      .then(() => { stream.queued -= write.bytes.length; }, (error) => { stream.failed = stream.failed || error; });
  }

  // Whether the file that `disc` names is a CHD, by its first bytes.
  async function isChd(disc) {
    const file = disc.files.find((picked) => picked.name === disc.disc);
    return new TextDecoder().decode(await file.slice(0, 8).arrayBuffer()) === 'MComprHD';
  }

  // The patched image, as vardpack --image writes it: for an ISO or raw
  // image the file with the changed ranges in place, and with a sheet the
  // new sheet (web/image_worker.js puts them together from slices of the
  // picked file); a CHD as the file that vardpack writes, streamed into the
  // file that the user chooses where the browser lets the page write one
  // (showSaveFilePicker), else made in memory. With no edits, the disc
  // open where a patch made it. The button's data-held then tells the
  // bytes of the image that the page held in memory to make it: the
  // changed ranges, a CHD's bytes made in memory, or the most of a
  // streamed CHD's writes that waited to be written at once.
  async function saveImage() {
    const disc = page.disc();
    if (!imageReady()) return;
    const name = patchedName(disc.disc);
    const chd = edits.size > 0 && await isChd(disc);
    if (chd && window.showSaveFilePicker) {
      try {
        const handle = await window.showSaveFilePicker({ suggestedName: name });
        imageStream = { writable: await handle.createWritable(), writing: Promise.resolve(), failed: null, queued: 0, peak: 0 };
      } catch (error) {
        // Cancelled: nothing is made. Refused: the CHD is made in memory.
        if (error.name === 'AbortError') return;
        imageStream = null;
      }
    }
    imageSaving = true;
    const stream = imageStream;
    const number = edits.size > 0 ? ++checking : 0;
    setDownloads();
    showRunning(number !== 0, number !== 0 ? `making ${name}` : '');
    imageLine.textContent = `making ${name}`;
    try {
      let made;
      if (edits.size === 0) {
        made = await imageDownload({ name: disc.files[disc.files.length > 1 ? 1 : 0].name,
                                     blob: disc.files[disc.files.length > 1 ? 1 : 0] },
                                   disc.files.length > 1 ? { name: disc.disc, blob: disc.files[0] } : null, disc);
      } else {
        const target = chd ? `/out/${name}` : mountPrefix + name;
        const packed = await ask('pack', { words: [...switchWords(), discWord(), editsFolder, '--image', target],
                                           into: 'page', image: true, output: chd ? (stream ? 'stream' : 'memory') : null });
        if (stream) await stream.writing;
        if (packed.status !== 0 || !packed.image || (stream && stream.failed)) {
          if (stream) await stream.writable.abort().catch(() => {});
          throw new Error(stream && stream.failed ? `${name}: cannot be written: ${stream.failed.message}`
            : packed.errors.map(shown).join('\n') || `${name} was not made`);
        }
        if (stream) {
          await stream.writable.close();
          made = { name, blob: null, note: `${name} written`, held: stream.peak };
        } else {
          made = await imageDownload(packed.image.data, packed.image.sheet, disc);
          made.held = packed.image.held;
        }
      }
      if (made.blob) download(made.blob, made.name, 'application/octet-stream');
      downloadImage.dataset.held = String(made.held);
      imageLine.textContent = made.note;
    } catch (error) {
      imageLine.textContent = error.message;
    } finally {
      if (imageStream === stream) imageStream = null;
      imageSaving = false;
      if (number !== 0 && number === checking) {
        checking = 0;
        showRunning(false, imageLine.textContent);
      }
      setDownloads();
    }
  }

  // The patch's line is that of the patch last made: another choice
  // makes another patch.
  function patchChosen() {
    patchLine.textContent = '';
    setDownloads();
  }

  // ---- Events ----

  document.addEventListener('vard-disc', (event) => {
    stopWorker('another disc');
    patchRefusal = null;
    patchProbe = null;
    discEnded = event.detail !== null;
    clearEdits();
    const open = event.detail !== null && event.detail.status === 0;
    input.disabled = folderInput.disabled = !open;
    // The edits' worker starts with the disc, so that the first check
    // finds it ready.
    if (open) probePatch().catch(() => {});
  });
  input.addEventListener('change', () => {
    if (input.files.length > 0) takeEdits(Array.from(input.files));
    input.value = '';
  });
  folderInput.addEventListener('change', () => {
    // The files of the folder picked, not those of the folders in it.
    const files = Array.from(folderInput.files).filter((file) => (file.webkitRelativePath || file.name).split('/').length <= 2);
    if (files.length > 0) takeEdits(files);
    folderInput.value = '';
  });
  // Dropped on the panel, files are edits, never a disc: the page's own
  // drop (a disc) is not told of them.
  panel.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.stopPropagation();
    panel.classList.add('dragging');
    panelBody.open = true;
  });
  panel.addEventListener('dragleave', () => panel.classList.remove('dragging'));
  panel.addEventListener('drop', async (event) => {
    event.preventDefault();
    event.stopPropagation();
    panel.classList.remove('dragging');
    document.body.classList.remove('dragging');
    // What was dropped is read before the first wait: the drop's data
    // is gone after it.
    const items = Array.from(event.dataTransfer.items || []).filter((item) => item.kind === 'file');
    const dropped = items.map((item) => ({ entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null,
                                           file: item.getAsFile() }));
    if (dropped.length === 0) dropped.push(...Array.from(event.dataTransfer.files).map((file) => ({ entry: null, file })));
    const files = [];
    for (const { entry, file } of dropped) {
      if (entry && entry.isDirectory) files.push(...await folderFiles(entry));
      else files.push(file);
    }
    takeEdits(files);
  });
  keepPalette.addEventListener('change', () => { if (edits.size > 0) check(); });
  nearest.addEventListener('change', () => { if (edits.size > 0) check(); });
  packCancel.addEventListener('click', cancel);
  packAgain.addEventListener('click', check);
  patchFormat.addEventListener('change', patchChosen);
  patchDescription.addEventListener('change', patchChosen);
  downloadPatch.addEventListener('click', savePatch);
  downloadArchives.addEventListener('click', saveArchives);
  downloadImage.addEventListener('click', saveImage);
  for (const button of zoomButtons) button.addEventListener('click', () => setZoom(Number(button.dataset.editZoom)));

  input.disabled = folderInput.disabled = true;
  setZoom(zoom);
  clearEdits();
})();
