// A run's pictures encoded on encoder threads while the run goes on, and
// their files written by the run's own thread, one at a time and in the
// run's order: vard's PNG run, whose encoding costs many times its
// unpacking (pictureFormats' onThreads). The BMP run has no queue.
//
// Calling sequence: startPictureQueue once the workspace is taken, which
// makes the queue the run's output; the run hands each picture to its
// output as before (a copy goes into a free slot, the oldest waiting slot
// to the next free encoder thread), and each message (say) and progress
// step that comes while pictures are in flight waits in the queue behind
// them (queueText, queueProgress); finishPictureQueue after the passes
// writes what is left; stopPictureQueue ends the threads, gives back the
// memory and the run's own output.
//
// What the run shows is what it shows without threads: a file is written
// once every picture, message and step before it has been, on the run's
// thread, so that the file sink and the message and progress procedures
// are called from that thread alone and in the same order; the first
// event that stops the run (a file that cannot be written, an encoder
// without its memory, a progress procedure that asks for the stop) is the
// last: nothing after it is written, said or told, though the run's thread
// may have unpacked further. Each file's bytes are its encoder's, whatever
// the thread. At most four pictures for each thread are in flight, so that
// the memory is bounded whatever the run.
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"

// The most encoder threads that a run starts, whatever the CPUs.
constexpr int32_t mostEncoderThreads = 16;

// Starts min(threads, mostEncoderThreads) encoder threads for the format of
// the run's output and makes the queue the run's output. False, and the
// run left to encode each picture on its own thread as it comes, for fewer
// than 2 threads, in a build without threads, or where the slots' memory
// or no thread can be had.
bool startPictureQueue(Workspace& ws, int32_t threads);

// Writes, says and tells everything left in the queue, in order, waiting
// for the encoders. Gives back the run's status: the queue's where an event
// in it stopped the run, else `status`, the passes' own.
RunStatus finishPictureQueue(Workspace& ws, RunStatus status);

// Ends the encoder threads (a picture still waiting is dropped), gives back
// the slots and the threads' working storage, and puts the run's own
// output back; ws.queue is null after it. Nothing if there is no queue.
void stopPictureQueue(Workspace& ws);

// For the run's say and its progress steps: true if the queue takes the
// text or the step, to be given after the pictures in flight before it (or
// drops it, once an earlier event has stopped the run); false if there is
// nothing in flight and it is to be given at once. For a step taken,
// `goesOn` is false once the run has stopped.
bool queueText(Workspace& ws, const std::string& text);
bool queueProgress(Workspace& ws, const RunProgress& progress, bool& goesOn);
