// Global operator new/delete replaced for this test program only: they
// forward to malloc/free and, while an AllocationProbe is alive on the
// calling thread, note the largest request in it.
//
// NOTE: the active probe is a thread_local pointer: replacing operator new is
// the only way to see the decoder's allocations from outside, and the pointer
// is per thread and null except inside a probe's scope.

#include "tests/bmp/alloc_probe.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t* activeProbe = nullptr;
}

namespace bmptest {

AllocationProbe::AllocationProbe() : previous_(activeProbe) { activeProbe = &largest_; }

AllocationProbe::~AllocationProbe() { activeProbe = previous_; }

}  // namespace bmptest

void* operator new(std::size_t size) {
  if (activeProbe != nullptr && size > *activeProbe) *activeProbe = size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }
