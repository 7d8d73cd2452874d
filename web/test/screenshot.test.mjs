// The page's screenshots (scripts/screenshots.mjs, which
// scripts/screenshots.sh runs to make docs/gallery.png and
// docs/before-after.png): made again here in headless Chromium, each must
// be 1280 x 720 and show pictures, not a blank or flat page; and the
// committed files must be whole PNG files of that size that show something
// too. The PNG files are read here by the format's
// rules (chunks and their CRC-32, IHDR, the inflated IDAT rows unfiltered).
//
// The environment is the page's tests' (scripts/test.sh web sets it):
// VARD_PAGE, VARD_MKDISC, VARD_BIN, VARD_CHROMIUM; the screenshots are
// Chromium's, so with VARD_FIREFOX set only the committed files are
// checked.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32, inflateSync } from 'node:zlib';
import { beforeAfter, gallery, height, width } from '../../scripts/screenshots.mjs';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const firefox = process.env.VARD_FIREFOX || '';

const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
// Samples a pixel by colour type: grey, -, RGB, palette index, grey and alpha, RGBA.
const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// A PNG file's width, height and colour of each pixel (one number a pixel,
// its samples together, a palette index as its palette's colour). It takes
// what Chromium and optipng write: 8 bits a sample, or 1, 2 or 4 for grey
// and palette, not interlaced; anything else, or a damaged file, throws.
function readPng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(signature), 'no PNG signature');
  let header;
  let palette;
  const data = [];
  let at = 8;
  let ended = false;
  while (!ended) {
    assert.ok(at + 12 <= bytes.length, 'the file ends inside a chunk');
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    assert.ok(at + 12 + length <= bytes.length, `chunk ${type} runs past the end`);
    const body = bytes.subarray(at + 8, at + 8 + length);
    assert.equal(bytes.readUInt32BE(at + 8 + length), crc32(bytes.subarray(at + 4, at + 8 + length)),
                 `the CRC-32 of chunk ${type}`);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9],
                 interlace: body[12] };
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      ended = true;
    }
    at += 12 + length;
  }
  assert.ok(header, 'no IHDR');
  assert.equal(at, bytes.length, 'bytes after IEND');
  const samples = channels[header.colour];
  assert.ok(samples, `colour type ${header.colour}`);
  assert.ok(header.depth === 8 || (samples === 1 && [1, 2, 4].includes(header.depth)), `bit depth ${header.depth}`);
  assert.equal(header.interlace, 0, 'interlaced');
  if (header.colour === 3) assert.ok(palette, 'a palette picture with no PLTE');

  const rowBytes = Math.ceil((header.width * samples * header.depth) / 8);
  const step = Math.max(1, (samples * header.depth) / 8);  // the filters' distance to the pixel on the left
  const raw = inflateSync(Buffer.concat(data));
  assert.equal(raw.length, header.height * (rowBytes + 1), 'the inflated rows');
  const pixels = new Uint32Array(header.width * header.height);
  let above = new Uint8Array(rowBytes);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (rowBytes + 1)];
    const row = new Uint8Array(raw.subarray(y * (rowBytes + 1) + 1, (y + 1) * (rowBytes + 1)));
    for (let i = 0; i < rowBytes; i++) {
      const left = i >= step ? row[i - step] : 0;
      const up = above[i];
      const corner = i >= step ? above[i - step] : 0;
      let predicted;
      if (filter === 0) predicted = 0;
      else if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      } else assert.fail(`row ${y} has filter ${filter}`);
      row[i] = (row[i] + predicted) & 0xff;
    }
    for (let x = 0; x < header.width; x++) {
      let value = 0;
      if (header.depth === 8) {
        for (let s = 0; s < samples; s++) value = value * 256 + row[x * samples + s];
      } else {
        const bit = x * header.depth;
        value = (row[bit >> 3] >> (8 - header.depth - (bit & 7))) & ((1 << header.depth) - 1);
      }
      if (header.colour === 3) {
        assert.ok(value * 3 + 3 <= palette.length, `index ${value} past the palette`);
        value = palette.readUIntBE(value * 3, 3);
      }
      pixels[y * header.width + x] = value;
    }
    above = row;
  }
  return { width: header.width, height: header.height, pixels };
}

// How many colours the pixels of a box of the picture have.
function colours(picture, box = { x: 0, y: 0, width: picture.width, height: picture.height }) {
  const seen = new Set();
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) seen.add(picture.pixels[y * picture.width + x]);
  }
  return seen.size;
}

// At 1280 x 720 the bottom quarter of the page is the gallery's rows of
// thumbnails: a page with no picture shows one flat colour there, the drawn
// sample disc's thumbnails some hundreds.
const band = { x: 0, y: 540, width: 1280, height: 180 };
const fewestInBand = 200;

let work;
before(() => { work = mkdtempSync(join(tmpdir(), 'vard-screenshot-test-')); });
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

test('the screenshot of the gallery is 1280 x 720 and shows the thumbnails', { skip: firefox ? 'the screenshot is Chromium\'s' : false },
     async () => {
  const out = join(work, 'gallery.png');
  const thumbnails = await gallery({ out });
  const picture = readPng(readFileSync(out));
  assert.deepEqual([picture.width, picture.height], [width, height]);
  assert.ok(colours(picture, band) >= fewestInBand, `${colours(picture, band)} colours in the gallery's rows`);
  // At 1280 pixels the gallery's first row of seven shows whole, under vard's
  // first names; in each its picture, not a flat box.
  assert.ok(thumbnails.length >= 7, `${thumbnails.length} thumbnails in view`);
  assert.deepEqual(thumbnails.slice(0, 7).map((thumbnail) => thumbnail.name),
                   ['EVEGR_00', 'EVEGR_01', 'EVEGR_02', 'EVEGR_03', 'EVEGR_04', 'EVEGR_05', 'EVEGR_06']);
  for (const thumbnail of thumbnails) {
    assert.ok(colours(picture, thumbnail) >= 16, `${thumbnail.name}: ${colours(picture, thumbnail)} colours`);
  }
});

// The before-and-after view: the three views of EVEGR_1A whole in view,
// the disc's picture and the edited one drawn (the drawn disc's pictures
// have some hundreds of colours), the pixels that differ marked.
test('the screenshot of the view before and after an edit is 1280 x 720 and shows the three views',
     { skip: firefox ? 'the screenshot is Chromium\'s' : false }, async () => {
  const out = join(work, 'before-after.png');
  const views = await beforeAfter({ out });
  const picture = readPng(readFileSync(out));
  assert.deepEqual([picture.width, picture.height], [width, height]);
  assert.deepEqual(views.map((view) => view.name), ['before', 'after', 'difference']);
  for (const view of views) {
    assert.ok(colours(picture, view) >= (view.name === 'difference' ? 3 : 16), `${view.name}: ${colours(picture, view)} colours`);
  }
});

test('docs/gallery.png and docs/before-after.png are whole PNG files of 1280 x 720 that show pictures', () => {
  const shot = readPng(readFileSync(join(top, 'docs/gallery.png')));
  assert.deepEqual([shot.width, shot.height], [width, height]);
  assert.ok(colours(shot, band) >= fewestInBand, `${colours(shot, band)} colours in the gallery's rows`);
  const views = readPng(readFileSync(join(top, 'docs/before-after.png')));
  assert.deepEqual([views.width, views.height], [width, height]);
  assert.ok(colours(views) >= fewestInBand, `${colours(views)} colours in the view before and after`);
});
