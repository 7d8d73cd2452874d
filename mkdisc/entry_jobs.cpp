/*
 * Turns the two entry makers into a list of jobs, one per picture, which the calling thread and
 * its helpers share through an atomic counter. A failed job doesn't stop the others; its message
 * is thrown once all threads have joined.
 */
#include "mkdisc/entry_jobs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

SampleDisc makeDisc(uint64_t seed, PackedEntry (*tiled)(const TiledArchive&, int32_t, uint64_t),
                    PackedEntry (*sheet)(int32_t, uint64_t)) {
    SampleDisc disc;
    disc.seed = seed;
    std::vector<std::function<void()>> jobs;
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        // Sized before any job runs, because the jobs write into these elements concurrently and a
        // resize would move them.
        disc.tiled[a].resize(static_cast<size_t>(tiledArchives[a].entryCount));
        for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i)
            jobs.push_back([&disc, a, i, seed, tiled] { disc.tiled[a][static_cast<size_t>(i)] = tiled(tiledArchives[a], i, seed); });
    }
    disc.sheets.resize(static_cast<size_t>(sheetCount));
    for (int32_t s = 0; s < sheetCount; ++s)
        jobs.push_back([&disc, s, seed, sheet] { disc.sheets[static_cast<size_t>(s)] = sheet(s, seed); });

    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::string failure;
    auto work = [&] {
        for (size_t job = next++; job < jobs.size(); job = next++) {
            try {
                jobs[job]();
            } catch (const std::exception& error) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (failure.empty()) failure = error.what();
            }
        }
    };
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // Counts from 1 because the caller works too: 8 threads means 7 helpers, and an unknown count,
    // reported as 0, means none.
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
    work();
    // After the joins, the failure text can be read without the lock.
    for (std::thread& worker : workers) worker.join();
    if (!failure.empty()) throw std::runtime_error(failure);
    return disc;
}
