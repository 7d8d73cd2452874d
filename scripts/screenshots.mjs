// The gallery's screenshot: the sample disc that mkdisc draws (--drawn),
// as an ISO image by xorriso, picked through the page's input#disc-file in
// headless Chromium at 1280 x 720, taken once #status says 670 pictures and
// the thumbnails in view are decoded.
// Usage: node scripts/screenshots.mjs OUT.png
// The environment names what it runs, as for the page's tests:
//   VARD_PAGE      the page (default build/web/vard.html)
//   VARD_MKDISC    mkdisc (default build/default/mkdisc/mkdisc)
//   VARD_CHROMIUM  the browser (default /usr/bin/chromium)
// puppeteer-core is the page's tests' own, from web/node_modules
// (VARD_WEB_TESTS=1 scripts/web.sh installs it).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const puppeteer = createRequire(join(top, 'web/package.json'))('puppeteer-core');

export const width = 1280;
export const height = 720;
// A whole run of the sample disc takes well under this here.
const runTimeout = 60000;

// The sample disc, drawn, as an ISO image in `work`.
function sampleImage(mkdisc, work) {
  const folder = join(work, 'disc');
  execFileSync(mkdisc, [folder, '--drawn'], { stdio: 'ignore' });
  const iso = join(work, 'disc.iso');
  execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o', iso, folder],
               { stdio: 'ignore' });
  return iso;
}

// Writes the screenshot of the gallery to `out`, and gives back where in it
// the thumbnails are that it shows whole: [{ name, x, y, width, height }].
export async function gallery({
  out,
  page = process.env.VARD_PAGE || join(top, 'build/web/vard.html'),
  mkdisc = process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'),
  chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium',
}) {
  const work = mkdtempSync(join(tmpdir(), 'vard-screenshot-'));
  let browser;
  try {
    const iso = sampleImage(resolve(mkdisc), work);
    const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--hide-scrollbars', '--force-color-profile=srgb'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                       userDataDir: join(work, 'profile') });
    const tab = await browser.newPage();
    await tab.setViewport({ width, height, deviceScaleFactor: 1 });
    await tab.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    await tab.goto(pathToFileURL(resolve(page)).href);
    const input = await tab.$('input#disc-file');
    await input.uploadFile(iso);
    await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
    const status = await tab.$eval('#status', (element) => element.textContent);
    if (status !== '670 pictures') throw new Error(`the page says "${status}", not "670 pictures"`);
    await tab.evaluate(() => Promise.all([...document.images].filter((image) => image.src).map((image) => image.decode())));
    const shown = await tab.$$eval('[data-picture] img', (images, right, bottom) => images.map((image) => {
      const box = image.getBoundingClientRect();
      return { name: image.closest('[data-picture]').dataset.picture,
               x: Math.ceil(box.left), y: Math.ceil(box.top), width: Math.floor(box.width), height: Math.floor(box.height) };
    }).filter((box) => box.x >= 0 && box.y >= 0 && box.x + box.width <= right && box.y + box.height <= bottom),
    width, height);
    await tab.screenshot({ path: out, type: 'png' });
    return shown;
  } finally {
    if (browser) await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out || process.argv.length > 3) {
    console.error('usage: node scripts/screenshots.mjs OUT.png');
    process.exit(2);
  }
  await gallery({ out: resolve(out) });
}
