// A replacement of the global operator new for the program that links
// tests/support/failing_allocations.cpp: while failing, every allocation made on a
// thread other than the one that started the failing throws std::bad_alloc,
// so that a worker thread that cannot have its memory is certain, not a
// matter of limits and luck.
#pragma once

// Allocations of every other thread fail from now on.
void failOtherThreadsAllocations();
// Every allocation is served again.
void serveAllAllocations();
