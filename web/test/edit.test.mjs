// The page's edits in a headless browser, driven through its contract: the
// disc goes through input#disc-file, the edited pictures through
// input#edit-files, #report holds vardpack's lines, input#keep-palette and
// input#nearest are its two switches, and button#download-patch (with
// select#patch-format and input#patch-description) and
// button#download-archives download what vardpack writes. Every
// expectation is what the native vardpack (and vard) do with the same
// files: the report's lines, the messages, the patches' and the archives'
// bytes, the pictures that the new archives hold.
//
// The environment names what the test runs (scripts/test.sh web sets it):
//   VARD_PAGE     build/web/vard.html
//   VARD_BIN      the native vard
//   VARD_PACK     the native vardpack
//   VARD_MKDISC   mkdisc, which makes the sample disc
//   VARD_CHROMIUM the browser (default /usr/bin/chromium)
//   VARD_FIREFOX  with it set, Firefox at that path instead
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync,
         writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { unzipSync, zipSync } from 'fflate';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '../..');
const page = resolve(process.env.VARD_PAGE || join(top, 'build/web/vard.html'));
const vard = resolve(process.env.VARD_BIN || join(top, 'build/default/vard'));
const vardpack = resolve(process.env.VARD_PACK || join(top, 'build/default/vardpack/vardpack'));
const mkdisc = resolve(process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'));
const chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium';
const firefox = process.env.VARD_FIREFOX || '';
// A whole run of the sample disc, a check or a download take well under this.
const runTimeout = 60000;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let work;
let browser;
let downloads;
// The edited pictures of each set (make_edits.py), by set.
const sets = {};
const discs = {};

// vardpack run in the work folder with `args` (paths relative to it, as
// the page shows them): its status and its lines.
function pack(args) {
  const result = spawnSync(vardpack, args, { cwd: work });
  const lines = (text) => text.toString().split('\n').filter((line) => line !== '');
  return { status: result.status, out: lines(result.stdout), err: lines(result.stderr) };
}

// What #report holds for vardpack's run with `args`: the lines of its
// report up to and including the first that `last` matches, or its
// messages after a refusal.
const sectorsLine = /^(no sector changed|[\d,]+ sectors? changed)$/;
const summaryLine = /^[\d,]+ pictures? changed, /;
function expectedReport(args, last = sectorsLine) {
  const run = pack(args);
  if (run.status !== 0) return run.err;
  const end = run.out.findIndex((line) => last.test(line));
  assert.ok(end >= 0, run.out.join('\n'));
  return run.out.slice(0, end + 1);
}

// A BMP file as vard writes it, each pixel as its red, green and blue.
function bmpPixels(bytes) {
  const dataAt = bytes.readUInt32LE(10);
  const infoBytes = bytes.readUInt32LE(14);
  const width = bytes.readInt32LE(18);
  const height = Math.abs(bytes.readInt32LE(22));
  const bits = bytes.readUInt16LE(28);
  const used = bytes.readUInt32LE(46) || 1 << bits;
  const colours = [];
  for (let index = 0; index < used; index += 1) {
    const at = 14 + infoBytes + 4 * index;
    colours.push([bytes[at + 2], bytes[at + 1], bytes[at]]);
  }
  const rowBytes = Math.ceil((width * bits) / 32) * 4;
  const pixels = [];
  for (let y = 0; y < height; y += 1) {
    const row = dataAt + rowBytes * (bytes.readInt32LE(22) > 0 ? height - 1 - y : y);
    for (let x = 0; x < width; x += 1) {
      const index = bits === 8 ? bytes[row + x] : (bytes[row + (x >> 1)] >> (x & 1 ? 0 : 4)) & 15;
      pixels.push(colours[index]);
    }
  }
  return { width, height, colours, pixels };
}

before(() => {
  work = mkdtempSync(join(tmpdir(), 'vard-edit-'));
  execFileSync(mkdisc, [join(work, 'disc')], { stdio: 'ignore' });
  execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o',
                           join(work, 'disc.iso'), join(work, 'disc')], { stdio: 'ignore' });
  execFileSync('python3', [join(top, 'tests/support/raw_image.py'), join(work, 'disc.iso'), join(work, 'disc.bin'),
                           'mode1-2352', '--cue', join(work, 'disc.cue')], { stdio: 'ignore' });
  execFileSync('chdman', ['createcd', '-i', join(work, 'disc.iso'), '-o', join(work, 'disc.chd')], { stdio: 'ignore' });
  discs.iso = [join(work, 'disc.iso')];
  discs.cue = [join(work, 'disc.cue'), join(work, 'disc.bin')];
  discs.chd = [join(work, 'disc.chd')];
  discs.archives = readdirSync(join(work, 'disc/OLM')).map((name) => join(work, 'disc/OLM', name));
  mkdirSync(join(work, 'pictures'));
  execFileSync(vard, ['Q'], { cwd: join(work, 'pictures'), env: { ...process.env, VARD_DRIVE_Q: join(work, 'disc') },
                              stdio: 'ignore' });
  // Pillow as Debian has it, whichever python3 comes first on the path.
  execFileSync('/usr/bin/python3', [join(here, 'make_edits.py'), join(work, 'pictures'), join(work, 'sets')]);
  for (const set of readdirSync(join(work, 'sets'))) {
    sets[set] = readdirSync(join(work, 'sets', set)).sort().map((name) => join(work, 'sets', set, name));
  }
  // The edits with the picture that does not fit, in one folder.
  mkdirSync(join(work, 'sets/with-big'));
  for (const file of [...sets.edits, ...sets.big]) copyFileSync(file, join(work, 'sets/with-big', file.split('/').pop()));
  sets['with-big'] = readdirSync(join(work, 'sets/with-big')).sort().map((name) => join(work, 'sets/with-big', name));
  // The edits as a zip, in a folder of it.
  const zipped = {};
  for (const file of sets.edits) zipped[`pictures/${file.split('/').pop()}`] = new Uint8Array(readFileSync(file));
  writeFileSync(join(work, 'edits.zip'), zipSync(zipped));
});

before(async () => {
  downloads = mkdtempSync(join(work, 'downloads-'));
  if (firefox) {
    browser = await puppeteer.launch({
      browser: 'firefox', executablePath: firefox, headless: true,
      extraPrefsFirefox: { 'browser.download.dir': downloads, 'browser.download.folderList': 2,
                           'browser.download.useDownloadDir': true,
                           'browser.download.always_ask_before_handling_new_types': false },
    });
    return;
  }
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                     userDataDir: mkdtempSync(join(work, 'profile-')) });
});

after(async () => {
  if (browser) await browser.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A new tab on the page from file://, with `disc` open.
async function openDisc(disc) {
  const tab = await browser.newPage();
  if (!firefox) {
    const session = await tab.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  const errors = [];
  tab.on('pageerror', (error) => errors.push(error.message));
  await tab.goto(pathToFileURL(page).href);
  await (await tab.$('input#disc-file')).uploadFile(...disc);
  await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
  assert.equal(await tab.$eval('#status', (element) => element.textContent), '670 pictures');
  return { tab, errors };
}

// Does `action` and waits for the run it starts to end; gives back what
// the panel then shows: its state, #report's lines and the edits' cards.
async function settled(tab, action) {
  const ended = await tab.$eval('#edits', (panel) => Number(panel.dataset.ended || 0));
  await action();
  await tab.waitForFunction((before) => {
    const panel = document.getElementById('edits');
    return Number(panel.dataset.ended || 0) > before && panel.dataset.state !== 'checking';
  }, { timeout: runTimeout }, ended);
  return tab.$eval('#edits', (panel) => ({
    state: panel.dataset.state,
    report: document.getElementById('report').textContent.split('\n').filter((line) => line !== ''),
    cards: Array.from(panel.querySelectorAll('[data-edit]')).map((card) => card.dataset.edit),
    disabled: Object.fromEntries(['download-patch', 'download-archives', 'patch-format', 'patch-description']
      .map((id) => [id, document.getElementById(id).disabled])),
    patchLine: document.getElementById('patch-line').textContent,
  }));
}

const pickEdits = (tab, files) => settled(tab, async () => (await tab.$('input#edit-files')).uploadFile(...files));
const names = (files) => files.map((file) => file.split('/').pop()).sort();

// Clicks `button` and gives back the bytes of the file `name` it downloads.
async function download(tab, button, name) {
  const file = join(downloads, name);
  rmSync(file, { force: true });
  await tab.click(button);
  // Chromium writes the file under another name until it is whole; Firefox
  // puts an empty one in its place at once and writes into NAME.part.
  const whole = () => existsSync(file) && !existsSync(`${file}.part`) && statSync(file).size > 0;
  const deadline = Date.now() + runTimeout;
  while (!whole()) {
    assert.ok(Date.now() < deadline, `no ${name} after ${button}`);
    await new Promise((done) => setTimeout(done, 100));
  }
  return readFileSync(file);
}

// The choices of the patch, as a person makes them: whether the
// description may then be given.
function choosePatch(tab, format, description) {
  return tab.evaluate((value, text) => {
    const select = document.getElementById('patch-format');
    const field = document.getElementById('patch-description');
    select.value = value;
    select.dispatchEvent(new Event('change'));
    field.value = text;
    field.dispatchEvent(new Event('change'));
    return !field.disabled;
  }, format, description);
}

// Each edit beside the disc's picture, at 3x: the picture that the new
// archives give (vard's of vardpack's archives), what differs, the palette
// entries that change, and its lines of the report.
async function assertViews(tab) {
  // The pictures that vard gives of vardpack's archives.
  const out = join(work, 'native-views');
  assert.equal(pack(['disc.iso', 'sets/edits', out]).status, 0);
  mkdirSync(join(out, 'pictures'));
  execFileSync(vard, ['--only', 'EVEGR_1A,SDDAT_03', 'Q'],
               { cwd: join(out, 'pictures'), env: { ...process.env, VARD_DRIVE_Q: out }, stdio: 'ignore' });
  const check = pack(['--check', 'disc.iso', 'sets/edits', '--patch', 'disc.xdelta']).out;
  for (const [card, picture] of [['EVEGR_1A.BMP', 'EVEGR_1A'], ['SDDAT_03.PNG', 'SDDAT_03']]) {
    const was = bmpPixels(readFileSync(join(work, 'pictures', `${picture}.BMP`)));
    const now = bmpPixels(readFileSync(join(out, 'pictures', `${picture}.BMP`)));
    const shown = await tab.$eval(`[data-edit="${card}"]`, (element) => {
      const rgb = (canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const pixels = [];
        for (let at = 0; at < data.length; at += 4) pixels.push([data[at], data[at + 1], data[at + 2]]);
        return pixels;
      };
      const canvases = ['before', 'after', 'difference'].map((view) => element.querySelector(`canvas.edit-${view}`));
      return {
        before: rgb(canvases[0]),
        after: rgb(canvases[1]),
        widths: canvases.map((canvas) => canvas.getBoundingClientRect().width),
        rendering: canvases.map((canvas) => getComputedStyle(canvas).imageRendering),
        difference: canvases[2].getAttribute('aria-label'),
        changed: Array.from(element.querySelectorAll('.edit-swatches [data-changed="true"]'))
          .map((swatch) => Number(swatch.dataset.index)),
        lines: element.querySelector('.edit-lines').textContent,
      };
    });
    assert.deepEqual(shown.before, was.pixels, card);
    assert.deepEqual(shown.after, now.pixels, card);
    assert.deepEqual(shown.widths, [3 * was.width, 3 * was.width, 3 * was.width], card);
    assert.deepEqual(shown.rendering, ['pixelated', 'pixelated', 'pixelated'], card);
    const differing = was.pixels.filter((colour, at) => colour.join() !== now.pixels[at].join()).length;
    assert.ok(differing > 0, card);
    assert.equal(shown.difference, `${picture}: ${differing} pixels differ`, card);
    const changed = was.colours.map((colour, index) => (colour.join() !== now.colours[index].join() ? index : -1))
      .filter((index) => index >= 0);
    assert.deepEqual(shown.changed, changed, card);
    assert.deepEqual(shown.lines.split('\n'),
                     check.filter((line) => line.startsWith(`${card}  `) || (picture.startsWith('SDDAT') && line.startsWith('SD.BIN  '))));
  }
  // The recoloured entry of EVEGR_1A is the one the report names.
  const entry = check[0].match(/^EVEGR_1A\.BMP .*, palette entry (\d+) changed$/);
  assert.ok(entry);
  assert.deepEqual(await tab.$$eval('[data-edit="EVEGR_1A.BMP"] [data-changed="true"]',
                                    (swatches) => swatches.map((swatch) => swatch.dataset.index)), [entry[1]]);
}

const patches = [['xdelta', ''], ['ppf', 'VARD test patch'], ['bps', 'VARD test patch']];

describe("the edits on the sample disc's image", () => {
  // The ISO gets the files, the raw BIN + CUE a zip of them.
  const forms = [['iso', 'disc.iso', 'disc.iso', () => sets.edits],
                 ['cue', 'disc.cue', 'disc.bin', () => [join(work, 'edits.zip')]]];
  for (const [form, disc, data, edits] of forms) {
    test(`${form}: the report, the views and the three patches are vardpack's, and the .xdelta gives vardpack's image`, async () => {
      const { tab, errors } = await openDisc(discs[form]);
      const checked = await pickEdits(tab, edits());
      await tab.click('[data-edit-zoom="3"]');
      assert.equal(checked.state, 'accepted');
      assert.deepEqual(checked.report, expectedReport(['--check', disc, 'sets/edits', '--patch', 'disc.xdelta']));
      assert.deepEqual(checked.cards, names(sets.edits));
      assert.equal(checked.disabled['download-patch'], false);
      if (form === 'iso') await assertViews(tab);
      const out = join(work, `native-${form}`);
      mkdirSync(out);
      for (const [format, description] of patches) {
        assert.equal(await choosePatch(tab, format, description), format !== 'xdelta');
        const bytes = await download(tab, 'button#download-patch', `disc.${format}`);
        const described = description ? ['--description', description] : [];
        const native = pack([disc, 'sets/edits', '--patch', `${out}/disc.${format}`, ...described]);
        assert.equal(native.status, 0, native.err.join('\n'));
        assert.equal(sha256(bytes), sha256(readFileSync(`${out}/disc.${format}`)), format);
        // The patch's line, with the original's size and CRC-32.
        const line = pack(['--check', disc, 'sets/edits', '--patch', `disc.${format}`, ...described]).out
          .find((text) => text.startsWith('patch: '));
        assert.equal(await tab.$eval('#patch-line', (element) => element.textContent), line, format);
      }
      // The .xdelta applied by xdelta3 gives the image that --image writes.
      const image = pack([disc, 'sets/edits', '--image', `${out}/new${disc.slice(-4)}`]);
      assert.equal(image.status, 0, image.err.join('\n'));
      execFileSync('xdelta3', ['-d', '-f', '-s', join(work, data), join(downloads, 'disc.xdelta'), `${out}/applied`]);
      assert.equal(sha256(readFileSync(`${out}/applied`)), sha256(readFileSync(`${out}/new${data.slice(-4)}`)));
      assert.deepEqual(errors, []);
      await tab.close();
    });
  }
});

describe('the discs that a patch does not apply to', () => {
  test("the three archive files: the report and the zip of archives are vardpack's, the patch is refused in its words", async () => {
    const { tab, errors } = await openDisc(discs.archives);
    const checked = await pickEdits(tab, sets.edits);
    assert.equal(checked.state, 'accepted');
    assert.deepEqual(checked.report, expectedReport(['--check', 'disc', 'sets/edits', 'out'], summaryLine));
    const refusal = pack(['--check', 'disc', 'sets/edits', '--patch', 'disc.xdelta']);
    assert.equal(refusal.status, 2);
    // The page names the folder of the three files OLM, as in its other messages.
    assert.equal(checked.patchLine, refusal.err[0].replace(/^vardpack: disc:/, 'vardpack: OLM:'));
    assert.deepEqual([checked.disabled['patch-format'], checked.disabled['patch-description'],
                      checked.disabled['download-patch'], checked.disabled['download-archives']], [true, true, true, false]);
    const zipped = unzipSync(new Uint8Array(await download(tab, 'button#download-archives', 'archives.zip')));
    const out = join(work, 'native-archives');
    assert.equal(pack(['disc', 'sets/edits', out]).status, 0);
    const native = readdirSync(join(out, 'OLM')).sort();
    assert.deepEqual(Object.keys(zipped).sort(), native.map((name) => `OLM/${name}`));
    for (const name of native) assert.equal(sha256(zipped[`OLM/${name}`]), sha256(readFileSync(join(out, 'OLM', name))), name);
    assert.deepEqual(errors, []);
    await tab.close();
  });

  test("the CHD: the report is vardpack's, the patch choices are disabled with its message", async () => {
    const { tab, errors } = await openDisc(discs.chd);
    const checked = await pickEdits(tab, sets.edits);
    assert.equal(checked.state, 'accepted');
    assert.deepEqual(checked.report, expectedReport(['--check', 'disc.chd', 'sets/edits', 'out'], summaryLine));
    const refusal = pack(['--check', 'disc.chd', 'sets/edits', '--patch', 'disc.xdelta']);
    assert.equal(refusal.status, 2);
    assert.equal(checked.patchLine, refusal.err[0]);
    assert.deepEqual([checked.disabled['patch-format'], checked.disabled['patch-description'],
                      checked.disabled['download-patch'], checked.disabled['download-archives']], [true, true, true, false]);
    assert.deepEqual(errors, []);
    await tab.close();
  });
});

describe('what vardpack refuses', () => {
  test("each refusal shows vardpack's message and disables the downloads; the switches, a removal and a cancel check again", async () => {
    const { tab, errors } = await openDisc(discs.iso);
    const check = (set, switches = []) => expectedReport([...switches, '--check', 'disc.iso', `sets/${set}`, '--patch', 'disc.xdelta']);
    const refused = (shown, set, switches = []) => {
      assert.equal(shown.state, 'refused', set);
      assert.deepEqual(shown.report, check(set, switches), set);
      assert.match(shown.report[0], /^vardpack: /, set);
      assert.equal(shown.disabled['download-patch'], true, set);
      assert.equal(shown.disabled['download-archives'], true, set);
    };
    // Each drop replaces the one before.
    for (const set of ['big', 'new-colours', 'damaged', 'nearest']) {
      const shown = await pickEdits(tab, sets[set]);
      assert.deepEqual(shown.cards, names(sets[set]), set);
      refused(shown, set);
    }
    // --nearest takes the colour that the palette lacks; --keep-palette
    // refuses the recoloured entry.
    const taken = await settled(tab, () => tab.click('input#nearest'));
    assert.equal(taken.state, 'accepted');
    assert.deepEqual(taken.report, check('nearest', ['--nearest']));
    assert.equal(taken.disabled['download-patch'], false);
    await settled(tab, () => tab.click('input#nearest'));
    await pickEdits(tab, sets.edits);
    refused(await settled(tab, () => tab.click('input#keep-palette')), 'edits', ['--keep-palette']);
    await settled(tab, () => tab.click('input#keep-palette'));
    // With one picture refused among others, the downloads wait until it
    // is removed.
    refused(await pickEdits(tab, sets['with-big']), 'with-big');
    const removed = await settled(tab, () => tab.click('[data-edit="EVEGR_0B.BMP"] .edit-remove'));
    assert.equal(removed.state, 'accepted');
    assert.deepEqual(removed.cards, names(sets.edits));
    assert.deepEqual(removed.report, check('edits'));
    assert.equal(removed.disabled['download-patch'], false);
    assert.equal(removed.disabled['download-archives'], false);
    // A check cancelled leaves nothing checked, until it is asked again.
    // The cancel is clicked in the page at the first step of progress that
    // the check's worker reports, before the page can take its next
    // message: a check this short could otherwise end before a click sent
    // from here arrives.
    const cancelled = await settled(tab, async () => {
      await tab.evaluate(() => {
        const bar = document.getElementById('pack-progress');
        const watch = new MutationObserver(() => {
          if (document.getElementById('edits').dataset.state !== 'checking' || !bar.hasAttribute('value')) return;
          watch.disconnect();
          document.getElementById('pack-cancel').click();
        });
        watch.observe(bar, { attributes: true, attributeFilter: ['value'] });
      });
      await (await tab.$('input#edit-files')).uploadFile(...sets.edits);
    });
    assert.equal(cancelled.state, 'unchecked');
    assert.deepEqual(cancelled.report, []);
    assert.equal(cancelled.disabled['download-patch'], true);
    assert.equal(cancelled.disabled['download-archives'], true);
    const again = await settled(tab, () => tab.click('#pack-again'));
    assert.equal(again.state, 'accepted');
    assert.deepEqual(again.report, check('edits'));
    assert.deepEqual(errors, []);
    await tab.close();
  });
});
