// The page's patched images in a headless browser, driven through its
// contract: the disc goes through input#disc-file, the edits through
// input#edit-files, a patch through input#patch-file (input#undo for its
// undo data), #status holds vardpatch's refusal, and button#download-image
// downloads the patched image. Every expectation is what the native
// programs write from the same files: vardpack --image's image (for a cue
// sheet its data file, the sheet and the sheet's other file, which the
// page zips), a CHD that chdman verifies, and vardpatch's image and words.
//
// The environment names what the test runs (scripts/test.sh web sets it):
//   VARD_PAGE     build/web/vard.html
//   VARD_BIN      the native vard
//   VARD_PACK     the native vardpack
//   VARD_PATCH    the native vardpatch
//   VARD_MKDISC   mkdisc, which makes the sample disc
//   VARD_CHROMIUM the browser (default /usr/bin/chromium)
//   VARD_FIREFOX  with it set, Firefox at that path instead
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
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
const vardpack = resolve(process.env.VARD_PACK || join(top, 'build/default/vardpack/vardpack'));
const vardpatch = resolve(process.env.VARD_PATCH || join(top, 'build/default/vardpatch/vardpatch'));
const mkdisc = resolve(process.env.VARD_MKDISC || join(top, 'build/default/mkdisc/mkdisc'));
const chromium = process.env.VARD_CHROMIUM || '/usr/bin/chromium';
const firefox = process.env.VARD_FIREFOX || '';
const runTimeout = 60000;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let work;
let browser;
let downloads;
let server;
let edits;
// The sample disc's forms, as the page is given them: the ISO image, a cue
// sheet of two files (the raw image and a track of its own) and a CHD.
const discs = {};

// A native program run in the work folder: its status and its lines.
function run(program, args) {
  const result = spawnSync(program, args, { cwd: work });
  const lines = (text) => text.toString().split('\n').filter((line) => line !== '');
  return { status: result.status, out: lines(result.stdout), err: lines(result.stderr) };
}

function succeeds(program, args) {
  const result = run(program, args);
  assert.equal(result.status, 0, result.err.join('\n'));
  return result;
}

const bytesOf = (name) => readFileSync(join(work, name));

before(() => {
  work = mkdtempSync(join(tmpdir(), 'vard-image-'));
  execFileSync(mkdisc, [join(work, 'disc')], { stdio: 'ignore' });
  execFileSync('xorriso', ['-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1', '-o',
                           join(work, 'disc.iso'), join(work, 'disc')], { stdio: 'ignore' });
  execFileSync('python3', [join(top, 'tests/support/raw_image.py'), join(work, 'disc.iso'), join(work, 'disc.bin'),
                           'mode1-2352'], { stdio: 'ignore' });
  execFileSync('chdman', ['createcd', '-i', join(work, 'disc.iso'), '-o', join(work, 'disc.chd')], { stdio: 'ignore' });
  // The sheet's second file: ten sectors of an audio track.
  writeFileSync(join(work, 'track02.bin'), Buffer.alloc(10 * 2352, 0x5a));
  writeFileSync(join(work, 'two.cue'), 'FILE "disc.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n' +
                                       'FILE "track02.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n');
  discs.iso = ['disc.iso'];
  discs.cue = ['two.cue', 'disc.bin', 'track02.bin'];
  discs.chd = ['disc.chd'];
  mkdirSync(join(work, 'pictures'));
  execFileSync(vard, ['Q'], { cwd: join(work, 'pictures'), env: { ...process.env, VARD_DRIVE_Q: join(work, 'disc') },
                              stdio: 'ignore' });
  execFileSync('/usr/bin/python3', [join(here, 'make_edits.py'), join(work, 'pictures'), join(work, 'sets')]);
  edits = readdirSync(join(work, 'sets/edits')).sort().map((name) => join(work, 'sets/edits', name));
  // vardpack's images (beside the discs, so that the new sheet names the
  // track as the page's zip holds it) and its three patches of each image.
  for (const form of ['iso', 'cue', 'chd']) {
    const disc = discs[form][0];
    succeeds(vardpack, [disc, 'sets/edits', '--image', patchedName(disc)]);
  }
  for (const [form, disc] of [['iso', 'disc.iso'], ['cue', 'two.cue']]) {
    mkdirSync(join(work, `patches-${form}`));
    for (const format of ['xdelta', 'ppf', 'bps']) succeeds(vardpack, [disc, 'sets/edits', '--patch', `patches-${form}/disc.${format}`]);
  }
});

before(async () => {
  server = createServer((request, response) => {
    if (request.url !== '/vard.html') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(readFileSync(page));
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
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
  if (server) server.close();
  if (browser) await browser.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// disc.iso gives "disc (patched).iso", as the page names the new image.
function patchedName(name) {
  const dot = name.lastIndexOf('.');
  return `${name.slice(0, dot)} (patched)${name.slice(dot)}`;
}

// A new tab on the page, from file:// or from the server.
async function newTab(from = 'file') {
  const tab = await browser.newPage();
  if (!firefox) {
    const session = await tab.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  const errors = [];
  tab.on('pageerror', (error) => errors.push(error.message));
  await tab.goto(from === 'file' ? pathToFileURL(page).href : `http://127.0.0.1:${server.address().port}/vard.html`);
  return { tab, errors };
}

const statusOf = (tab) => tab.$eval('#status', (element) => element.textContent);

// Picks `files` (names in the work folder) as the disc and waits for the
// page's run of it.
async function openDisc(tab, files) {
  await (await tab.$('input#disc-file')).uploadFile(...files.map((name) => join(work, name)));
  await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
  assert.equal(await statusOf(tab), '670 pictures');
}

// Does `action` and waits for the panel of `selector` to count one more
// run ended; gives back its state.
async function settled(tab, selector, action) {
  const ended = await tab.$eval(selector, (panel) => Number(panel.dataset.ended || 0));
  await action();
  await tab.waitForFunction((chosen, before) => Number(document.querySelector(chosen).dataset.ended || 0) > before,
                            { timeout: runTimeout }, selector, ended);
  return tab.$eval(selector, (panel) => panel.dataset.state);
}

// Picks a patch and waits for its apply; once applied, for the page's run
// of the patched disc.
async function applyPatch(tab, file) {
  const state = await settled(tab, '#patching', async () => (await tab.$('input#patch-file')).uploadFile(join(work, file)));
  if (state === 'applied') {
    await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
    assert.equal(await statusOf(tab), '670 pictures');
  }
  return state;
}

// Drops the file `name` on the gallery, as a script can: a drop of files
// read by a file input of the test's own.
async function drop(tab, name) {
  await tab.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'test-drop';
    document.body.append(input);
  });
  await (await tab.$('#test-drop')).uploadFile(join(work, name));
  await tab.evaluate(() => {
    const input = document.getElementById('test-drop');
    const transfer = new DataTransfer();
    transfer.items.add(input.files[0]);
    input.remove();
    document.getElementById('gallery').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                                                              cancelable: true }));
  });
}

// Waits for the file `name` that the page downloads, whole.
async function downloaded(name) {
  const file = join(downloads, name);
  // Chromium writes the file under another name until it is whole; Firefox
  // puts an empty one in its place at once and writes into NAME.part.
  const whole = () => existsSync(file) && !existsSync(`${file}.part`) && statSync(file).size > 0;
  const deadline = Date.now() + runTimeout;
  while (!whole()) {
    assert.ok(Date.now() < deadline, `no ${name}`);
    await new Promise((done) => setTimeout(done, 100));
  }
  return readFileSync(file);
}

// Clicks button#download-image once it may be clicked, and gives back the
// file `name` that it downloads.
async function downloadImage(tab, name) {
  rmSync(join(downloads, name), { force: true });
  await tab.waitForFunction(() => !document.getElementById('download-image').disabled, { timeout: runTimeout });
  await tab.click('button#download-image');
  return downloaded(name);
}

// The files in a zip: `unzip -t` must pass it whole, and each entry's bytes.
function unzipped(bytes, name) {
  const path = join(work, `check-${name}`);
  writeFileSync(path, bytes);
  execFileSync('unzip', ['-tq', path], { stdio: 'ignore' });
  return unzipSync(new Uint8Array(bytes));
}

function assertZipHolds(bytes, name, expected) {
  const entries = unzipped(bytes, name);
  assert.deepEqual(Object.keys(entries), Object.keys(expected), name);
  for (const [entry, want] of Object.entries(expected)) assert.equal(sha256(entries[entry]), sha256(want), `${name}: ${entry}`);
}

// What vardpack --image wrote for the cue sheet, which the zip must hold:
// the new data file, the new sheet and the sheet's other file.
const sheetImage = (data) => ({ 'two (patched).bin': data, 'two (patched).cue': bytesOf('two (patched).cue'),
                                'track02.bin': bytesOf('track02.bin') });

describe('the patched image of the edits', () => {
  test("the ISO and the cue sheet's zip are vardpack --image's", async () => {
    const { tab, errors } = await newTab();
    for (const [form, name] of [['iso', 'disc (patched).iso'], ['cue', 'two (patched).zip']]) {
      await openDisc(tab, discs[form]);
      assert.equal(await tab.$eval('#download-image', (button) => button.disabled), true, form);
      const state = await settled(tab, '#edits', async () => (await tab.$('input#edit-files')).uploadFile(...edits));
      assert.equal(state, 'accepted', form);
      const bytes = await downloadImage(tab, name);
      if (form === 'iso') assert.equal(sha256(bytes), sha256(bytesOf('disc (patched).iso')));
      else assertZipHolds(bytes, name, sheetImage(bytesOf('two (patched).bin')));
    }
    assert.deepEqual(errors, []);
    await tab.close();
  });

  // Chromium streams it into the file that showSaveFilePicker gives, here
  // one of the origin's private file system (the page served from
  // 127.0.0.1, where it has one), which the test then downloads; Firefox,
  // which has no picker, makes it in memory.
  test("the CHD passes chdman verify and is vardpack --image's", async () => {
    const { tab, errors } = await newTab(firefox ? 'file' : 'server');
    const name = 'disc (patched).chd';
    await openDisc(tab, discs.chd);
    assert.equal(await settled(tab, '#edits', async () => (await tab.$('input#edit-files')).uploadFile(...edits)), 'accepted');
    let bytes;
    if (firefox) {
      assert.equal(await tab.evaluate(() => 'showSaveFilePicker' in window), false);
      bytes = await downloadImage(tab, name);
    } else {
      await tab.evaluate(() => {
        window.showSaveFilePicker = async (options) =>
          (await navigator.storage.getDirectory()).getFileHandle(options.suggestedName, { create: true });
      });
      rmSync(join(downloads, name), { force: true });
      await tab.click('button#download-image');
      await tab.waitForFunction((written) => document.getElementById('image-line').textContent === written,
                                { timeout: runTimeout }, `${name} written`);
      await tab.evaluate(async (chosen) => {
        const file = await (await (await navigator.storage.getDirectory()).getFileHandle(chosen)).getFile();
        const link = document.createElement('a');
        link.href = URL.createObjectURL(file);
        link.download = chosen;
        link.click();
      }, name);
      bytes = await downloaded(name);
    }
    const path = join(work, 'page.chd');
    writeFileSync(path, bytes);
    const verified = spawnSync('chdman', ['verify', '-i', path]);
    assert.equal(verified.status, 0, verified.stderr.toString());
    assert.equal(sha256(bytes), sha256(bytesOf('disc (patched).chd')));
    assert.deepEqual(errors, []);
    await tab.close();
  });
});

describe('a patch applied in the page', () => {
  // vardpatch's refusal as #status holds it: without the prefix, the paths
  // from the files' names on.
  const inPage = (lines, folders) => lines.map((line) => folders.reduce((text, folder) => text.split(folder).join(''),
                                                                         line.replace(/^vardpatch: /, ''))).join('\n');

  // Each of vardpack's three patches of the ISO, applied to it, gives
  // vardpatch's image and the patched disc's pictures; given again to the
  // patched image it is refused in vardpatch's words; PPF's undo data,
  // asked for then, take the image back.
  test("the ISO: each format gives vardpatch's image, a patched image is refused, --undo takes it back", async () => {
    const { tab, errors } = await newTab();
    const newImage = 'disc (patched).iso';
    mkdirSync(join(work, 'native-iso'));
    for (const format of ['xdelta', 'bps', 'ppf']) {
      const patch = `patches-iso/disc.${format}`;
      await openDisc(tab, discs.iso);
      assert.equal(await applyPatch(tab, patch), 'applied', format);
      succeeds(vardpatch, [patch, 'disc.iso', `native-iso/${newImage}`]);
      const expected = bytesOf(`native-iso/${newImage}`);
      assert.equal(sha256(await downloadImage(tab, newImage)), sha256(expected), format);
      if (format === 'xdelta') {
        // The patched disc's pictures: EVEGR_1A is the edit, as vard takes
        // it from vardpatch's image.
        const shown = await tab.evaluate(() => Array.from(window.vardPage.pictureBmp('EVEGR_1A')));
        mkdirSync(join(work, 'vard-iso'));
        execFileSync(vard, ['--only', 'EVEGR_1A', 'Q'], { cwd: join(work, 'vard-iso'), stdio: 'ignore',
                                                           env: { ...process.env, VARD_DRIVE_Q: join(work, 'native-iso', newImage) } });
        assert.equal(sha256(Buffer.from(shown)), sha256(readFileSync(join(work, 'vard-iso/EVEGR_1A.BMP'))));
      }
      // The patch given again applies to the patched image open now.
      assert.equal(await applyPatch(tab, patch), 'refused', format);
      const refusal = run(vardpatch, [patch, `native-iso/${newImage}`, `native-iso/${patchedName(newImage)}`]);
      assert.equal(refusal.status, 1, format);
      assert.equal(await statusOf(tab), inPage(refusal.err, ['native-iso/', 'patches-iso/']), format);
    }
    // The box ticked applies the last patch, PPF's, again with its undo
    // data: the image is the ISO again, named after the image it was made
    // of.
    assert.equal(await settled(tab, '#patching', () => tab.click('input#undo')), 'applied');
    await tab.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: runTimeout });
    assert.equal(await statusOf(tab), '670 pictures');
    succeeds(vardpatch, ['--undo', 'patches-iso/disc.ppf', `native-iso/${newImage}`, 'native-iso/undone.iso']);
    assert.equal(sha256(bytesOf('native-iso/undone.iso')), sha256(bytesOf('disc.iso')));
    assert.equal(sha256(await downloadImage(tab, patchedName(newImage))), sha256(bytesOf('disc.iso')));
    assert.deepEqual(errors, []);
    await tab.close();
  });

  // The ISO's patches given to the raw image are refused in vardpatch's
  // words; its own PPF then gives vardpatch's data file, in a zip with
  // the new sheet as vardpack writes it and the sheet's other file.
  test("the cue sheet: another image's patches are refused, its own gives vardpatch's data file with the sheet", async () => {
    const { tab, errors } = await newTab();
    await openDisc(tab, discs.cue);
    // A patch dropped on the page is told by its first bytes, whatever its
    // name: the first one is dropped, under a name of no patch.
    copyFileSync(join(work, 'patches-iso/disc.xdelta'), join(work, 'mod.dat'));
    assert.equal(await settled(tab, '#patching', () => drop(tab, 'mod.dat')), 'refused');
    for (const format of ['xdelta', 'bps', 'ppf']) {
      if (format !== 'xdelta') assert.equal(await applyPatch(tab, `patches-iso/disc.${format}`), 'refused', format);
      const refusal = run(vardpatch, [`patches-iso/disc.${format}`, 'disc.bin', 'two (patched).bin']);
      assert.equal(refusal.status, 1, format);
      assert.equal(await statusOf(tab), inPage(refusal.err, ['patches-iso/']), format);
    }
    assert.equal(await applyPatch(tab, 'patches-cue/disc.ppf'), 'applied');
    mkdirSync(join(work, 'native-cue'));
    succeeds(vardpatch, ['patches-cue/disc.ppf', 'disc.bin', 'native-cue/two (patched).bin']);
    assertZipHolds(await downloadImage(tab, 'two (patched).zip'), 'two (patched).zip',
                   sheetImage(bytesOf('native-cue/two (patched).bin')));
    assert.deepEqual(errors, []);
    await tab.close();
  });
});
