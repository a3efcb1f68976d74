#pragma once
// Allocation that fails on demand, for the programs that link
// bf_failing_new: global operator new is replaced there (failing_new.cpp)
// and, while a FailingAllocation lives on the calling thread, the `nth`
// allocation through it from then on (counting only those of `size` bytes
// when `size` is not 0) fails once, as the system's would: the throwing
// forms throw std::bad_alloc, the nothrow ones return nullptr.

#include <cstddef>

namespace test {

class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t nth, std::size_t size = 0);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the allocation has failed yet.
  bool happened() const;
};

}  // namespace test
