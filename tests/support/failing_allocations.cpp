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
// The forms that give null instead of throwing, through the ones above, so
// that every form fails alike and each block is freed as it was taken (a
// sanitizer's own nothrow form would not pair with the free below).
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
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
