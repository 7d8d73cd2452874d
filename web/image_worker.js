// The worker's side of the patched image, after web/worker.js and
// web/pack_worker.js (a third --post-js: FS, MEMFS, WORKERFS, ccall and
// the disc mounted at /disc are in scope). It gives the page a patched
// image as a Blob that takes little memory: the slices of the picked file
// that stay as they are, between the bytes that change.
//
// The files of a patched image are written into folders of their own:
//   an output folder (pageOutputFolder), whose new files keep, in pieces
//       of pageHeldBytes, only the bytes that differ from those of a base
//       file (the picked image) at the same offset; what vardpatch writes
//       goes there, and the Blob of a file is the base's slices between
//       the pieces held. With no base a file holds each piece that is not
//       all zeros: a CHD made in memory;
//   or a streamed folder (pageStreamFolder), whose files' writes go to the
//       page as they come, {imageWrite: {position, bytes}}, for the page to
//       write into the file that the user chose (the File System Access
//       API): a CHD that is never whole in memory.
// The requests it takes:
//   {applyPatch: {patch: {name, bytes}, image, newName, undo}}
//       vardpatch run as `vardpatch [--undo] PATCH IMAGE NEW`, the patch
//       written as /patch/NAME, IMAGE a path under /disc, NEW
//       /patched/NEWNAME over IMAGE; answered {applied: {status, report,
//       errors, blob, held}}: vardpatch's status, report and
//       messages, the new file's Blob if it was written and the bytes
//       that the worker holds of it;
//   {zipFiles: {id, files: [{name, blob}]}}  a zip that stores the files
//       as they are, each entry's CRC-32 from one read of its bytes;
//       answered {packed: {id, status, errors, blob}}.
// And for web/pack_worker.js: pagePackImage, the plan of a patched image
// that vardpack hands over, made into the new files' Blobs.
var pageHeldBytes = 1 << 16;
// Emscripten's errno values, as its library has them.
var pageEinval = 28;
var pageEio = 29;

// Reads bytes [position, position + length) of the base, a node of the
// picked files (WORKERFS, read through its windows), into `into` from
// `offset`; what lies past the base's end (or all of it with no base) is
// zeros.
function pageBaseRead(base, into, offset, position, length) {
  var count = 0;
  if (base && position < base.size) {
    count = WORKERFS.stream_ops.read({node: base}, into, offset, Math.min(length, base.size - position), position);
  }
  into.fill(0, offset + count, offset + length);
}

// The bytes of a piece of a write, as the base has them at its place.
function pageSameAsBase(held, bytes, position) {
  var scratch = held.scratch;
  pageBaseRead(held.base, scratch, 0, position, bytes.length);
  for (var i = 0; i < bytes.length; i += 1) {
    if (bytes[i] !== scratch[i]) return false;
  }
  return true;
}

// A file of an output folder: its size is MEMFS's usedBytes (which its
// getattr and llseek read); held.pieces are the pieces whose bytes
// differ from the base's, by number. Every byte of [0, usedBytes) outside
// them is the base's: writes go on from the end, those past it with zeros
// first, and the file is cut only to nothing (a new file opened for
// writing), so it has no byte that was never written.
var pageHeldNodeOps = {
  getattr: function (node) { return MEMFS.node_ops.getattr(node); },
  setattr: function (node, attr) {
    if (attr.size !== undefined && attr.size !== node.usedBytes) {
      if (attr.size !== 0) throw new FS.ErrnoError(pageEinval);
      node.held.pieces = new Map();
      node.usedBytes = 0;
    }
    if (attr.mode !== undefined) node.mode = attr.mode;
    if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
  },
};

var pageHeldStreamOps = {
  llseek: function (stream, offset, whence) { return MEMFS.stream_ops.llseek(stream, offset, whence); },
  read: function (stream, buffer, offset, length, position) {
    var node = stream.node;
    var held = node.held;
    if (position >= node.usedBytes) return 0;
    var into = new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.length);
    var end = Math.min(position + length, node.usedBytes);
    for (var at = position; at < end;) {
      var start = at - at % pageHeldBytes;
      var stop = Math.min(end, start + pageHeldBytes);
      var piece = held.pieces.get(start / pageHeldBytes);
      if (piece) into.set(piece.subarray(at - start, stop - start), offset + at - position);
      else pageBaseRead(held.base, into, offset + at - position, at, stop - at);
      at = stop;
    }
    return end - position;
  },
  write: function (stream, buffer, offset, length, position) {
    var node = stream.node;
    var held = node.held;
    if (position > node.usedBytes) {
      var gap = position - node.usedBytes;
      pageHeldStreamOps.write(stream, new Uint8Array(Math.min(gap, pageHeldBytes)), 0, Math.min(gap, pageHeldBytes),
                              node.usedBytes);
      return pageHeldStreamOps.write(stream, buffer, offset, length, position);
    }
    var bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
    var end = position + length;
    for (var at = position; at < end;) {
      var start = at - at % pageHeldBytes;
      var stop = Math.min(end, start + pageHeldBytes);
      var part = bytes.subarray(at - position, stop - position);
      var number = start / pageHeldBytes;
      var piece = held.pieces.get(number);
      if (!piece && !pageSameAsBase(held, part, at)) {
        piece = new Uint8Array(pageHeldBytes);
        pageBaseRead(held.base, piece, 0, start, pageHeldBytes);
        held.pieces.set(number, piece);
      }
      if (piece) piece.set(part, at - start);
      at = stop;
    }
    node.usedBytes = Math.max(node.usedBytes, end);
    node.timestamp = Date.now();
    return length;
  },
};

// A file of a streamed folder: each write goes to the page, joined with
// the writes before it while they follow each other, in pieces of at most
// a MiB; nothing reads it back.
var pageStreamBytes = 1 << 20;
var pageStreamed = null;  // the write not yet sent: {position, parts, count}

function pageStreamFlush() {
  if (!pageStreamed) return;
  var bytes = new Uint8Array(pageStreamed.count);
  var at = 0;
  pageStreamed.parts.forEach(function (part) { bytes.set(part, at); at += part.length; });
  postMessage({imageWrite: {position: pageStreamed.position, bytes: bytes}}, [bytes.buffer]);
  pageStreamed = null;
}

var pageStreamStreamOps = {
  llseek: function (stream, offset, whence) { return MEMFS.stream_ops.llseek(stream, offset, whence); },
  read: function () { throw new FS.ErrnoError(pageEio); },
  write: function (stream, buffer, offset, length, position) {
    var bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length).slice();
    if (pageStreamed && pageStreamed.position + pageStreamed.count !== position) pageStreamFlush();
    if (!pageStreamed) pageStreamed = {position: position, parts: [], count: 0};
    pageStreamed.parts.push(bytes);
    pageStreamed.count += length;
    if (pageStreamed.count >= pageStreamBytes) pageStreamFlush();
    stream.node.usedBytes = Math.max(stream.node.usedBytes, position + length);
    stream.node.timestamp = Date.now();
    return length;
  },
  fsync: function () { pageStreamFlush(); return 0; },
  close: function () { pageStreamFlush(); },
};

// Mounts a memory folder at `path` whose new files take `nodeOps` and
// `streamOps`, and `made(node)` to set them up.
function pageFolderOf(path, nodeOps, streamOps, made) {
  pagePackFolders(path);
  var root = FS.mount(MEMFS, {}, path);
  var mknod = root.node_ops.mknod;
  root.node_ops = Object.assign({}, root.node_ops, {
    mknod: function (parent, name, mode, dev) {
      var node = mknod(parent, name, mode, dev);
      if (FS.isFile(mode)) {
        node.node_ops = nodeOps;
        node.stream_ops = streamOps;
        made(node);
      }
      return node;
    },
  });
}

// An output folder at `path` over `basePath` (none: zeros).
function pageOutputFolder(path, basePath) {
  var base = basePath ? FS.lookupPath(basePath).node : null;
  pageFolderOf(path, pageHeldNodeOps, pageHeldStreamOps, function (node) {
    node.held = {base: base, pieces: new Map(), scratch: new Uint8Array(pageHeldBytes)};
  });
}

function pageStreamFolder(path) {
  pageStreamed = null;
  pageFolderOf(path, MEMFS.ops_table.file.node, pageStreamStreamOps, function () {});
}

function pageRemoveFolder(path) {
  if (!FS.analyzePath(path).exists) return;
  if (FS.isMountpoint(FS.lookupPath(path, {follow_mount: false}).node)) FS.unmount(path);
  FS.rmdir(path);
}

// The file of an output folder as a Blob: the base's slices where it
// holds no piece, the pieces held between them; and the bytes held.
function pageHeldBlob(node) {
  var held = node.held;
  var size = node.usedBytes;
  var baseSize = held.base ? held.base.size : 0;
  var parts = [];
  var from = -1;  // where the base's bytes begin that are not yet a part
  var base = function (to) {
    if (from < 0) return;
    if (from < baseSize) parts.push(held.base.contents.slice(from, Math.min(to, baseSize)));
    if (to > Math.max(from, baseSize)) parts.push(new Uint8Array(to - Math.max(from, baseSize)));
    from = -1;
  };
  for (var start = 0; start < size; start += pageHeldBytes) {
    var piece = held.pieces.get(start / pageHeldBytes);
    if (piece) {
      base(start);
      parts.push(piece.subarray(0, Math.min(pageHeldBytes, size - start)));
    } else if (from < 0) {
      from = start;
    }
  }
  base(size);
  return {blob: new Blob(parts), held: held.pieces.size * pageHeldBytes};
}

// The plan of a patched ISO or raw image that vardpack hands over
// (web/pack_module.cpp): the data file's Blob, the slices of the picked
// file at `source` with the ranges' bytes between them, and for a sheet
// the new sheet's; each by the name of the file that --image writes.
function pagePackImage(source, data, sheetName, sheet, ranges, bytes) {
  var file = FS.lookupPath(source).node.contents;
  var parts = [];
  var at = 0;
  for (var i = 0; i < ranges.length; i += 3) {
    var offset = ranges[i], count = ranges[i + 1], from = ranges[i + 2];
    if (offset > at) parts.push(file.slice(at, offset));
    parts.push(bytes.subarray(from, from + count));
    at = offset + count;
  }
  if (at < file.size) parts.push(file.slice(at));
  var base = function (path) { return path.slice(path.lastIndexOf('/') + 1); };
  pagePackRun.image = {
    data: {name: base(data), blob: new Blob(parts)},
    sheet: sheetName ? {name: base(sheetName), blob: new Blob([sheet])} : null,
    held: bytes.length,
  };
}

// The CRC-32 of a Blob, read once, a MiB at a time, through the module's.
function pageCrc32(blob) {
  var reader = new FileReaderSync();
  var buffer = ccall('vard_crc_buffer', 'number', [], []);
  var step = ccall('vard_crc_buffer_bytes', 'number', [], []);
  var crc = 0;
  for (var at = 0; at < blob.size; at += step) {
    var bytes = new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, Math.min(blob.size, at + step))));
    HEAPU8.set(bytes, buffer);
    crc = ccall('vard_crc32', 'number', ['number', 'number'], [crc, bytes.length]);
  }
  return crc >>> 0;
}

// A zip (PKWARE's APPNOTE) that stores `files` ({name, blob}) as they are:
// for each a local header, its bytes (the Blob itself) and, at the end, the
// central directory and its end record, with names in UTF-8 (bit 11 of the
// flags where a name is not ASCII). Without the zip64 extension: null if
// the zip would reach 4 GiB.
function pageStoredZip(files) {
  var encoder = new TextEncoder();
  var now = new Date();
  var time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  var date = ((Math.max(now.getFullYear(), 1980) - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  var parts = [];
  var central = [];
  var offset = 0;
  var limit = 0xffffffff;
  // The fields that the local header and the central directory share,
  // from "version needed" to "extra field length".
  var shared = function (view, at, entry) {
    view.setUint16(at, 20, true);
    view.setUint16(at + 2, entry.utf8 ? 0x800 : 0, true);
    view.setUint16(at + 4, 0, true);  // stored
    view.setUint16(at + 6, time, true);
    view.setUint16(at + 8, date, true);
    view.setUint32(at + 10, entry.crc, true);
    view.setUint32(at + 14, entry.size, true);
    view.setUint32(at + 18, entry.size, true);
    view.setUint16(at + 22, entry.name.length, true);
    view.setUint16(at + 24, 0, true);
  };
  for (var i = 0; i < files.length; i += 1) {
    var name = encoder.encode(files[i].name);
    var entry = {name: name, utf8: /[^\x00-\x7f]/.test(files[i].name), size: files[i].blob.size,
                 crc: pageCrc32(files[i].blob), offset: offset};
    if (entry.size >= limit || offset + 30 + name.length + entry.size >= limit) return null;
    var local = new Uint8Array(30 + name.length);
    var view = new DataView(local.buffer);
    view.setUint32(0, 0x04034b50, true);
    shared(view, 4, entry);
    local.set(name, 30);
    parts.push(local, files[i].blob);
    offset += local.length + entry.size;
    central.push(entry);
  }
  var directoryAt = offset;
  central.forEach(function (entry) {
    var record = new Uint8Array(46 + entry.name.length);
    var view = new DataView(record.buffer);
    view.setUint32(0, 0x02014b50, true);
    view.setUint16(4, 20, true);  // made by: MS-DOS attributes, APPNOTE 2.0
    shared(view, 6, entry);
    // comment length, disk number, internal and external attributes: 0
    view.setUint32(42, entry.offset, true);
    record.set(entry.name, 46);
    parts.push(record);
    offset += record.length;
  });
  if (offset + 22 >= limit) return null;
  var end = new Uint8Array(22);
  var endView = new DataView(end.buffer);
  endView.setUint32(0, 0x06054b50, true);
  endView.setUint16(8, central.length, true);
  endView.setUint16(10, central.length, true);
  endView.setUint32(12, offset - directoryAt, true);
  endView.setUint32(16, directoryAt, true);
  parts.push(end);
  return new Blob(parts, {type: 'application/zip'});
}

var pagePatchRun = null;  // {report, errors} while vardpatch runs

function pagePatchReport(text) {
  pagePatchRun.report += text;
}

function pagePatchError(text) {
  pagePatchRun.errors.push(text.replace(/\n$/, ''));
}

function pageApplyPatch(request) {
  var patchFolder = '/patch';
  var newFolder = '/patched';
  pagePackRemove(patchFolder);
  FS.mkdir(patchFolder);
  var patchPath = patchFolder + '/' + request.patch.name;
  FS.writeFile(patchPath, request.patch.bytes);
  pageRemoveFolder(newFolder);
  pageOutputFolder(newFolder, request.image);
  var newPath = newFolder + '/' + request.newName;
  pagePatchRun = {report: '', errors: []};
  var words = (request.undo ? ['--undo'] : []).concat([patchPath, request.image, newPath]);
  words.forEach(function (word) { ccall('vard_patch_word', null, ['string'], [word]); });
  var status = ccall('vard_patch_run', 'number', [], []);
  var answer = {status: status, report: pagePatchRun.report, errors: pagePatchRun.errors, blob: null, held: 0};
  pagePatchRun = null;
  if (status === 0 && FS.analyzePath(newPath).exists) {
    var made = pageHeldBlob(FS.lookupPath(newPath).node);
    answer.blob = made.blob;
    answer.held = made.held;
  }
  pageRemoveFolder(newFolder);
  pagePackRemove(patchFolder);
  postMessage({applied: answer});
}

function pageImageHandle(data) {
  if (data.applyPatch) pageApplyPatch(data.applyPatch);
  if (data.zipFiles) {
    var zip = pageStoredZip(data.zipFiles.files);
    postMessage({packed: {id: data.zipFiles.id, status: zip ? 0 : 1, report: '', files: [], blob: zip,
                          errors: zip ? [] : ['the zip would reach 4 GiB, more than a zip without its 64-bit extension holds']}});
  }
}
