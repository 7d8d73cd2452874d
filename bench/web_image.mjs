// What the page's patched images cost, in headless Chromium, on the sample
// disc, in one run of this script:
//   - the image of the tests' edits (web/test/make_edits.py) downloaded
//     through button#download-image: for the ISO and the raw BIN with its
//     cue sheet (a Blob of slices of the picked file and the changed
//     ranges), and for the CHD made in memory (the page without
//     showSaveFilePicker, as in Firefox) and streamed into a file of the
//     origin's private file system (the page served from 127.0.0.1, the
//     picker answering with that file): the time from the click to the
//     file written, the bytes that the page held of the image (the
//     button's data-held), and the renderer's resident memory (which holds
//     the page and its workers, so vardpack's run too) at most while it
//     works, above what it was before the click, beside the edits'
//     worker's WebAssembly memory;
//   - vardpack's three patches of the ISO and of the BIN applied through
//     input#patch-file: the time from the pick to the patched disc opened,
//     and the bytes that the page held of the new image (#patching's
//     data-held: the pieces that differ from the picked image).
// Usage: node bench/web_image.mjs   (after VARD_WEB_TESTS=1 scripts/web.sh and
//        cmake --build --preset default --target vard vardpack mkdisc)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '..');
const puppeteer = createRequire(join(top, 'web/package.json'))('puppeteer-core');
const page = resolve(process.env.VARD_PAGE || join(top, 'build/web/vard.html'));
const vard = resolve(process.env.VARD_BIN || join(top, 'build/default/vard'));
const vardpack = resolve(process.env.VARD_PACK || join(top, 'build/default/vardpack/vardpack'));
const mkdisc = resolve(process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'));
const chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium';
const timeout = 120000;

const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

// The resident memory of the browser's renderer processes, in bytes.
function rendererMemory(browserPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process has ended.
    }
  }
  const under = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) || 0) if (at === browserPid) return true;
    return false;
  };
  let total = 0;
  for (const pid of parents.keys()) {
    try {
      if (!under(pid) || !readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      total += 1024 * Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
      // The process has ended.
    }
  }
  return total;
}

const work = mkdtempSync(join(tmpdir(), 'vard-web-image-'));
const downloads = join(work, 'downloads');
mkdirSync(downloads);
execFileSync(mkdisc, [join(work, 'disc')], { stdio: 'ignore' });
execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o', join(work, 'disc.iso'),
                         join(work, 'disc')], { stdio: 'ignore' });
execFileSync('python3', [join(top, 'tests/support/raw_image.py'), join(work, 'disc.iso'), join(work, 'disc.bin'), 'mode1-2352',
                         '--cue', join(work, 'disc.cue')], { stdio: 'ignore' });
execFileSync('chdman', ['createcd', '-i', join(work, 'disc.iso'), '-o', join(work, 'disc.chd')], { stdio: 'ignore' });
mkdirSync(join(work, 'pictures'));
execFileSync(vard, ['Q'], { cwd: join(work, 'pictures'), env: { ...process.env, VARD_DRIVE_Q: join(work, 'disc') }, stdio: 'ignore' });
execFileSync('/usr/bin/python3', [join(top, 'web/test/make_edits.py'), join(work, 'pictures'), join(work, 'sets')]);
const edits = readdirSync(join(work, 'sets/edits')).map((name) => join(work, 'sets/edits', name));
for (const [form, disc] of [['iso', 'disc.iso'], ['cue', 'disc.cue']]) {
  for (const format of ['xdelta', 'ppf', 'bps']) {
    execFileSync(vardpack, [disc, 'sets/edits', '--patch', `${form}.${format}`], { cwd: work, stdio: 'ignore' });
  }
}

const server = createServer((request, response) => {
  if (request.url !== '/vard.html') response.writeHead(404).end();
  else response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(readFileSync(page));
});
await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: join(work, 'profile') });

async function openTab(files, from = 'file') {
  const tab = await browser.newPage();
  const session = await tab.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await tab.goto(from === 'file' ? pathToFileURL(page).href : `http://127.0.0.1:${server.address().port}/vard.html`);
  await (await tab.$('input#disc-file')).uploadFile(...files.map((name) => join(work, name)));
  await tab.waitForFunction(() => document.getElementById('status').textContent === '670 pictures', { timeout });
  return tab;
}

async function takeEdits(tab) {
  await (await tab.$('input#edit-files')).uploadFile(...edits);
  await tab.waitForFunction(() => !document.getElementById('download-image').disabled, { timeout });
}

// Clicks button#download-image and waits until `done` says the image is
// written; the time, the bytes held and the renderer's memory above the
// start at most meanwhile.
async function measure(tab, done) {
  const pid = browser.process().pid;
  const before = rendererMemory(pid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rendererMemory(pid)); }, 50);
  const started = Date.now();
  await tab.click('button#download-image');
  await done();
  const time = (Date.now() - started) / 1000;
  clearInterval(sampler);
  peak = Math.max(peak, rendererMemory(pid));
  const held = Number(await tab.$eval('#download-image', (button) => button.dataset.held));
  let heap = 0;
  for (const worker of tab.workers()) heap = Math.max(heap, await worker.evaluate(() => (typeof HEAPU8 === 'undefined' ? 0 : HEAPU8.length)));
  return { time, held, above: peak - before, heap };
}

const written = (name) => async () => {
  const file = join(downloads, name);
  const deadline = Date.now() + timeout;
  while (!(existsSync(file) && !existsSync(`${file}.crdownload`) && statSync(file).size > 0)) {
    if (Date.now() > deadline) throw new Error(`no ${name}`);
    await new Promise((wait) => setTimeout(wait, 20));
  }
};

console.log('The patched image of the edits (4 pictures), downloaded:');
for (const [label, files, name] of [['ISO', ['disc.iso'], 'disc (patched).iso'],
                                    ['BIN + CUE', ['disc.cue', 'disc.bin'], 'disc (patched).zip']]) {
  const tab = await openTab(files);
  await takeEdits(tab);
  const { time, held, above, heap } = await measure(tab, written(name));
  console.log(`  ${label}: ${time.toFixed(2)} s; the page held ${kib(held)} of the ${mib(statSync(join(downloads, name)).size)} ` +
              `download; the renderer grew by ${mib(above)} at most; the module's memory ${mib(heap)}`);
  await tab.close();
}
const chdSize = statSync(join(work, 'disc.chd')).size;
{
  const tab = await openTab(['disc.chd']);
  await tab.evaluate(() => { delete window.showSaveFilePicker; });
  await takeEdits(tab);
  const { time, held, above, heap } = await measure(tab, written('disc (patched).chd'));
  console.log(`  CHD (${mib(chdSize)}) made in memory: ${time.toFixed(2)} s; the page held ${mib(held)}; ` +
              `the renderer grew by ${mib(above)} at most; the module's memory ${mib(heap)}`);
  await tab.close();
}
{
  const tab = await openTab(['disc.chd'], 'server');
  await tab.evaluate(() => {
    window.showSaveFilePicker = async (options) =>
      (await navigator.storage.getDirectory()).getFileHandle(options.suggestedName, { create: true });
  });
  await takeEdits(tab);
  const { time, held, above, heap } = await measure(tab, () => tab.waitForFunction(
    () => document.getElementById('image-line').textContent.endsWith(' written'), { timeout }));
  console.log(`  CHD streamed into a file: ${time.toFixed(2)} s; at most ${mib(held)} of its writes waited at once; ` +
              `the renderer grew by ${mib(above)} at most; the module's memory ${mib(heap)}`);
  await tab.close();
}

console.log("vardpack's patches applied in the page (the pieces of 64 KiB that differ from the picked image):");
for (const [form, files] of [['iso', ['disc.iso']], ['cue', ['disc.cue', 'disc.bin']]]) {
  for (const format of ['xdelta', 'ppf', 'bps']) {
    const tab = await openTab(files);
    const started = Date.now();
    await (await tab.$('input#patch-file')).uploadFile(join(work, `${form}.${format}`));
    await tab.waitForFunction(() => document.getElementById('patching').dataset.state === 'applied'
                                    && document.getElementById('status').textContent === '670 pictures', { timeout });
    const time = (Date.now() - started) / 1000;
    const held = Number(await tab.$eval('#patching', (section) => section.dataset.held));
    console.log(`  ${form === 'iso' ? 'ISO' : 'BIN'}, .${format}: ${time.toFixed(2)} s to the patched disc's 670 pictures; ` +
                `the page held ${kib(held)} of the ${mib(statSync(join(work, files[files.length - 1])).size)} image`);
    await tab.close();
  }
}

await browser.close();
server.close();
rmSync(work, { recursive: true, force: true });
