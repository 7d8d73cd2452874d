// Ordered work (host/ordered_work.h): items worked on by threads and taken
// back in order, as the CHD passes use it. Every item is prepared and
// finished once, in order, on the calling thread, and worked on once,
// never before its prepare nor after its finish, with no worker, one and
// several, for windows of every size up to the items' count and beyond; a
// prepare or finish that fails ends the run there: none is finished after
// it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/ordered_work.h"

namespace {

struct Log {
    std::thread::id caller;
    std::vector<int64_t> prepared, finished;
    std::vector<std::atomic<int>> worked;  // by item: 0 none, 1 done
    std::vector<int64_t> inSlot;           // the item a slot holds, set by its prepare
    int64_t stopAt = -1;                   // a prepare that fails there
    int64_t finishFailsAt = -1;
    bool wrong = false;                    // a call out of order, on the wrong thread, or to the wrong slot
};

bool prepare(void* context, int64_t item, int32_t slot) {
    Log& log = *static_cast<Log*>(context);
    log.wrong = log.wrong || std::this_thread::get_id() != log.caller;
    if (item == log.stopAt) return false;
    log.prepared.push_back(item);
    log.inSlot[static_cast<size_t>(slot)] = item;
    return true;
}

void work(void* context, int64_t item, int32_t slot, int32_t) {
    Log& log = *static_cast<Log*>(context);
    if (log.inSlot[static_cast<size_t>(slot)] != item) log.wrong = true;
    // A little work, so that the workers overlap.
    volatile uint32_t x = static_cast<uint32_t>(item);
    for (int i = 0; i < 2000; ++i) x = x * 1664525u + 1013904223u;
    log.worked[static_cast<size_t>(item)].fetch_add(1);
}

bool finish(void* context, int64_t item, int32_t slot) {
    Log& log = *static_cast<Log*>(context);
    log.wrong = log.wrong || std::this_thread::get_id() != log.caller || log.inSlot[static_cast<size_t>(slot)] != item ||
                log.worked[static_cast<size_t>(item)].load() != 1;
    if (item == log.finishFailsAt) return false;
    log.finished.push_back(item);
    return true;
}

struct Outcome {
    bool ran;
    std::vector<int64_t> prepared, finished;
    std::vector<int> worked;
    bool wrong;
};

Outcome runWith(int64_t count, int32_t workers, int32_t window, int64_t stopAt = -1, int64_t finishFailsAt = -1) {
    Log log;
    log.caller = std::this_thread::get_id();
    log.worked = std::vector<std::atomic<int>>(static_cast<size_t>(count));
    log.inSlot.assign(static_cast<size_t>(window), -1);
    log.stopAt = stopAt;
    log.finishFailsAt = finishFailsAt;
    OrderedWork w;
    w.context = &log;
    w.prepare = prepare;
    w.work = work;
    w.finish = finish;
    Outcome run{runOrderedWork(w, count, workers, window), log.prepared, log.finished, {}, log.wrong};
    for (const auto& n : log.worked) run.worked.push_back(n.load());
    return run;
}

std::vector<int64_t> upTo(int64_t count) {
    std::vector<int64_t> items;
    for (int64_t i = 0; i < count; ++i) items.push_back(i);
    return items;
}

TEST(OrderedWork, EveryItemIsPreparedWorkedOnAndFinishedOnceInOrder) {
    for (int32_t workers : {0, 1, 2, 4, 7}) {
        for (int64_t count : {0, 1, 2, 5, 100}) {
            const int32_t window = workers == 0 ? 1 : orderedWindow(workers);
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " items");
            const Outcome run = runWith(count, workers, window);
            EXPECT_TRUE(run.ran);
            EXPECT_FALSE(run.wrong);
            EXPECT_EQ(run.prepared, upTo(count));
            EXPECT_EQ(run.finished, upTo(count));
            EXPECT_EQ(run.worked, std::vector<int>(static_cast<size_t>(count), 1));
        }
    }
    // Windows of 2 up to more slots than items.
    for (int32_t window : {2, 3, 16, 200}) {
        const Outcome run = runWith(50, 3, window);
        EXPECT_TRUE(run.ran && !run.wrong && run.finished == upTo(50)) << window;
    }
}

TEST(OrderedWork, AFailingPrepareOrFinishEndsTheRunThere) {
    for (int32_t workers : {0, 3}) {
        SCOPED_TRACE(workers);
        const int32_t window = orderedWindow(workers);
        const Outcome stopped = runWith(40, workers, window, 17);
        EXPECT_FALSE(stopped.ran);
        EXPECT_FALSE(stopped.wrong);
        EXPECT_EQ(stopped.prepared, upTo(17));
        // Finished in order up to where the failing prepare came, at most
        // a window ahead of them; none after it.
        EXPECT_GE(stopped.finished.size() + static_cast<size_t>(window), size_t{17});
        EXPECT_EQ(stopped.finished, upTo(static_cast<int64_t>(stopped.finished.size())));
        EXPECT_LE(stopped.finished.size(), size_t{17});
        const Outcome failed = runWith(40, workers, window, -1, 9);
        EXPECT_FALSE(failed.ran);
        EXPECT_EQ(failed.finished, upTo(9));
        EXPECT_LE(failed.prepared.size(), size_t{9} + static_cast<size_t>(window)) << "nothing more handed out";
    }
}

TEST(OrderedWork, WorkersFollowTheCpusThatTheProcessMayUse) {
    const int32_t workers = orderedWorkers();
    EXPECT_GE(workers, 0);
    EXPECT_NE(workers, 1) << "one CPU is the calling thread's alone";
    EXPECT_EQ(orderedWindow(0), 1);
    EXPECT_EQ(orderedWindow(4), 8);
}

}  // namespace
