// The worker's vardpack side, after web/worker.js (a second --post-js, so
// FS, ccall and the disc that worker.js mounts at /disc are in scope). The
// page (web/edit.js) starts a worker of its own for the edits, opens the
// same disc in it with {open}, and then sends:
//   {packEdits: {files: [{name, bytes}...]}}  the edited pictures, which
//       replace those sent before as the files of the folder /edits;
//   {pack: {id, words: [...], into: 'after' | 'page', probe, image,
//       output}}  vardpack run with those words (its command line
//       without the program's name); the files of its output in memory
//       (the three archives OLM/..., a patch) go into the folder /after
//       with 'after' (what was there before is removed first), or back to
//       the page with 'page'; with probe, the run stops at its first step
//       (status 130) once vardpack has taken the command line and loaded
//       the disc; with image, a patched ISO or raw image (--image) comes
//       back as the Blobs of its files (web/image_worker.js), and with
//       output 'memory' or 'stream' the folder /out takes the files that
//       it writes (a CHD): kept in the worker and given back as a Blob, or
//       sent to the page as they are written;
//   {packPictures: {id, names}}  vard's BMP files of the pictures that
//       names chooses (vard --only's list), from the archives in /after;
//   {packArchives: {id}}  the archives in /after/OLM.
// It answers {packProgress: {step, done, total}} as vardpack tells its
// progress (vardpack/pack_sinks.h's steps), and for each request one
// {packed: {id, status, report, errors, files, image}}: the status, the
// report (standard output's text), the messages (standard error's lines),
// the files, each {name, bytes}, and the patched image: {data, sheet,
// held}, its files {name, blob} (a CHD's sheet null, its data null where
// it was streamed) and the bytes of it that the worker held.
var pagePackEdits = '/edits';
var pagePackAfter = '/after';
var pagePackRun = null;  // {report, errors, files, into, image} while a request runs
var pagePackOut = '/out';

function pagePackReport(text) {
  pagePackRun.report += text;
}

function pagePackError(text) {
  pagePackRun.errors.push(text.replace(/\n$/, ''));
}

// A file of vardpack's output in memory ("OLM/SD.BIN", "disc.xdelta").
function pagePackFile(name, bytes) {
  if (pagePackRun.into === 'after') {
    var path = pagePackAfter + '/' + name;
    pagePackFolders(path.slice(0, path.lastIndexOf('/')));
    FS.writeFile(path, bytes);
  } else {
    pagePackRun.files.push({name: name, bytes: bytes});
  }
}

function pagePackPicture(name, bytes) {
  pagePackRun.files.push({name: name, bytes: bytes});
}

function pagePackProgress(step, done, total) {
  postMessage({packProgress: {step: step, done: done, total: total}});
}

// Makes the folder at `path` and those above it that are missing.
function pagePackFolders(path) {
  var parts = path.split('/').filter(function (part) { return part !== ''; });
  for (var i = 1; i <= parts.length; i += 1) {
    var folder = '/' + parts.slice(0, i).join('/');
    if (!FS.analyzePath(folder).exists) FS.mkdir(folder);
  }
}

// Removes the folder at `path` with all that it holds.
function pagePackRemove(path) {
  if (!FS.analyzePath(path).exists) return;
  FS.readdir(path).forEach(function (name) {
    if (name === '.' || name === '..') return;
    var inside = path + '/' + name;
    if (FS.isDir(FS.stat(inside).mode)) pagePackRemove(inside);
    else FS.unlink(inside);
  });
  FS.rmdir(path);
}

// What a run wrote into /out: the one file there once it has ended well
// (its temporary file renamed), as a Blob if the worker kept it; then the
// folder goes.
function pagePackOutput(done, output) {
  if (output === 'stream') pageStreamFlush();
  var names = FS.readdir(pagePackOut).filter(function (name) { return name !== '.' && name !== '..'; });
  if (done && names.length === 1) {
    var node = FS.lookupPath(pagePackOut + '/' + names[0]).node;
    var made = output === 'memory' ? pageHeldBlob(node) : {blob: null, held: 0};
    pagePackRun.image = {data: {name: names[0], blob: made.blob}, sheet: null, held: made.held};
  }
  pageRemoveFolder(pagePackOut);
}

function pagePackAnswer(id, status, transfer) {
  var run = pagePackRun;
  pagePackRun = null;
  var answer = {id: id, status: status, report: run.report, errors: run.errors, files: run.files, image: run.image || null};
  postMessage({packed: answer}, transfer ? run.files.map(function (file) { return file.bytes.buffer; }) : []);
}

function pagePackHandle(data) {
  if (data.packEdits) {
    pagePackRemove(pagePackEdits);
    FS.mkdir(pagePackEdits);
    data.packEdits.files.forEach(function (file) { FS.writeFile(pagePackEdits + '/' + file.name, file.bytes); });
  } else if (data.pack) {
    pagePackRun = {report: '', errors: [], files: [], into: data.pack.into, image: null};
    if (data.pack.into === 'after') pagePackRemove(pagePackAfter);
    pageRemoveFolder(pagePackOut);
    if (data.pack.output === 'stream') pageStreamFolder(pagePackOut);
    else if (data.pack.output === 'memory') pageOutputFolder(pagePackOut, null);
    data.pack.words.forEach(function (word) { ccall('vard_pack_word', null, ['string'], [word]); });
    var packed = ccall('vard_pack_run', 'number', ['number', 'number'], [data.pack.probe ? 1 : 0, data.pack.image ? 1 : 0]);
    if (data.pack.output) pagePackOutput(packed === 0, data.pack.output);
    pagePackAnswer(data.pack.id, packed, true);
  } else if (data.packPictures) {
    pagePackRun = {report: '', errors: [], files: []};
    var status = ccall('vard_pack_pictures', 'number', ['string', 'string'], [pagePackAfter, data.packPictures.names]);
    pagePackAnswer(data.packPictures.id, status, true);
  } else if (data.packArchives) {
    pagePackRun = {report: '', errors: [], files: []};
    var olm = pagePackAfter + '/OLM';
    if (FS.analyzePath(olm).exists) {
      FS.readdir(olm).sort().forEach(function (name) {
        if (name !== '.' && name !== '..') pagePackRun.files.push({name: 'OLM/' + name, bytes: FS.readFile(olm + '/' + name)});
      });
    }
    pagePackAnswer(data.packArchives.id, pagePackRun.files.length === 3 ? 0 : 1, true);
  }
}
