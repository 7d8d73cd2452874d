// The page in headless Chromium, driven through its contract: the picked
// files go through input#disc-file, the thumbnails are the elements with
// data-picture, #status holds the end of the run, and the two buttons
// download pictures.zip. Every expectation is what the vard binary does on
// the same files: its pictures' names and bytes, and its message.
//
// The environment names what the test runs (scripts/test.sh web sets it):
//   VARD_PAGE     build/web/vard.html
//   VARD_BIN      the native vard
//   VARD_MKDISC   mkdisc, which makes the sample disc
//   VARD_CHROMIUM the browser (default /usr/bin/chromium)
//   VARD_FIREFOX  with it set, Firefox at that path instead, through
//                 WebDriver BiDi
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync,
         truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { unzipSync } from 'fflate';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '../..');
const page = resolve(process.env.VARD_PAGE || join(top, 'build/web/vard.html'));
const vard = resolve(process.env.VARD_BIN || join(top, 'build/default/vard'));
const mkdisc = resolve(process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'));
const chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium';
const firefox = process.env.VARD_FIREFOX || '';
const groups = { EVEGR: 567, FGTGR: 90, SDDAT: 13 };
// A whole run of the sample disc, and a save, take well under this here.
const runTimeout = 60000;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// vard's run over `disc` (drive Q) in a new folder: its status, what it
// printed without the count-down, its files' names and hashes, and the
// folder that holds them.
function runVard(disc, options = []) {
  const out = mkdtempSync(join(work, 'out-'));
  const result = spawnSync(vard, [...options, 'Q'], { cwd: out, env: { ...process.env, VARD_DRIVE_Q: disc } });
  const files = new Map();
  for (const name of readdirSync(out).sort()) files.set(name, sha256(readFileSync(join(out, name))));
  const printed = result.stdout.toString().split(/(?<=[\r\n])/).filter((part) => !part.endsWith('\r')).join('');
  return { status: result.status, printed: printed.trim(), files, out };
}

// The lines of `vard --list` that `printed` holds, each entry's fields by
// its name without extension.
function listed(printed) {
  const rows = printed.split('\n').map((line) => line.split('\t'));
  assert.equal(rows[0][0], 'name');
  return new Map(rows.slice(1).map((fields) => [fields[0].replace(/\.BMP$/, ''), fields]));
}

let work;
let browser;
let expected;  // vard's files of the sample disc, BMP and PNG, and its list
const discs = {};  // the files to pick for each form of the sample disc

before(() => {
  work = mkdtempSync(join(tmpdir(), 'vard-page-'));
  const folder = join(work, 'disc');
  execFileSync(mkdisc, [folder], { stdio: 'ignore' });
  const iso = join(work, 'disc.iso');
  execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o', iso, folder],
               { stdio: 'ignore' });
  const bin = join(work, 'disc.bin');
  const cue = join(work, 'disc.cue');
  execFileSync('python3', [join(top, 'tests/support/raw_image.py'), iso, bin, 'mode1-2352', '--cue', cue], { stdio: 'ignore' });
  const chd = join(work, 'disc.chd');
  execFileSync('chdman', ['createcd', '-i', iso, '-o', chd], { stdio: 'ignore' });
  const olm = join(folder, 'OLM');
  discs.iso = [iso];
  discs.cue = [cue, bin];
  discs.chd = [chd];
  discs.archives = readdirSync(olm).map((name) => join(olm, name));
  expected = { bmp: runVard(folder), png: runVard(folder, ['--png']), list: listed(runVard(folder, ['--list']).printed) };
  assert.equal(expected.list.size, 670);
  assert.equal(expected.bmp.status, 0);
  assert.equal(expected.bmp.files.size, 670);
  assert.equal(expected.png.files.size, 670);
});

// Where the browser puts what the page downloads.
let downloads;
before(async () => {
  downloads = mkdtempSync(join(work, 'downloads-'));
  if (firefox) {
    browser = await puppeteer.launch({
      browser: 'firefox', executablePath: firefox, headless: true,
      extraPrefsFirefox: { 'browser.download.dir': downloads, 'browser.download.folderList': 2,
                           'browser.download.useDownloadDir': true,
                           'browser.download.always_ask_before_handling_new_types': false,
                           // The downloads panel would take the keys pressed after a download.
                           'browser.download.alwaysOpenPanel': false },
    });
    return;
  }
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                     userDataDir: mkdtempSync(join(work, 'profile-')) });
});

// The page served over HTTP on 127.0.0.1, as any static server would.
let server;
before(async () => {
  server = createServer((request, response) => {
    if (request.url !== '/vard.html') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(readFileSync(page));
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
});

after(async () => {
  if (server) server.close();
  if (browser) await browser.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A new tab on the page, from file:// or from the server, with `hash` after
// its address, downloads going into `downloads`.
async function openPage(from = 'file', hash = '') {
  const tab = await browser.newPage();
  if (!firefox) {
    const session = await tab.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  const errors = [];
  tab.on('pageerror', (error) => errors.push(error.message));
  const address = from === 'file' ? pathToFileURL(page).href : `http://127.0.0.1:${server.address().port}/vard.html`;
  await tab.goto(address + hash);
  return { tab, errors };
}

// Picks `files` through the file input (or `input`) and waits for #status
// to be set.
async function pick(tab, files, input = 'input#disc-file') {
  await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
  await (await tab.$(input)).uploadFile(...files);
  await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
  return tab.$eval('#status', (element) => element.textContent);
}

// The thumbnails' names, by the group that holds them.
function thumbnails(tab) {
  return tab.$$eval('[data-picture]', (elements) => elements.map((element) => ({
    name: element.dataset.picture,
    group: element.closest('[data-group]')?.dataset.group,
  })));
}

// Clicks `button` and gives back the bytes of the file `name` it downloads.
async function downloaded(tab, button, name) {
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

// Clicks `button` and gives back the files of the zip it downloads.
async function download(tab, button, name = 'pictures.zip') {
  return unzipSync(new Uint8Array(await downloaded(tab, button, name)));
}

function assertSameFiles(zipped, files) {
  assert.deepEqual(Object.keys(zipped).sort(), [...files.keys()]);
  for (const [name, bytes] of Object.entries(zipped)) assert.equal(sha256(bytes), files.get(name), name);
}

describe('the sample disc, picked through the file input', () => {
  const cases = [['iso', 'file'], ['cue', 'file'], ['chd', 'file'], ['archives', 'file'], ['iso', 'http']];
  for (const [form, from] of cases) {
    test(`${form} from ${from}: 670 thumbnails under vard's names in their groups`, async () => {
      const { tab, errors } = await openPage(from);
      assert.equal(await pick(tab, discs[form]), '670 pictures');
      const shown = await thumbnails(tab);
      const names = [...expected.bmp.files.keys()].map((name) => name.replace(/\.BMP$/, ''));
      assert.deepEqual(shown.map((thumbnail) => thumbnail.name), names);
      for (const thumbnail of shown) assert.equal(thumbnail.group, thumbnail.name.slice(0, 5));
      for (const [group, count] of Object.entries(groups)) {
        assert.equal(shown.filter((thumbnail) => thumbnail.group === group).length, count, group);
      }
      assert.deepEqual(errors, []);
      await tab.close();
    });
  }

});

describe('a folder, and files dropped on the page', () => {
  // A disc's folder: its OLM folder and its files in other cases, a file
  // of another name beside them, and an SD.BIN of no disc in a folder
  // before it and in one after it.
  let top;
  before(() => {
    top = join(mkdtempSync(join(work, 'folder-')), 'Disc');
    const names = { 'EVEGRAPH.BIN': 'evegraph.bin', 'FGTGRAPH.BIN': 'FgtGraph.Bin', 'SD.BIN': 'sd.BIN' };
    for (const folder of ['backup', 'olm', 'spare']) {
      mkdirSync(join(top, folder), { recursive: true });
      if (folder !== 'olm') writeFileSync(join(top, folder, 'SD.BIN'), 'not the sheets');
      else for (const file of discs.archives) linkSync(file, join(top, 'olm', names[file.split('/').pop()]));
    }
    writeFileSync(join(top, 'readme.txt'), 'the disc\n');
  });

  test("a folder picked through the folder input opens the archive files in its OLM folder",
       { skip: firefox ? "Firefox's WebDriver BiDi sets no folder on a file input" : false }, async () => {
    const { tab, errors } = await openPage();
    assert.equal(await pick(tab, [top], 'input#disc-folder'), '670 pictures');
    assert.equal((await thumbnails(tab)).length, 670);
    assert.deepEqual(errors, []);
    await tab.close();
  });

  // A drop from a script holds files and no folder (its entries are no
  // file system's): the files are those of the folder, read by a file
  // input of the test's own.
  test('the archive files dropped on the page', async () => {
    const { tab, errors } = await openPage();
    await tab.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'test-files';
      document.body.append(input);
    });
    await (await tab.$('#test-files')).uploadFile(...readdirSync(join(top, 'olm')).map((name) => join(top, 'olm', name)));
    await tab.evaluate(() => {
      const transfer = new DataTransfer();
      for (const file of document.getElementById('test-files').files) transfer.items.add(file);
      document.getElementById('gallery').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                                                                cancelable: true }));
    });
    await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
    assert.equal(await tab.$eval('#status', (element) => element.textContent), '670 pictures');
    assert.deepEqual(errors, []);
    await tab.close();
  });
});

describe('saving, every file the one that vard or vard --png writes', () => {
  let tab;
  let errors;
  before(async () => {
    ({ tab, errors } = await openPage());
    assert.equal(await pick(tab, discs.iso), '670 pictures');
  });
  after(() => tab?.close());
  // vard's files (BMP or PNG) of the pictures named, without extension.
  const filesOf = (png, names) => {
    const files = expected[png ? 'png' : 'bmp'].files;
    return new Map(names.map((name) => `${name}.${png ? 'PNG' : 'BMP'}`).map((name) => [name, files.get(name)]));
  };

  test('the zips of BMP and of PNG hold the files of vard and vard --png', async () => {
    assertSameFiles(await download(tab, 'button#save-zip-bmp'), expected.bmp.files);
    assertSameFiles(await download(tab, 'button#save-zip-png'), expected.png.files);
    assert.deepEqual(errors, []);
  });

  test('a selection made with the filter, the mouse and the keyboard, as a zip of BMP and of PNG', async () => {
    await tab.type('#filter', 'fgtgr_1');
    await tab.click('#select-shown');
    await tab.$eval('#filter', (element) => { element.value = ''; element.dispatchEvent(new Event('input')); });
    await tab.click('[data-select="SDDAT_03"]');
    await tab.click('[data-select="FGTGR_1A"]');
    await tab.focus('[data-select="EVEGR_05"]');
    await tab.keyboard.press(' ');
    const fighters = [...'0123456789ABCDEF'].map((digit) => `FGTGR_1${digit}`).filter((name) => name !== 'FGTGR_1A');
    const chosen = ['EVEGR_05', ...fighters, 'SDDAT_03'];
    assert.equal(await tab.$eval('#selection-count', (element) => element.textContent), `${chosen.length} selected`);
    for (const png of [false, true]) {
      const zipped = await download(tab, `#save-selection-${png ? 'png' : 'bmp'}`, 'selected-pictures.zip');
      assertSameFiles(zipped, filesOf(png, chosen));
      // The run went as far as the last one chosen, and its progress with it.
      assert.deepEqual(await tab.$eval('#progress', (element) => [element.value, element.max]), [567 + 90 + 4, 567 + 90 + 4]);
    }
    await tab.click('#select-none');
    assert.equal(await tab.$eval('#selection-count', (element) => element.textContent), 'none selected');
    assert.equal(await tab.$eval('#save-selection-png', (element) => element.disabled), true);
    assert.deepEqual(errors, []);
  });

  test('one picture from the viewer, as BMP and as PNG', async () => {
    for (const name of ['EVEGR_01', 'SDDAT_0C']) {
      await tab.focus(`[data-picture="${name}"] button`);
      await tab.keyboard.press('Enter');
      await tab.waitForFunction(() => document.getElementById('viewer').open);
      for (const png of [false, true]) {
        const [file, hash] = [...filesOf(png, [name])][0];
        assert.equal(sha256(await downloaded(tab, `#save-picture-${png ? 'png' : 'bmp'}`, file)), hash, file);
      }
      await tab.keyboard.press('Escape');
      await tab.waitForFunction(() => !document.getElementById('viewer').open);
    }
    assert.deepEqual(errors, []);
  });
});

describe('what is no disc, or not all of one', () => {
  test("a disc with a block cut short shows vard's message and the pictures before it", async () => {
    const folder = join(mkdtempSync(join(work, 'cut-')), 'OLM');
    mkdirSync(folder);
    for (const file of discs.archives) copyFileSync(file, join(folder, file.split('/').pop()));
    truncateSync(join(folder, 'FGTGRAPH.BIN'), 1000000);
    const run = runVard(dirname(folder));
    assert.equal(run.status, 1);
    assert.match(run.printed, /^file data error\.\[FGTGR_\w+\.BMP\]$/);
    const { tab } = await openPage();
    assert.equal(await pick(tab, readdirSync(folder).map((name) => join(folder, name))), run.printed);
    const shown = (await thumbnails(tab)).map((thumbnail) => `${thumbnail.name}.BMP`);
    assert.deepEqual(shown, [...run.files.keys()]);
    // The entry where it stopped has a tile without a picture, whose
    // figures are vard --list's: "-" for all that a whole block gives.
    const damaged = run.printed.match(/\[(\w+)\.BMP\]/)[1];
    const line = listed(runVard(dirname(folder), ['--list']).printed).get(damaged);
    assert.deepEqual(line.slice(4), ['-', 'damaged', '-', '-']);
    await tab.waitForSelector(`[data-damaged="${damaged}"]`, { timeout: runTimeout });
    await tab.click(`[data-damaged="${damaged}"] button`);
    assert.deepEqual(await viewerFigures(tab), line.slice(1));
    await tab.close();
  });

  test('a cue sheet without its data file asks for it', async () => {
    const { tab } = await openPage();
    assert.equal(await pick(tab, [discs.cue[0]]), 'the sheet names disc.bin: pick it too');
    assert.equal(await pick(tab, discs.cue), '670 pictures');
    await tab.close();
  });

  test("a file that is no disc shows vard's message with its own name, and the page opens the next disc", async () => {
    const folder = mkdtempSync(join(work, 'nodisc-'));
    const file = join(folder, 'notes.txt');
    writeFileSync(file, 'These are not the pictures of a disc.\n'.repeat(100));
    const run = runVard(file);
    assert.equal(run.status, 1);
    assert.ok(run.printed.includes(file), run.printed);
    const { tab } = await openPage();
    assert.equal(await pick(tab, [file]), run.printed.split(`${folder}/`).join(''));
    assert.equal(await tab.$$eval('[data-picture]', (elements) => elements.length), 0);
    assert.equal(await pick(tab, discs.iso), '670 pictures');
    await tab.close();
  });
});

describe('a fault of the module', () => {
  // The page opened as vard.html#tests lets its tests stop the worker: an
  // abort and an exception that nothing catches in the module's C++, an
  // error thrown by the worker's script.
  test('stops its worker: the page says so, keeps its pictures, and opens the next disc', async () => {
    const { tab, errors } = await openPage('file', '#tests');
    assert.equal(await pick(tab, discs.archives), '670 pictures');
    for (const how of ['abort', 'throw', 'error']) {
      await tab.evaluate((kind) => window.vardTests.fail(kind), how);
      await tab.waitForFunction(() => document.getElementById('status').textContent !== '670 pictures',
                                { timeout: runTimeout });
      assert.equal(await tab.$eval('#status', (element) => element.textContent),
                   'the reader stopped unexpectedly; open the disc again', how);
      assert.equal((await thumbnails(tab)).length, 670, how);
      assert.equal(await tab.$eval('#save-zip-png', (element) => element.disabled), true, how);
      assert.equal(await pick(tab, discs.archives), '670 pictures', how);
    }
    assert.deepEqual(errors, []);
    await tab.close();
    // Opened without it, the page gives its tests no such way.
    const plain = await openPage();
    assert.equal(await plain.tab.evaluate(() => typeof window.vardTests), 'undefined');
    await plain.tab.close();
  });
});

describe('the keyboard, the layout and the colours', () => {
  let tab;
  let errors;
  before(async () => {
    ({ tab, errors } = await openPage());
    assert.equal(await pick(tab, discs.iso), '670 pictures');
  });
  after(() => tab?.close());

  // The element with the focus: its id, the thumbnail it is in, whether the
  // viewer holds it, and whether an outline shows it.
  const focused = () => tab.evaluate(() => {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    return {
      id: element.id,
      picture: element.closest('[data-picture]')?.dataset.picture,
      inViewer: element.closest('#viewer') !== null,
      outlined: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    };
  });

  test('Tab goes through the controls, each with a visible focus, to the first thumbnail; Enter, the arrows and Escape work from there', async () => {
    await tab.evaluate(() => document.activeElement.blur());
    const passed = [];
    let now;
    for (let press = 0; press < 30; press += 1) {
      await tab.keyboard.press('Tab');
      now = await focused();
      if (now.picture) break;
      assert.ok(now.outlined, `the focus on #${now.id} shows`);
      passed.push(now.id);
    }
    for (const id of ['disc-file', 'disc-folder', 'save-zip-bmp', 'save-zip-png', 'filter', 'select-shown']) {
      assert.ok(passed.includes(id), `#${id} is reached by Tab (${passed})`);
    }
    assert.equal(now.picture, 'EVEGR_00');
    assert.ok(now.outlined);
    await tab.keyboard.press('Enter');
    await tab.waitForFunction(() => document.getElementById('viewer').open);
    await tab.keyboard.press('Tab');
    assert.ok((await focused()).inViewer, 'the focus stays in the viewer');
    await tab.keyboard.press('ArrowRight');
    assert.equal(await tab.$eval('#viewer-name', (element) => element.textContent), 'EVEGR_01.BMP');
    await tab.keyboard.press('Escape');
    await tab.waitForFunction(() => document.activeElement.closest('[data-picture]')?.dataset.picture === 'EVEGR_01',
                              { timeout: 5000 }).catch(() => {});
    assert.equal((await focused()).picture, 'EVEGR_01');
    // Its box is the next stop; Space selects the picture.
    await tab.keyboard.press('Tab');
    assert.equal(await tab.evaluate(() => document.activeElement.dataset.select), 'EVEGR_01');
    await tab.keyboard.press(' ');
    assert.equal(await tab.$eval('#selection-count', (element) => element.textContent), '1 selected');
    await tab.click('#select-none');
    assert.deepEqual(errors, []);
  });

  test('the page scrolls no wider than the window, at 1280 x 720 and at a phone\'s 360 px, the viewer open or not', async () => {
    for (const [width, height] of [[1280, 720], [360, 640]]) {
      await tab.setViewport({ width, height });
      for (const open of [false, true]) {
        if (open) {
          await tab.click('[data-picture="SDDAT_00"] button');
          await tab.waitForFunction(() => document.getElementById('viewer').open);
        }
        const scrolled = await tab.evaluate(() => [document.documentElement.scrollWidth,
                                                   document.getElementById('viewer').scrollWidth]);
        assert.ok(scrolled[0] <= width, `${width} px, the viewer ${open ? 'open' : 'closed'}: ${scrolled[0]} px wide`);
        if (open) {
          assert.ok(scrolled[1] <= width, `${width} px: the viewer is ${scrolled[1]} px wide`);
          await tab.keyboard.press('Escape');
          await tab.waitForFunction(() => !document.getElementById('viewer').open);
        }
      }
    }
  });

  test('light or dark as the system is', { skip: firefox ? 'puppeteer emulates media features only through CDP' : false },
       async () => {
    // The background's lightness, from 0 to 255.
    const lightness = () => tab.evaluate(() => {
      const [red, green, blue] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
      return (red + green + blue) / 3;
    });
    for (const [scheme, light] of [['light', true], ['dark', false]]) {
      await tab.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      assert.equal(await lightness() > 128, light, scheme);
    }
    await tab.emulateMediaFeatures([]);
  });
});

// The colour table of a BMP file as vard writes it, read field by field:
// each entry's red, green and blue as CSS gives a computed colour.
function bmpColours(bytes) {
  const infoBytes = bytes.readUInt32LE(14);
  const used = bytes.readUInt32LE(46) || 1 << bytes.readUInt16LE(28);
  const colours = [];
  for (let index = 0; index < used; index += 1) {
    const at = 14 + infoBytes + 4 * index;
    colours.push(`rgb(${bytes[at + 2]}, ${bytes[at + 1]}, ${bytes[at]})`);
  }
  return colours;
}

// The figures that the viewer shows, field by field after the name, once
// they have come.
async function viewerFigures(tab) {
  await tab.waitForFunction(() => document.querySelector('#viewer-figures dd'), { timeout: runTimeout });
  return tab.$$eval('#viewer-figures dd', (elements) => elements.map((element) => element.textContent));
}

describe('finding and looking at one picture', () => {
  // The names of the thumbnails that the browser lays out (a hidden one,
  // or one in a hidden group, has no box).
  const shownNames = (tab) => tab.$$eval('[data-picture]', (elements) =>
    elements.filter((element) => element.getClientRects().length > 0).map((element) => element.dataset.picture));

  test('the filter shows only the thumbnails whose names hold its text, in any case', async () => {
    const { tab, errors } = await openPage();
    assert.equal(await pick(tab, discs.iso), '670 pictures');
    const names = [...expected.bmp.files.keys()].map((name) => name.replace(/\.BMP$/, ''));
    for (const text of ['fgtgr_1', 'Dat', 'nothing']) {
      await tab.$eval('#filter', (element) => { element.value = ''; });
      await tab.type('#filter', text);
      const wanted = names.filter((name) => name.toLowerCase().includes(text.toLowerCase()));
      assert.ok(wanted.length < 670, text);
      assert.deepEqual(await shownNames(tab), wanted, text);
      assert.equal(await tab.$eval('#filter-count', (element) => element.textContent), `${wanted.length} of 670 shown`);
    }
    await tab.$eval('#filter', (element) => { element.value = ''; element.dispatchEvent(new Event('input')); });
    assert.deepEqual(await shownNames(tab), names);
    assert.deepEqual(errors, []);
    await tab.close();
  });

  test("a picture opened shows its BMP's colours; the arrows move and Escape gives the focus back", async () => {
    const { tab, errors } = await openPage();
    assert.equal(await pick(tab, discs.iso), '670 pictures');
    const names = [...expected.bmp.files.keys()];
    // The first picture of each colour count, and the one after it.
    const counts = new Map();
    names.forEach((name, index) => {
      const colours = bmpColours(readFileSync(join(expected.bmp.out, name)));
      if (!counts.has(colours.length) && index + 1 < names.length) counts.set(colours.length, index);
    });
    assert.deepEqual([...counts.keys()].sort((a, b) => a - b), [16, 256]);
    for (const index of counts.values()) {
      const [name, next] = [names[index], names[index + 1]];
      const bytes = readFileSync(join(expected.bmp.out, name));
      await tab.focus(`[data-picture="${name.replace(/\.BMP$/, '')}"] button`);
      await tab.keyboard.press('Enter');
      await tab.waitForFunction(() => document.getElementById('viewer').open);
      assert.equal(await tab.$eval('#viewer-name', (element) => element.textContent), name);
      assert.deepEqual(await viewerFigures(tab), expected.list.get(name.replace(/\.BMP$/, '')).slice(1), name);
      const swatches = await tab.$$eval('#swatches [data-index]', (elements) =>
        elements.map((element) => getComputedStyle(element).backgroundColor));
      assert.deepEqual(swatches, bmpColours(bytes), name);
      const width = bytes.readInt32LE(18);
      const height = Math.abs(bytes.readInt32LE(22));
      assert.match(await tab.$eval('#viewer-size', (element) => element.textContent), new RegExp(`^${width} × ${height} `));
      await tab.click('#viewer [data-zoom="4"]');
      // The image is decoded after its source is set: its size is read once
      // it has one (or after 5 s, when the check below says what it is).
      await tab.waitForFunction((w, h) => {
        const image = document.getElementById('viewer-image');
        return image.complete && image.clientWidth === 4 * w && image.clientHeight === 4 * h;
      }, { timeout: 5000 }, width, height).catch(() => {});
      assert.deepEqual(await tab.$eval('#viewer-image', (element) =>
        [element.clientWidth, element.clientHeight, getComputedStyle(element).imageRendering]),
                       [4 * width, 4 * height, 'pixelated']);
      // A swatch's index and colour are told when it has the focus.
      await tab.focus('#swatches [data-index="5"]');
      const [red, green, blue] = bmpColours(bytes)[5].match(/\d+/g).map(Number);
      const hex = [red, green, blue].map((value) => value.toString(16).padStart(2, '0')).join('');
      assert.equal(await tab.$eval('#swatch-shown', (element) => element.textContent), `colour 5: #${hex}`);
      await tab.keyboard.press('ArrowRight');
      assert.equal(await tab.$eval('#viewer-name', (element) => element.textContent), next);
      assert.deepEqual(await viewerFigures(tab), expected.list.get(next.replace(/\.BMP$/, '')).slice(1), next);
      await tab.keyboard.press('ArrowLeft');
      assert.equal(await tab.$eval('#viewer-name', (element) => element.textContent), name);
      await tab.keyboard.press('ArrowRight');
      await tab.keyboard.press('Escape');
      await tab.waitForFunction(() => !document.getElementById('viewer').open);
      // The focus moves when the dialog's close has been handled.
      await tab.waitForFunction((wanted) => document.activeElement.closest('[data-picture]')?.dataset.picture === wanted,
                                { timeout: 5000 }, next.replace(/\.BMP$/, '')).catch(() => {});
      assert.equal(await tab.evaluate(() => document.activeElement.closest('[data-picture]')?.dataset.picture),
                   next.replace(/\.BMP$/, ''));
    }
    assert.deepEqual(errors, []);
    await tab.close();
  });
});
