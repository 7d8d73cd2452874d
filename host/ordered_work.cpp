#include "host/ordered_work.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cpus.h"

namespace {

// What the calling thread and the workers share, under `lock`.
struct Shared {
    const OrderedWork* work;
    int32_t window;
    std::deque<int64_t> ready;  // prepared, waiting for a worker
    std::vector<char> done;     // of each slot: its item's work is done
    bool closing = false;       // nothing more comes: the workers end once `ready` is empty
    std::mutex lock;
    std::condition_variable changed;
};

void worker(Shared* shared, int32_t index) {
    Shared& s = *shared;
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        s.changed.wait(lock, [&] { return s.closing || !s.ready.empty(); });
        if (s.ready.empty()) return;
        const int64_t item = s.ready.front();
        s.ready.pop_front();
        const int32_t slot = static_cast<int32_t>(item % s.window);
        lock.unlock();
        s.work->work(s.work->context, item, slot, index);
        lock.lock();
        s.done[static_cast<size_t>(slot)] = 1;
        s.changed.notify_all();
    }
}

// The run on the calling thread alone.
bool runHere(const OrderedWork& work, int64_t count) {
    for (int64_t item = 0; item < count; ++item) {
        if (!work.prepare(work.context, item, 0)) return false;
        work.work(work.context, item, 0, 0);
        if (!work.finish(work.context, item, 0)) return false;
    }
    return true;
}

}  // namespace

int32_t orderedWorkers() {
    if (!threadsAvailable) return 0;
    const int32_t cpus = usableCpuCount();
    return cpus > 1 ? cpus : 0;
}

int32_t orderedWindow(int32_t workers) { return workers > 0 ? 2 * workers : 1; }

bool runOrderedWork(const OrderedWork& work, int64_t count, int32_t workers, int32_t window) {
    if (workers <= 0 || window < 2 || count <= 1) return runHere(work, count);
    Shared s;
    s.work = &work;
    s.window = window;
    s.done.assign(static_cast<size_t>(window), 0);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(worker, &s, t);
        } catch (const std::exception&) {
            break;  // a thread that cannot be started: the ones started do the work
        }
    }
    if (threads.empty()) return runHere(work, count);

    bool going = true;
    int64_t prepared = 0;
    for (int64_t next = 0; going && next < count; ++next) {
        // Hand out as many as the slots take, each prepared here.
        while (going && prepared < count && prepared - next < window) {
            const int32_t slot = static_cast<int32_t>(prepared % window);
            if (!work.prepare(work.context, prepared, slot)) {
                going = false;
                break;
            }
            std::lock_guard<std::mutex> lock(s.lock);
            s.done[static_cast<size_t>(slot)] = 0;
            s.ready.push_back(prepared++);
            s.changed.notify_one();
        }
        if (!going || next >= prepared) break;
        const size_t slot = static_cast<size_t>(next % window);
        {
            std::unique_lock<std::mutex> lock(s.lock);
            s.changed.wait(lock, [&] { return s.done[slot] != 0; });
        }
        going = work.finish(work.context, next, static_cast<int32_t>(slot));
    }
    {
        // What is handed out is worked on still; nothing more is.
        std::lock_guard<std::mutex> lock(s.lock);
        s.ready.clear();
        s.closing = true;
        s.changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    return going;
}
