// The page's Web Worker, after the module's code (linked as its --post-js,
// so FS, WORKERFS and ccall are in scope). The page sends one message to
// open a disc and one for each run:
//   {open: {files: [File...], folder: bool}}  the picked files, mounted at
//       /disc (a disc image, or a CUE sheet with its data file) or, for
//       the loose archive files, at /disc/OLM;
//   {run: {png: bool, only: text}}  vard's run over that disc, of the
//       pictures that `only` names as `vard --only` takes them (all of
//       them if it is left out);
//   {list: true}  `vard --list` over that disc, its lines as messages;
//   {tests: true}  the page was opened for its tests: {fail: how} is
//       taken from then on, and stops the worker as a fault would
//       ('abort' and 'throw' in the module's C++, 'error' here).
// It answers {file: {name, bytes}} for each picture file, {message: text}
// for each line that the run says, {progress: {step, archive, entry,
// entryCount}}, {done: {status}} at the end of a run or a list, and
// {ready: true} once the module has started. A fault of the module (an
// abort, an exception that nothing catches) is left to escape: the page
// sees the worker's error event and starts another worker. The files are
// read through WORKERFS, by slices, as the run asks for them: a picked
// image is never read whole.
// WORKERFS reads each read's bytes from the File as it is asked for them;
// the image reader asks a sector at a time, and each read of a File costs
// far more than its bytes. So each file keeps one window of it, read in one
// piece, aligned to its size, and reads within it are copies; a read at
// least as long as a window goes to the File as it stands.
var pageWindowBytes = 1 << 20;
var pageReadFile = WORKERFS.stream_ops.read;
WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
  var node = stream.node;
  if (position >= node.size) return 0;
  var end = Math.min(position + length, node.size);
  if (end - position >= pageWindowBytes) return pageReadFile(stream, buffer, offset, length, position);
  var window = node.pageWindow;
  if (!window || position < window.start || end > window.start + window.bytes.length) {
    var start = position - position % pageWindowBytes;
    if (end > start + pageWindowBytes) start = position;
    var stop = Math.min(start + pageWindowBytes, node.size);
    var bytes = WORKERFS.reader.readAsArrayBuffer(node.contents.slice(start, stop));
    window = node.pageWindow = {start: start, bytes: new Uint8Array(bytes)};
  }
  buffer.set(window.bytes.subarray(position - window.start, end - window.start), offset);
  return end - position;
};

// A picked file is no symbolic link: readlink says so as POSIX has it,
// EINVAL (Emscripten's 28), where WORKERFS says EPERM, which realpath and
// so std::filesystem's canonical and relative take for a failure (the new
// cue sheet of vardpack --image named the sheet's other files ".").
WORKERFS.node_ops.readlink = function () {
  throw new FS.ErrnoError(28);
};

var pageDisc = null;
var pageQueue = [];
var pageStarted = false;
var pageTesting = false;

function pageTakeFile(name, bytes) {
  postMessage({file: {name: name, bytes: bytes}}, [bytes.buffer]);
}

function pageMessage(text) {
  postMessage({message: text});
}

function pageProgress(step, archive, entry, entryCount) {
  postMessage({progress: {step: step, archive: archive, entry: entry, entryCount: entryCount}});
}

function pageOpen(request) {
  FS.mkdir('/disc');
  if (request.folder) {
    FS.mkdir('/disc/OLM');
    FS.mount(WORKERFS, {files: request.files}, '/disc/OLM');
    pageDisc = '/disc';
  } else {
    FS.mount(WORKERFS, {files: request.files}, '/disc');
    pageDisc = '/disc/' + request.disc;
  }
}

function pageRun(request) {
  var status = ccall('vard_run_chosen', 'number', ['string', 'number', 'string'],
                     [pageDisc, request.png ? 1 : 0, request.only || '']);
  postMessage({done: {status: status}});
}

function pageList() {
  var status = ccall('vard_list', 'number', ['string'], [pageDisc]);
  postMessage({done: {status: status}});
}

function pageFail(how) {
  if (how === 'abort') ccall('vard_fail_for_tests', null, ['number'], [0]);
  else if (how === 'throw') ccall('vard_fail_for_tests', null, ['number'], [1]);
  else throw new Error('the worker stopped for a test');
}

function pageHandle(data) {
  if (data.tests) pageTesting = true;
  if (data.open) pageOpen(data.open);
  if (data.run) pageRun(data.run);
  if (data.list) pageList();
  if (data.fail && pageTesting) pageFail(data.fail);
  pagePackHandle(data);  // the edits' requests (pack_worker.js)
  pageImageHandle(data);  // the patched image's (image_worker.js)
}

onmessage = function (event) {
  if (pageStarted) pageHandle(event.data);
  else pageQueue.push(event.data);
};

Module['onRuntimeInitialized'] = function () {
  pageStarted = true;
  postMessage({ready: true});
  while (pageQueue.length > 0) pageHandle(pageQueue.shift());
};
