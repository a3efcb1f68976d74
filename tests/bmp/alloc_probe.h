#pragma once
// Records the largest single heap request made on the calling thread while a
// probe is alive, so a test can show that a decoder refused a file before
// allocating for it. Works through the replaced global operator new in
// alloc_probe.cpp.

#include <cstddef>

namespace bmptest {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  std::size_t largest() const { return largest_; }

 private:
  std::size_t largest_ = 0;
  std::size_t* previous_ = nullptr;
};

}  // namespace bmptest
