// The README's screenshots of the page, of the sample disc that mkdisc
// draws (--drawn), as an ISO image by xorriso, picked through the page's
// input#disc-file in headless Chromium at 1280 x 720 once #status says 670
// pictures: the gallery, its thumbnails in view decoded; and the view
// before and after an edit, of the edits that the page's tests make
// (web/test/make_edits.py: Pillow and ImageMagick, from vard's BMP files of
// the drawn disc), picked through input#edit-files once vardpack has taken
// them.
// Usage: node scripts/screenshots.mjs GALLERY.png BEFORE-AFTER.png
// The environment names what it runs, as for the page's tests:
//   VARD_PAGE      the page (default build/web/vard.html)
//   VARD_MKDISC    mkdisc (default build/default/mkdisc/mkdisc)
//   VARD_BIN       vard (default build/default/vard)
//   VARD_CHROMIUM  the browser (default /usr/bin/chromium)
// puppeteer-core is the page's tests' own, from web/node_modules
// (VARD_WEB_TESTS=1 scripts/web.sh installs it).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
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

// Opens the drawn sample disc's ISO image in the page in headless Chromium
// at 1280 x 720, light, and once it says 670 pictures calls
// `shoot(tab, work)`, whose answer it gives back.
async function withSampleDisc({ page, mkdisc, chromium }, shoot) {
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
    return await shoot(tab, work);
  } finally {
    if (browser) await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
}

const defaults = () => ({
  page: process.env.VARD_PAGE || join(top, 'build/web/vard.html'),
  mkdisc: process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'),
  vard: process.env.VARD_BIN || join(top, 'build/default/vard'),
  chromium: process.env.VARD_CHROMIUM || '/usr/bin/chromium',
});

// Where in the viewport the elements that `selector` finds are whole:
// [{ name, x, y, width, height }], a thumbnail named by its picture, a view
// of an edit by its kind.
function boxesInView(tab, selector) {
  return tab.$$eval(selector, (elements, right, bottom) => elements.map((element) => {
    const box = element.getBoundingClientRect();
    const thumbnail = element.closest('[data-picture]');
    return { name: thumbnail ? thumbnail.dataset.picture : element.className.replace('edit-', ''),
             x: Math.ceil(box.left), y: Math.ceil(box.top), width: Math.floor(box.width), height: Math.floor(box.height) };
  }).filter((box) => box.x >= 0 && box.y >= 0 && box.x + box.width <= right && box.y + box.height <= bottom),
  width, height);
}

// Writes the screenshot of the gallery to `out`, scrolled to the top of
// the gallery, and gives back where in it the thumbnails are that it shows
// whole: [{ name, x, y, width, height }].
export async function gallery({ out, ...options }) {
  return withSampleDisc({ ...defaults(), ...options }, async (tab) => {
    await tab.evaluate(() => document.getElementById('gallery').scrollIntoView());
    await tab.evaluate(() => Promise.all([...document.images].filter((image) => image.src).map((image) => image.decode())));
    const shown = await boxesInView(tab, '[data-picture] img');
    await tab.screenshot({ path: out, type: 'png' });
    return shown;
  });
}

// Writes the screenshot of the view before and after the edit of
// EVEGR_1A (make_edits.py's: pixels painted and a palette entry
// recoloured) to `out`, scrolled to its card, and gives back where in it
// the views are: [{ name: 'before' | 'after' | 'difference', x, y, width,
// height }].
export async function beforeAfter({ out, ...options }) {
  const given = { ...defaults(), ...options };
  return withSampleDisc(given, async (tab, work) => {
    const pictures = join(work, 'pictures');
    mkdirSync(pictures);
    execFileSync(resolve(given.vard), ['Q'], { cwd: pictures, env: { ...process.env, VARD_DRIVE_Q: join(work, 'disc') },
                                               stdio: 'ignore' });
    execFileSync('/usr/bin/python3', [join(top, 'web/test/make_edits.py'), pictures, join(work, 'sets')]);
    const edits = join(work, 'sets/edits');
    const input = await tab.$('input#edit-files');
    await input.uploadFile(...readdirSync(edits).sort().map((name) => join(edits, name)));
    await tab.waitForFunction(() => document.getElementById('edits').dataset.state === 'accepted'
                                    && document.querySelector('[data-edit="EVEGR_1A.BMP"] canvas.edit-difference'),
                              { timeout: runTimeout });
    await tab.evaluate(() => document.querySelector('[data-edit="EVEGR_1A.BMP"]').scrollIntoView());
    const shown = await boxesInView(tab, '[data-edit="EVEGR_1A.BMP"] canvas');
    await tab.screenshot({ path: out, type: 'png' });
    return shown;
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [galleryOut, beforeAfterOut] = process.argv.slice(2);
  if (!galleryOut || !beforeAfterOut || process.argv.length > 4) {
    console.error('usage: node scripts/screenshots.mjs GALLERY.png BEFORE-AFTER.png');
    process.exit(2);
  }
  await gallery({ out: resolve(galleryOut) });
  await beforeAfter({ out: resolve(beforeAfterOut) });
}
