#include "tests/support/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
std::atomic<bool> failing{false};
std::thread::id spared;
}  // namespace

void failOtherThreadsAllocations() {
    spared = std::this_thread::get_id();
    failing = true;
}

void serveAllAllocations() {
    failing = false;
}

// In a file of their own, so that no caller sees malloc and free through
// them.
void* operator new(size_t size) {
    if (failing.load() && std::this_thread::get_id() != spared) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
