// Global operator new replaced for the programs that link this library:
// malloc and free, but an armed FailingAllocation (failing_new.h) makes one
// chosen allocation fail.
//
// NOTE: the state is thread_local, so the test's own thread alone is
// counted, and every field is zero outside a FailingAllocation's life.

#include "tests/support/failing_new.h"

#include <cstdlib>
#include <new>

namespace {

struct Armed {
  bool on = false;
  bool happened = false;
  std::size_t left = 0;  // allocations to go, the failing one included
  std::size_t size = 0;
};
thread_local Armed armed;

// Whether this allocation is the one to fail.
bool failsNow(std::size_t size) {
  if (!armed.on || armed.happened || (armed.size != 0 && size != armed.size)) return false;
  if (--armed.left != 0) return false;
  armed.happened = true;
  return true;
}

}  // namespace

namespace test {

FailingAllocation::FailingAllocation(std::size_t nth, std::size_t size) { armed = {true, false, nth, size}; }

FailingAllocation::~FailingAllocation() { armed = {}; }

bool FailingAllocation::happened() const { return armed.happened; }

}  // namespace test

void* operator new(std::size_t size) {
  if (!failsNow(size))
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failsNow(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
