// The page's edits against the native vardpack on one packer thread (the
// process pinned to one CPU, so that it packs on one: host/cpus.h), on the
// sample disc's ISO, in one run of this script, in headless Chromium:
//   - the check of one edited picture: from the pick to the report shown
//     (#report), and to the views drawn (the panel's data-state), against
//     `vardpack --check DISC ONE --patch disc.xdelta` (and --image, which
//     the page runs);
//   - the patch of all 670 edited pictures: from the click on
//     button#download-patch to the file written, against `vardpack DISC ALL
//     --patch disc.xdelta`; while it works, the renderer's resident memory
//     (which holds the page and its workers) and the edits' worker's
//     WebAssembly memory, against the disc's three files.
// The edits are bench/edit_pictures.py's: one pixel of each picture takes
// another palette colour.
// Usage: node bench/web_pack.mjs [RUNS]   (after VARD_WEB_TESTS=1 scripts/web.sh and
//        cmake --build --preset default --target vard vardpack mkdisc)
//   RUNS  rounds of the one-picture check on each side (default 5)
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '..');
// puppeteer-core as web/package-lock.json pins it.
const puppeteer = createRequire(join(top, 'web/package.json'))('puppeteer-core');
const page = resolve(process.env.VARD_PAGE || join(top, 'build/web/vard.html'));
const vard = resolve(process.env.VARD_BIN || join(top, 'build/default/vard'));
const vardpack = resolve(process.env.VARD_PACK || join(top, 'build/default/vardpack/vardpack'));
const mkdisc = resolve(process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'));
const chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium';
const runs = Number(process.argv[2] || 5);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const seconds = (values) => `${median(values).toFixed(3)} s (${Math.min(...values).toFixed(3)} - ${Math.max(...values).toFixed(3)})`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

// vardpack pinned to CPU 0, in the work folder: its wall time in seconds
// and its peak resident memory in bytes (GNU time's).
function nativeRun(args) {
  const started = process.hrtime.bigint();
  const result = spawnSync('/usr/bin/time', ['-f', '%M', 'taskset', '-c', '0', vardpack, ...args], { cwd: work });
  const time = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.status !== 0) throw new Error(`vardpack ${args.join(' ')}: ${result.stderr}`);
  return { time, peak: 1024 * Number(result.stderr.toString().trim().split('\n').pop()) };
}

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

const work = mkdtempSync(join(tmpdir(), 'vard-web-pack-'));
try {
  execFileSync(mkdisc, [join(work, 'disc')], { stdio: 'ignore' });
  execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o',
                           join(work, 'disc.iso'), join(work, 'disc')], { stdio: 'ignore' });
  mkdirSync(join(work, 'pictures'));
  execFileSync(vard, ['Q'], { cwd: join(work, 'pictures'), env: { ...process.env, VARD_DRIVE_Q: join(work, 'disc') },
                              stdio: 'ignore' });
  // Only the edited files are given: the others would be read and found
  // unchanged, by both sides alike.
  execFileSync('python3', [join(here, 'edit_pictures.py'), join(work, 'pictures'), join(work, 'all'), '670']);
  mkdirSync(join(work, 'one'));
  execFileSync('cp', [join(work, 'all', 'EVEGR_00.BMP'), join(work, 'one')]);
  const files = ['EVEGRAPH.BIN', 'FGTGRAPH.BIN', 'SD.BIN'].reduce((sum, name) => sum + statSync(join(work, 'disc/OLM', name)).size, 0);
  console.log(`== machine: ${cpus().length} CPUs, ${cpus()[0].model}; the disc's three files: ${files} bytes`);

  const downloads = join(work, 'downloads');
  mkdirSync(downloads);
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                           userDataDir: mkdtempSync(join(work, 'profile-')) });
  try {
    const tab = await browser.newPage();
    const session = await tab.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await tab.goto(pathToFileURL(page).href);
    await (await tab.$('input#disc-file')).uploadFile(join(work, 'disc.iso'));
    await tab.waitForFunction(() => document.getElementById('status').textContent === '670 pictures', { timeout: 120000 });
    // The times that the page sees: from the pick (the input's change) to
    // the report, and to the end of the check.
    await tab.evaluate(() => {
      const panel = document.getElementById('edits');
      const report = document.getElementById('report');
      window.benchTimes = {};
      document.getElementById('edit-files').addEventListener('change', () => {
        window.benchTimes = { picked: performance.now() };
      }, true);
      new MutationObserver(() => {
        if (report.textContent !== '' && window.benchTimes.report === undefined) window.benchTimes.report = performance.now();
      }).observe(report, { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => {
        if (panel.dataset.state === 'accepted' && window.benchTimes.checked === undefined) window.benchTimes.checked = performance.now();
      }).observe(panel, { attributes: true });
    });
    const pick = async (folder) => {
      await (await tab.$('input#edit-files')).uploadFile(...readdirSync(folder).sort().map((name) => join(folder, name)));
      await tab.waitForFunction(() => window.benchTimes.checked !== undefined || document.getElementById('edits').dataset.state === 'refused',
                                { timeout: 600000, polling: 50 });
      const times = await tab.evaluate(() => window.benchTimes);
      if (times.checked === undefined) throw new Error(await tab.$eval('#report', (element) => element.textContent));
      return { report: (times.report - times.picked) / 1000, checked: (times.checked - times.picked) / 1000 };
    };

    console.log('== the check of one edited picture');
    const page1 = { report: [], checked: [] };
    const native1 = { patch: [], image: [] };
    for (let round = 0; round < runs; round += 1) {
      native1.patch.push(nativeRun(['--check', 'disc.iso', 'one', '--patch', 'disc.xdelta']).time);
      native1.image.push(nativeRun(['--check', 'disc.iso', 'one', '--image', 'new.iso']).time);
      // The same edit again is a second drop, which replaces the first.
      const times = await pick(join(work, 'one'));
      page1.report.push(times.report);
      page1.checked.push(times.checked);
    }
    console.log(`  native --check --patch, one CPU: ${seconds(native1.patch)}`);
    console.log(`  native --check --image, one CPU: ${seconds(native1.image)}`);
    console.log(`  page, to the report:             ${seconds(page1.report)}   ${(median(page1.report) / median(native1.patch)).toFixed(2)} x native --check --patch`);
    console.log(`  page, to the views:              ${seconds(page1.checked)}   ${(median(page1.checked) / median(native1.patch)).toFixed(2)} x`);

    console.log('== the patch of all 670 edited pictures');
    const checkAll = await pick(join(work, 'all'));
    console.log(`  page's check of the 670: ${checkAll.report.toFixed(3)} s to the report, ${checkAll.checked.toFixed(3)} s to the views`);
    // Under the page's name: VCDIFF's header names the patched file after it.
    mkdirSync(join(work, 'native'));
    const { time: nativeAll, peak: nativePeak } = nativeRun(['disc.iso', 'all', '--patch', join(work, 'native', 'disc.xdelta')]);
    const before = rendererMemory(browser.process().pid);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, rendererMemory(browser.process().pid)); }, 100);
    const file = join(downloads, 'disc.xdelta');
    rmSync(file, { force: true });
    const started = process.hrtime.bigint();
    await tab.click('button#download-patch');
    while (!(existsSync(file) && statSync(file).size > 0)) await new Promise((done) => setTimeout(done, 20));
    const pageAll = Number(process.hrtime.bigint() - started) / 1e9;
    clearInterval(sampler);
    const same = readFileSync(file).equals(readFileSync(join(work, 'native', 'disc.xdelta')));
    // The edits' worker is the one that has run vardpack: the larger memory.
    let heap = 0;
    for (const worker of tab.workers()) heap = Math.max(heap, await worker.evaluate(() => (typeof HEAPU8 === 'undefined' ? 0 : HEAPU8.length)));
    console.log(`  native, one CPU: ${nativeAll.toFixed(3)} s, peak resident ${mib(nativePeak)} (${(nativePeak / files).toFixed(2)} x the three files)`);
    console.log(`  page:            ${pageAll.toFixed(3)} s   ${(pageAll / nativeAll).toFixed(2)} x native; the same bytes: ${same}`);
    console.log(`  renderer's resident memory: ${mib(before)} before, ${mib(peak)} at most while it works ` +
                `(${(peak / files).toFixed(2)} x the three files; ${((peak - before) / files).toFixed(2)} x for the patch's run)`);
    console.log(`  the edits' worker's WebAssembly memory: ${mib(heap)} (${(heap / files).toFixed(2)} x the three files)`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
