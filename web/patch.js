// The page's side of the patches that players apply: a patch (.xdelta,
// .ppf, .bps, told by its content) picked or dropped with a disc image open
// is applied by vardpatch's own run in a worker of its own
// (web/image_worker.js), checked: a refusal goes into #status in
// vardpatch's words, without its prefix; the patched image, which the
// worker gives as a Blob of slices of the picked image and the pieces that
// differ, is then opened as the disc, as if it had been picked, so that
// the page shows its pictures and button#download-image downloads it
// (web/edit.js). input#undo applies the patch's undo data; changing it
// applies the last patch again to the image it was applied to. It needs
// the page's state (window.vardPage, web/page.js).
'use strict';
(function () {
  const page = window.vardPage;
  // Where the worker mounts the disc and writes the patch and the new
  // image (image_worker.js); the messages show paths from the files' names.
  const mountPrefix = '/disc/';
  const folders = ['/disc/', '/patch/', '/patched/'];
  // The first bytes of the patches that vardpatch knows, and of those that
  // it refuses by name (IPS, UPS), which a drop takes as a patch too.
  const patchMagics = [[0xd6, 0xc3, 0xc4], [0x50, 0x50, 0x46], [0x42, 0x50, 0x53, 0x31], [0x50, 0x41, 0x54, 0x43, 0x48],
                       [0x55, 0x50, 0x53, 0x31]];

  const section = document.getElementById('patching');
  const input = document.getElementById('patch-file');
  const undo = document.getElementById('undo');
  const report = document.getElementById('apply-report');
  const status = document.getElementById('status');

  let worker = null;
  let workerDisc = null;
  let applying = 0;   // the number of the apply under way, or of the last
  // The last patch taken, {name, bytes}, and the disc that it was applied
  // to (the one open when it was taken); the patched disc that the page
  // opened from it, so that its opening is not taken for a disc picked.
  let patch = null;
  let base = null;
  let opening = false;

  // vardpatch's message as the page shows it: without the prefix, the
  // paths from the files' names on.
  function shown(text) {
    let line = text.replace(/^vardpatch: /, '');
    for (const folder of folders) line = line.split(folder).join('');
    return line;
  }

  function stopWorker() {
    if (worker) worker.terminate();
    worker = null;
    workerDisc = null;
  }

  // The worker, with `disc` open in it.
  function workerFor(disc) {
    if (worker && workerDisc === disc) return worker;
    stopWorker();
    worker = new Worker(page.workerUrl);
    workerDisc = disc;
    worker.postMessage({ open: disc });
    return worker;
  }

  // The file of `disc` that a patch applies to: the image, or the data
  // file that its sheet names.
  const dataFile = (disc) => (disc.files.length > 1 ? disc.files[1] : disc.files[0]);

  // disc.bin gives "disc (patched).bin".
  function patchedName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? `${name.slice(0, dot)} (patched)${name.slice(dot)}` : `${name} (patched)`;
  }

  // The disc's sheet with the name of the data file in its FILE lines
  // replaced, in quotes, by the new data file's, as vardpack writes a new
  // sheet: its bytes kept as they are, one character a byte.
  async function patchedSheet(sheet, data, name, sheetName) {
    const text = Array.from(new Uint8Array(await sheet.arrayBuffer()), (byte) => String.fromCharCode(byte)).join('');
    const quoted = Array.from(new TextEncoder().encode(`"${name}"`), (byte) => String.fromCharCode(byte)).join('');
    const replaced = text.replace(/^([ \t]*FILE[ \t]+)(?:"([^"\r\n]*)"|(\S+))/gim, (line, head, inQuotes, bare) => {
      const named = new TextDecoder().decode(Uint8Array.from(inQuotes !== undefined ? inQuotes : bare, (c) => c.charCodeAt(0)));
      return named.split(/[\\/]/).pop().toLowerCase() === data.name.toLowerCase() ? head + quoted : line;
    });
    return new File([Uint8Array.from(replaced, (character) => character.charCodeAt(0))], sheetName);
  }

  function refuse(text) {
    report.textContent = '';
    status.textContent = text;
  }

  // Applies the last patch to `base`, as `vardpatch [--undo] PATCH IMAGE
  // NEW` does, and opens what it makes as the disc.
  async function apply() {
    const number = ++applying;
    const disc = base;
    const data = dataFile(disc);
    // As vardpack --image names them: a sheet's data file after the sheet.
    const newName = disc.files.length > 1 ? `${patchedName(disc.disc).replace(/\.[^.]*$/, '')}.bin` : patchedName(data.name);
    section.dataset.state = 'applying';
    report.textContent = `applying ${patch.name}`;
    const started = workerFor(disc);
    const answer = await new Promise((resolve) => {
      started.onmessage = (event) => { if (event.data.applied) resolve(event.data.applied); };
      started.onerror = (event) => {
        event.preventDefault();
        resolve({ status: 1, report: '', errors: [`the page's module stopped (${event.message || 'an error'}); pick the patch again`] });
      };
      started.postMessage({ applyPatch: { patch: { name: patch.name, bytes: patch.bytes }, image: mountPrefix + data.name,
                                          newName, undo: undo.checked } });
    });
    if (number !== applying) return;
    stopWorker();
    section.dataset.ended = String(Number(section.dataset.ended || 0) + 1);
    if (answer.status !== 0 || !answer.blob) {
      section.dataset.state = 'refused';
      refuse(answer.errors.map(shown).join('\n') || 'the patch was not applied');
      return;
    }
    section.dataset.state = 'applied';
    section.dataset.held = String(answer.held);
    const files = [new File([answer.blob], newName)];
    if (disc.files.length > 1) {
      files.unshift(await patchedSheet(disc.files[0], data, newName, patchedName(disc.disc)));
      files.push(...disc.files.slice(2));
    }
    opening = true;
    page.open(files, true);
    opening = false;
    report.textContent = answer.report.split('\n').filter((line) => line !== '').map(shown).join('\n');
  }

  // A patch picked or dropped: applied to the disc open, which must be a
  // disc image.
  async function takePatch(file) {
    const disc = page.disc();
    if (!disc) {
      refuse('open the disc image that the patch is for first, then the patch');
      return;
    }
    if (disc.folder) {
      refuse('a patch applies to a disc image (ISO or raw BIN); the three archive files are none');
      return;
    }
    patch = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
    base = disc;
    await apply();
  }

  // Whether `file` begins as a patch does.
  async function looksLikePatch(file) {
    const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
    return patchMagics.some((magic) => magic.every((byte, at) => head[at] === byte));
  }

  input.addEventListener('change', () => {
    const file = input.files[0];
    input.value = '';
    if (file) takePatch(file);
  });
  undo.addEventListener('change', () => {
    if (patch && base) apply();
  });
  // One file dropped with a disc image open (elsewhere than on the edits'
  // panel, whose drops are edits) is a patch if it begins as one; any
  // other drop is the page's, a disc.
  document.addEventListener('drop', (event) => {
    const disc = page.disc();
    const items = Array.from(event.dataTransfer.items || []);
    const entry = items.length === 1 && items[0].webkitGetAsEntry ? items[0].webkitGetAsEntry() : null;
    if (!disc || disc.folder || event.dataTransfer.files.length !== 1 || (entry && entry.isDirectory) ||
        event.target.closest?.('#edits')) return;
    const file = event.dataTransfer.files[0];
    event.preventDefault();
    event.stopImmediatePropagation();
    document.body.classList.remove('dragging');
    looksLikePatch(file).then((isPatch) => (isPatch ? takePatch(file) : page.open([file])));
  }, true);
  // Another disc opened (not the patched one opened from here) leaves the
  // last patch behind.
  document.addEventListener('vard-disc', (event) => {
    if (event.detail !== null || opening) return;
    ++applying;
    stopWorker();
    patch = null;
    base = null;
    report.textContent = '';
    delete section.dataset.state;
  });
})();
