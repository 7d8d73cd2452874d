// The page's figures, each against its goal (docs/performance.md, "The
// page"):
//   1. the decoder compiled to WebAssembly (bench/web_decode, run by Node)
//      against the native one (bench/decode_bench's fast decoder) on the
//      same blocks of the drawn sample disc, and of the noisy one, in
//      rounds that take turns; goal: at least 0.5 times the native speed;
//   2. from picking the sample disc in headless Chromium until its 670
//      thumbnails show, as raw BIN + CUE, ISO and CHD, and as an ISO
//      extended sparsely to 360,000 sectors (737,280,000 bytes, an
//      80-minute CD), beside vard's own run on the same files; goal: at
//      most 1.5 s for the raw image;
//   3. the module's memory (its WebAssembly memory's size, read in the
//      page's worker through the DevTools protocol after the run: it only
//      grows) and the tab's (its renderer's resident and peak resident
//      memory, the JavaScript heaps of the page and of the worker); goal:
//      at most 64 MiB for the module with the large ISO open;
//   4. the size of build/web/vard.html; goal: under 2 MB.
// Nothing here is a test. It builds what it runs (the default preset's
// vard, mkdisc and decode_bench; the web preset's page and web_decode),
// after scripts/web.sh has configured the web preset and installed the
// tests' driver:
//   VARD_WEB_TESTS=1 scripts/web.sh && node bench/web.mjs [RUNS]
// RUNS: runs of each form of the disc in the browser and of vard (default 7).
import { execFileSync, spawnSync } from 'node:child_process';
import { cpus, loadavg, tmpdir } from 'node:os';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync,
         truncateSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const runs = Number(process.argv[2] || 7);
if (!Number.isInteger(runs) || runs < 1) {
  console.error('usage: node bench/web.mjs [RUNS]');
  process.exit(2);
}
const decoderRounds = 3;
const pictureCount = 670;
// An 80-minute CD: 360,000 sectors of 2,048 bytes.
const largeImageBytes = 360000 * 2048;
const moduleGoalBytes = 64 * 1024 * 1024;
const chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium';
const page = join(top, 'build/web/vard.html');
const vard = join(top, 'build/default/vard');
const mkdisc = join(top, 'build/default/mkdisc/mkdisc');
const decodeBench = join(top, 'build/default/bench/decode_bench');
const webDecode = join(top, 'build/web/web/web_decode.js');

const webRequire = createRequire(join(top, 'web/package.json'));
if (!existsSync(join(top, 'build/web/CMakeCache.txt')) || !existsSync(join(top, 'web/node_modules/puppeteer-core'))) {
  console.error('bench/web.mjs: the web preset is not configured or puppeteer-core is not installed; ' +
                'run VARD_WEB_TESTS=1 scripts/web.sh first');
  process.exit(2);
}
const puppeteer = webRequire('puppeteer-core');

function build() {
  const quiet = { cwd: top, stdio: ['ignore', 'ignore', 'inherit'] };
  execFileSync('cmake', ['--preset', 'default'], quiet);
  execFileSync('cmake', ['--build', '--preset', 'default', '--target', 'vard', 'mkdisc', 'decode_bench'], quiet);
  // Debian's emcc finds its JavaScript tools among Debian's node modules.
  const env = { ...process.env, NODE_PATH: ['/usr/share/nodejs', process.env.NODE_PATH].filter(Boolean).join(':') };
  execFileSync('cmake', ['--build', '--preset', 'web', '--target', 'vard_page', 'web_decode'], { ...quiet, env });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => `${Math.min(...values).toFixed(0)} – ${Math.max(...values).toFixed(0)}`;
const mib = (bytes) => (bytes / 1048576).toFixed(1);
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');

// The sample discs and the forms of the noisy one that the page is given.
function makeDiscs(work) {
  const folders = { noisy: join(work, 'noisy'), drawn: join(work, 'drawn') };
  execFileSync(mkdisc, [folders.noisy], { stdio: 'ignore' });
  execFileSync(mkdisc, [folders.drawn, '--drawn'], { stdio: 'ignore' });
  const iso = join(work, 'disc.iso');
  execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o', iso, folders.noisy],
               { stdio: 'ignore' });
  const bin = join(work, 'disc.bin');
  const cue = join(work, 'disc.cue');
  execFileSync('python3', [join(top, 'tests/support/raw_image.py'), iso, bin, 'mode1-2352', '--cue', cue],
               { stdio: 'ignore' });
  const chd = join(work, 'disc.chd');
  execFileSync('chdman', ['createcd', '-i', iso, '-o', chd], { stdio: 'ignore' });
  // The same ISO with zeros after its files up to a whole CD, as a hole in
  // the file: nothing of it is on the disk, and only what is read of it is
  // in memory.
  const large = join(work, 'large.iso');
  copyFileSync(iso, large);
  truncateSync(large, largeImageBytes);
  const forms = [
    { name: 'raw BIN + CUE', files: [cue, bin], disc: cue, bytes: statSync(bin).size },
    { name: 'ISO', files: [iso], disc: iso, bytes: statSync(iso).size },
    { name: 'CHD', files: [chd], disc: chd, bytes: statSync(chd).size },
    { name: 'ISO of 360,000 sectors, sparse', files: [large], disc: large, bytes: largeImageBytes },
  ];
  return { folders, forms };
}

// --- 1. The decoder ---------------------------------------------------------

// One run of a decoder's benchmark: its line about the blocks (their
// count, bytes and CRC-32, which both sides must print alike) and its
// median time of a pass over all of them.
function decoderRun(command, args) {
  // Google Benchmark's context (the machine, its caches) goes to standard
  // error; it is shown only when the run fails.
  const result = spawnSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  const printed = result.stdout;
  if (result.status !== 0) throw new Error(`${command} ended with status ${result.status}:\n${printed}${result.stderr}`);
  const blocks = printed.match(/^\d+ blocks, .*$/m);
  const pass = printed.match(/^decoder, median of 9: fast \d+ MB\/s, ([\d.]+) ms a pass$/m);
  if (!blocks || !pass) throw new Error(`${command} printed no figures:\n${printed}`);
  return { blocks: blocks[0], ms: Number(pass[1]) };
}

function decoderFigures(name, folder) {
  const native = [];
  const wasm = [];
  let blocks = null;
  for (let round = 0; round < decoderRounds; round += 1) {
    const sides = [
      () => native.push(decoderRun(decodeBench, [folder, '--benchmark_filter=^fast/'])),
      () => wasm.push(decoderRun(process.execPath, [webDecode, folder])),
    ];
    if (round % 2) sides.reverse();
    for (const side of sides) side();
  }
  for (const run of [...native, ...wasm]) {
    if (blocks !== null && run.blocks !== blocks) throw new Error(`the two builds decoded differently:\n${blocks}\n${run.blocks}`);
    blocks = run.blocks;
  }
  const unpacked = Number(blocks.match(/, (\d+) bytes unpacked/)[1]);
  const mbps = (ms) => unpacked / ms / 1e3;
  const nativeMs = median(native.map((run) => run.ms));
  const wasmMs = median(wasm.map((run) => run.ms));
  console.log(`${name} disc: ${blocks}`);
  console.log(`  native, ms a pass by round: ${native.map((run) => run.ms.toFixed(3)).join(', ')}`);
  console.log(`  WebAssembly, ms a pass by round: ${wasm.map((run) => run.ms.toFixed(3)).join(', ')}`);
  console.log(`  median: native ${mbps(nativeMs).toFixed(0)} MB/s, WebAssembly ${mbps(wasmMs).toFixed(0)} MB/s, ` +
              `WebAssembly / native ${(nativeMs / wasmMs).toFixed(2)}`);
  return { native: mbps(nativeMs), wasm: mbps(wasmMs), ratio: nativeMs / wasmMs };
}

// --- 2 and 3. The page in Chromium ------------------------------------------

// The processes of the browser and of its children, children's children...
function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone since the folder was listed
    }
  }
  const found = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!found.has(pid) && found.has(parent)) {
        found.add(pid);
        grown = true;
      }
    }
  }
  return found;
}

function renderers(browser) {
  const found = [];
  for (const pid of descendants(browser.process().pid)) {
    try {
      // Chromium sets its children's titles: their arguments, by spaces.
      if (/(^|[\s\0])--type=renderer([\s\0]|$)/.test(readFileSync(`/proc/${pid}/cmdline`, 'utf8'))) found.push(pid);
    } catch {
      // gone
    }
  }
  return found;
}

// VmRSS and VmHWM (the peak) of a process, in bytes.
function residentMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

// Watches the page from inside it: the time of the pick (the input's change
// event, before the page's own handler), of the first and the 670th
// thumbnail element, of #status being set, and of the second frame after
// every thumbnail's image has loaded (the browser decodes to pixels only
// what it paints: the thumbnails in view); all in the page's own clock,
// from the pick.
function watchPage(count) {
  const bench = (window.vardBench = {});
  const input = document.getElementById('disc-file');
  const status = document.getElementById('status');
  const gallery = document.getElementById('gallery');
  const loaded = (image) => new Promise((done, failed) => {
    const check = () => (image.naturalWidth > 0 ? done() : failed(new Error(`${image.alt} did not load`)));
    if (image.complete) {
      check();
    } else {
      image.addEventListener('load', check);
      image.addEventListener('error', check);
    }
  });
  document.addEventListener('change', (event) => {
    if (event.target === input) bench.picked = performance.now();
  }, true);
  let added = 0;
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) if (node.dataset?.picture !== undefined) added += 1;
    }
    if (bench.first === undefined && added > 0) bench.first = performance.now();
    if (bench.elements === undefined && added === count) bench.elements = performance.now();
  }).observe(gallery, { childList: true, subtree: true });
  new MutationObserver(() => {
    if (status.textContent === '' || bench.status !== undefined) return;
    bench.status = performance.now();
    bench.text = status.textContent;
    Promise.all(Array.from(gallery.querySelectorAll('[data-picture] img'), loaded)).then(() => {
      requestAnimationFrame(() => requestAnimationFrame(() => { bench.shown = performance.now(); }));
    }, (error) => { bench.failed = String(error); });
  }).observe(status, { childList: true, characterData: true, subtree: true });
}

// Then every thumbnail's image decoded to pixels, as it would be once
// scrolled into view, and the second frame after that.
function decodeAll() {
  const bench = window.vardBench;
  const images = Array.from(document.querySelectorAll('[data-picture] img'));
  return Promise.all(images.map((image) => image.decode())).then(() => new Promise((done) => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      bench.decoded = performance.now();
      done();
    }));
  }));
}

async function pageRun(browser, form) {
  const before = new Set(renderers(browser));
  const tab = await browser.newPage();
  const errors = [];
  tab.on('pageerror', (error) => errors.push(error.message));
  await tab.goto(pathToFileURL(page).href);
  // The tab's own renderer: the one process that its page started.
  const tabRenderers = renderers(browser).filter((pid) => !before.has(pid));
  const rendererMemory = () => (tabRenderers.length === 1 ? residentMemory(tabRenderers[0]) : null);
  const openedMemory = rendererMemory();
  await tab.evaluate(watchPage, pictureCount);
  const input = await tab.$('input#disc-file');
  await input.uploadFile(...form.files);
  await tab.waitForFunction(() => window.vardBench.shown !== undefined || window.vardBench.failed !== undefined ||
                                  (window.vardBench.text !== undefined && window.vardBench.text !== '670 pictures'),
                            { timeout: 120000, polling: 50 });
  const shownMemory = rendererMemory();
  let bench = await tab.evaluate(() => window.vardBench);
  if (bench.text !== `${pictureCount} pictures` || bench.elements === undefined || bench.shown === undefined ||
      errors.length > 0) {
    throw new Error(`${form.name}: the page ended with "${bench.text}" ${bench.failed || ''} ${errors.join('; ')}`);
  }
  const workers = tab.workers();
  if (workers.length !== 1) throw new Error(`${form.name}: ${workers.length} workers`);
  const moduleBytes = await workers[0].evaluate(() => wasmMemory.buffer.byteLength);
  // The JavaScript heaps of the page and of the worker, and their
  // ArrayBuffers' memory (backingStorageSize), which holds the pictures'
  // files in the page and the module's memory in the worker.
  const pageHeap = await (await tab.createCDPSession()).send('Runtime.getHeapUsage');
  const workerHeap = await workers[0].client.send('Runtime.getHeapUsage');
  await tab.evaluate(decodeAll);
  const decodedMemory = rendererMemory();
  bench = await tab.evaluate(() => window.vardBench);
  await tab.close();
  const from = (time) => time - bench.picked;
  return {
    first: from(bench.first), elements: from(bench.elements), status: from(bench.status), shown: from(bench.shown),
    decoded: from(bench.decoded), moduleBytes, pageHeap, workerHeap, openedMemory, shownMemory, decodedMemory,
  };
}

// vard over the same file into an empty folder: the wall time of the
// process, in ms.
function vardRun(form, work) {
  const out = mkdtempSync(join(work, 'vard-'));
  const started = process.hrtime.bigint();
  const result = spawnSync(vard, ['Q'], { cwd: out, env: { ...process.env, VARD_DRIVE_Q: form.disc }, stdio: 'ignore' });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const files = readdirSync(out).length;
  rmSync(out, { recursive: true, force: true });
  if (result.status !== 0 || files !== pictureCount) throw new Error(`vard on ${form.name}: status ${result.status}, ${files} files`);
  return ms;
}

async function pageFigures(forms, work) {
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic',
                // No renderer started ahead of time, so that the tab's
                // page starts the one process that is the tab's.
                '--disable-features=SpareRendererForSitePerProcess'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                           userDataDir: mkdtempSync(join(work, 'profile-')) });
  console.log(`browser: ${await browser.version()}`);
  const results = forms.map(() => ({ page: [], vard: [] }));
  try {
    // Round after round, every form in turn, so that a change of the
    // machine's load touches all of them; one untimed round first (the
    // files into the page cache, the browser's first start of a worker).
    for (let round = -1; round < runs; round += 1) {
      for (const [index, form] of forms.entries()) {
        const pageResult = await pageRun(browser, form);
        const vardMs = vardRun(form, work);
        if (round < 0) continue;
        results[index].page.push(pageResult);
        results[index].vard.push(vardMs);
      }
    }
  } finally {
    await browser.close();
  }
  for (const [index, form] of forms.entries()) {
    const { page: pageRuns, vard: vardRuns } = results[index];
    const figures = (key) => pageRuns.map((run) => run[key]);
    const summary = (key) => `${median(figures(key)).toFixed(0)} (${spread(figures(key))})`;
    console.log(`${form.name}, ${form.bytes.toLocaleString('en')} bytes, median (spread) of ${runs} runs, ms from the pick:`);
    console.log(`  first thumbnail element ${summary('first')}; 670 ${summary('elements')}; ` +
                `#status "670 pictures" ${summary('status')}; every image loaded, second frame ${summary('shown')}; ` +
                `then every image decoded, second frame ${summary('decoded')}`);
    console.log(`  loaded and shown, every run: ${figures('shown').map((ms) => ms.toFixed(0)).join(', ')}`);
    console.log(`  vard into an empty folder: ${median(vardRuns).toFixed(1)} ms (${vardRuns.map((ms) => ms.toFixed(1)).join(', ')})`);
    const modules = [...new Set(figures('moduleBytes'))].map(mib).join(', ');
    const heap = (which, key) => mib(median(pageRuns.map((run) => run[which][key])));
    console.log(`  module's memory: ${modules} MiB; JavaScript heaps (used, and ArrayBuffers): page ` +
                `${heap('pageHeap', 'usedSize')} and ${heap('pageHeap', 'backingStorageSize')} MiB, worker ` +
                `${heap('workerHeap', 'usedSize')} and ${heap('workerHeap', 'backingStorageSize')} MiB`);
    const told = pageRuns.filter((run) => run.openedMemory && run.shownMemory && run.decodedMemory);
    const memory = (when, key) => mib(median(told.map((run) => run[when][key])));
    console.log(`  tab's renderer, resident / peak (medians of the ${told.length} runs whose renderer was told apart): ` +
                `page open ${memory('openedMemory', 'rss')} MiB; shown ${memory('shownMemory', 'rss')} / ` +
                `${memory('shownMemory', 'peak')} MiB; every image decoded ${memory('decodedMemory', 'rss')} / ` +
                `${memory('decodedMemory', 'peak')} MiB`);
    form.shown = median(figures('shown'));
    form.decoded = median(figures('decoded'));
    form.vard = median(vardRuns);
    form.moduleBytes = Math.max(...figures('moduleBytes'));
    form.peak = told.length ? median(told.map((run) => run.shownMemory.peak)) : NaN;
  }
}

// --- The run ----------------------------------------------------------------

build();
const work = mkdtempSync(join(tmpdir(), 'vard-web-bench-'));
try {
  console.log(`== machine: ${cpus().length} CPUs, ${cpus()[0].model}, node ${process.version}`);
  console.log(`== load before: ${load()}`);
  const { folders, forms } = makeDiscs(work);

  console.log('== 1. the decoder, native against WebAssembly, the same blocks, median of 9 a run; rounds taking turns');
  const drawn = decoderFigures('drawn', folders.drawn);
  const noisy = decoderFigures('noisy', folders.noisy);

  console.log('== 2 and 3. the noisy sample disc in headless Chromium, picked through input#disc-file, beside vard');
  await pageFigures(forms, work);

  console.log('== 4. the page');
  const pageBytes = statSync(page).size;
  const workerBytes = statSync(join(top, 'build/web/web/vard_module.js')).size;
  console.log(`build/web/vard.html: ${pageBytes.toLocaleString('en')} bytes, of which the worker's script ` +
              `(the module inlined in it) ${workerBytes.toLocaleString('en')} before it is quoted into the page`);
  console.log(`== load after: ${load()}`);

  const [raw, iso, chd, large] = forms;
  const holds = (ok) => (ok ? 'holds' : 'MISSED');
  console.log('== goals');
  console.log(`WebAssembly decoder >= 0.5 x native, drawn disc: ${drawn.ratio.toFixed(2)} ${holds(drawn.ratio >= 0.5)} ` +
              `(noisy disc ${noisy.ratio.toFixed(2)})`);
  console.log(`pick to 670 thumbnails shown <= 1500 ms, raw BIN + CUE: ${raw.shown.toFixed(0)} ms ${holds(raw.shown <= 1500)}, ` +
              `every image decoded ${raw.decoded.toFixed(0)} ms ${holds(raw.decoded <= 1500)} ` +
              `(ISO ${iso.shown.toFixed(0)} and ${iso.decoded.toFixed(0)} ms; vard ${raw.vard.toFixed(1)} and ${iso.vard.toFixed(1)} ms)`);
  console.log(`module's memory <= 64 MiB with the sparse ISO of ${largeImageBytes.toLocaleString('en')} bytes open: ` +
              `${mib(large.moduleBytes)} MiB ${holds(large.moduleBytes <= moduleGoalBytes)} ` +
              `(CHD ${mib(chd.moduleBytes)} MiB, no goal; tab's peak ${mib(large.peak)} and ${mib(chd.peak)} MiB)`);
  console.log(`vard.html < 2 MB: ${pageBytes.toLocaleString('en')} bytes ${holds(pageBytes < 2e6)}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
