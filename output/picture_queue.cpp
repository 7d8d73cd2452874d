#include "output/picture_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "driver/disc_layout.h"
#include "host/cpus.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"

// A slot holds a copy of one picture, as the run handed it, and its file as
// the encoder made it. Its state passes from free (the run's thread holds
// it) to waiting (for an encoder thread) to encoding (an encoder thread
// holds it) to encoded (the run's thread may write it), and back to free
// once written. The events are what the run gave its output, its message
// sink and its progress procedure, in order, from the oldest; only the
// run's thread touches them and the free slots. The lock guards the slots'
// states, the waiting slots and `closing`.
struct PictureQueue {
    enum SlotState : int32_t { slotFree, slotWaiting, slotEncoding, slotEncoded };
    struct Slot {
        uint8_t* palette;  // paletteBufferSize bytes
        uint8_t* rows;     // slotRowsBytes bytes
        uint8_t* file;     // fileBufferSize bytes
        Picture picture;   // over palette and rows
        char name[outputNameSize];
        int64_t length;  // the encoder's answer: the file's length, or pictureTooLarge or encoderFailed
        SlotState state;
    };
    enum EventKind : int32_t { pictureEvent, textEvent, progressEvent };
    struct Event {
        EventKind kind;
        int32_t slot;  // a picture's
        std::string text;
        RunProgress progress;
    };

    const PictureFormat* format;
    PictureOutput runOutput;  // the run's output before the queue took its place
    std::vector<Slot> slots;
    std::vector<EncodeSpace> spaces;  // one for each encoder thread
    std::vector<std::thread> threads;
    std::deque<Event> events;
    std::vector<int32_t> freeSlots;
    std::deque<int32_t> waiting;  // the slots to encode, the oldest first
    std::mutex lock;
    std::condition_variable work;     // a slot waits, or the threads are to end
    std::condition_variable encoded;  // a slot is encoded
    bool closing;
    RunStatus stopped;  // runComplete while the run goes on, else the status it stopped with
    bool giving;        // an event is being given: what it says goes out at once
};

namespace {

// The largest picture that a run hands on: a tiled one (a sheet is
// smaller). For each thread one slot is being encoded and the others are
// filled, wait for it or wait to be written, so that the encoders go on
// while the run's thread, one more thread on the same CPUs, waits for one.
constexpr size_t slotRowsBytes = static_cast<size_t>(tiledWidth) * tiledHeight;
static_assert(static_cast<size_t>(sheetRowBytes) * static_cast<size_t>(sheetHeight(0)) <= slotRowsBytes,
              "a sheet fits a slot");
constexpr int32_t slotsEachThread = 4;

// An encoder thread: takes the oldest waiting slot and encodes its picture
// in its own space, until the queue closes.
void encodeSlots(PictureQueue* queue, EncodeSpace* space) {
    PictureQueue& q = *queue;
    std::unique_lock<std::mutex> lock(q.lock);
    for (;;) {
        q.work.wait(lock, [&q] { return q.closing || !q.waiting.empty(); });
        if (q.closing) return;
        PictureQueue::Slot& slot = q.slots[static_cast<size_t>(q.waiting.front())];
        q.waiting.pop_front();
        slot.state = PictureQueue::slotEncoding;
        lock.unlock();
        const int64_t length = q.format->encode(*space, slot.picture, slot.file, fileBufferSize);
        lock.lock();
        slot.length = length;
        slot.state = PictureQueue::slotEncoded;
        q.encoded.notify_one();
    }
}

// Drops every event left and the slots still waiting: the run has stopped
// before them.
void dropEvents(PictureQueue& q) {
    q.events.clear();
    std::lock_guard<std::mutex> guard(q.lock);
    q.waiting.clear();
}

// How far giveEvents goes: as far as the pictures already encoded, or also
// waiting for the first picture that is not, or waiting for each.
enum GiveUpTo : int32_t { giveEncoded, giveOneMore, giveAll };

// Gives the events from the oldest on: each text said, each step told, each
// picture's file written; up to the first picture not yet encoded, or as
// `upTo` says. Stops at the first event that stops the run, and drops
// everything after it.
void giveEvents(Workspace& ws, GiveUpTo upTo) {
    PictureQueue& q = *ws.queue;
    bool waited = false;
    while (!q.events.empty() && q.stopped == runComplete) {
        PictureQueue::Event& event = q.events.front();
        RunStatus status = runComplete;
        if (event.kind == PictureQueue::pictureEvent) {
            PictureQueue::Slot& slot = q.slots[static_cast<size_t>(event.slot)];
            {
                std::unique_lock<std::mutex> lock(q.lock);
                if (slot.state != PictureQueue::slotEncoded) {
                    if (upTo == giveEncoded || (upTo == giveOneMore && waited)) return;
                    q.encoded.wait(lock, [&slot] { return slot.state == PictureQueue::slotEncoded; });
                    waited = true;
                }
                slot.state = PictureQueue::slotFree;
            }
            q.giving = true;
            status = handOnPicture(ws, slot.name, slot.length, slot.file);
            q.freeSlots.push_back(event.slot);
        } else if (event.kind == PictureQueue::textEvent) {
            q.giving = true;
            say(ws, event.text);
        } else if (ws.progress.report != nullptr) {
            q.giving = true;
            if (!ws.progress.report(ws.progress.context, event.progress)) status = runInterrupted;
        }
        q.giving = false;
        q.events.pop_front();
        if (status != runComplete) q.stopped = status;
    }
    if (q.stopped != runComplete) dropEvents(q);
}

// The queue's output (a TakePicture): the picture copied into a free slot,
// the run's thread first writing the files already encoded, and waiting
// for the oldest picture in flight while every slot is taken.
RunStatus queuePicture(Workspace& ws, const Picture& picture, const char* prefix, int32_t index) {
    PictureQueue& q = *ws.queue;
    giveEvents(ws, giveEncoded);
    if (q.stopped == runComplete && q.freeSlots.empty()) giveEvents(ws, giveOneMore);
    if (q.stopped != runComplete) return q.stopped;
    const size_t rowBytes = static_cast<size_t>(pictureRowBytes(picture)) * static_cast<size_t>(picture.height);
    const size_t paletteBytes = 2 * static_cast<size_t>(picture.colourCount);
    if (rowBytes > slotRowsBytes || paletteBytes > static_cast<size_t>(paletteBufferSize)) {
        // No picture of a run is larger; one that is is written as the run
        // without threads writes it, after every event before it.
        while (q.stopped == runComplete && !q.events.empty()) giveEvents(ws, giveAll);
        if (q.stopped != runComplete) return q.stopped;
        q.giving = true;
        const RunStatus status = writePicture(ws, *q.format, picture, prefix, index);
        q.giving = false;
        return status;
    }
    const int32_t s = q.freeSlots.back();
    q.freeSlots.pop_back();
    PictureQueue::Slot& slot = q.slots[static_cast<size_t>(s)];
    std::memcpy(slot.palette, picture.palette, paletteBytes);
    std::memcpy(slot.rows, picture.rows, rowBytes);
    slot.picture = {slot.palette, slot.rows, picture.width, picture.height, picture.colourCount};
    outputName(prefix, index, slot.name, q.format->extension);
    q.events.push_back({PictureQueue::pictureEvent, s, {}, {}});
    {
        std::lock_guard<std::mutex> guard(q.lock);
        slot.state = PictureQueue::slotWaiting;
        q.waiting.push_back(s);
    }
    q.work.notify_one();
    return runComplete;
}

// Gives back what the queue took; the threads have ended.
void giveBackQueue(PictureQueue* q) {
    for (PictureQueue::Slot& slot : q->slots) {
        std::free(slot.palette);
        std::free(slot.rows);
        std::free(slot.file);
    }
    for (EncodeSpace& space : q->spaces) giveBackEncodeSpace(space);
    delete q;
}

}  // namespace

bool startPictureQueue(Workspace& ws, int32_t threads) {
    threads = std::min(threads, mostEncoderThreads);
    if (!threadsAvailable || threads < 2 || ws.queue != nullptr) return false;
    PictureQueue* q = new (std::nothrow) PictureQueue{};
    if (q == nullptr) return false;
    q->format = ws.output.format;
    q->runOutput = ws.output;
    q->stopped = runComplete;
    bool taken = true;
    try {
        q->slots.resize(static_cast<size_t>(slotsEachThread * threads), PictureQueue::Slot{});
        q->spaces.resize(static_cast<size_t>(threads), EncodeSpace{});
        q->freeSlots.reserve(q->slots.size());
        q->threads.reserve(static_cast<size_t>(threads));
    } catch (const std::bad_alloc&) {
        taken = false;
    }
    for (size_t s = 0; taken && s < q->slots.size(); ++s) {
        PictureQueue::Slot& slot = q->slots[s];
        slot.palette = static_cast<uint8_t*>(std::calloc(paletteBufferSize, 1));
        slot.rows = static_cast<uint8_t*>(std::calloc(slotRowsBytes, 1));
        slot.file = static_cast<uint8_t*>(std::calloc(fileBufferSize, 1));
        taken = slot.palette != nullptr && slot.rows != nullptr && slot.file != nullptr;
        q->freeSlots.push_back(static_cast<int32_t>(s));
    }
    for (size_t t = 0; taken && t < q->spaces.size(); ++t) taken = takeEncodeSpace(q->spaces[t]);
    if (!taken) {
        giveBackQueue(q);
        return false;
    }
    for (EncodeSpace& space : q->spaces) {
        try {
            q->threads.emplace_back(encodeSlots, q, &space);
        } catch (const std::exception&) {
            // A thread that cannot be started: those started do the work.
            break;
        }
    }
    ws.queue = q;
    if (q->threads.empty()) {
        stopPictureQueue(ws);
        return false;
    }
    ws.output.take = queuePicture;
    return true;
}

RunStatus finishPictureQueue(Workspace& ws, RunStatus status) {
    PictureQueue& q = *ws.queue;
    while (q.stopped == runComplete && !q.events.empty()) giveEvents(ws, giveAll);
    return q.stopped != runComplete ? q.stopped : status;
}

void stopPictureQueue(Workspace& ws) {
    PictureQueue* q = ws.queue;
    if (q == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        q->closing = true;
        q->waiting.clear();
    }
    q->work.notify_all();
    for (std::thread& thread : q->threads) thread.join();
    ws.output = q->runOutput;
    ws.queue = nullptr;
    giveBackQueue(q);
}

bool queueText(Workspace& ws, const std::string& text) {
    PictureQueue& q = *ws.queue;
    if (q.giving) return false;
    if (q.stopped != runComplete) return true;
    if (q.events.empty()) return false;
    q.events.push_back({PictureQueue::textEvent, -1, text, {}});
    return true;
}

bool queueProgress(Workspace& ws, const RunProgress& progress, bool& goesOn) {
    PictureQueue& q = *ws.queue;
    if (q.giving) return false;
    goesOn = q.stopped == runComplete;
    if (!goesOn) return true;
    if (q.events.empty()) return false;
    if (ws.progress.report != nullptr) q.events.push_back({PictureQueue::progressEvent, -1, {}, progress});
    return true;
}
