#pragma once
// A bmp::Source that gives the first `length` bytes of a file (the whole
// file by default), at most `piece` at a time, as a file read in short
// pieces would: for the decoder's tests and its fuzz target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bmp/bmp.h"

namespace test {

class PieceSource final : public bmp::Source {
 public:
  PieceSource(std::span<const std::uint8_t> file, std::size_t piece, std::size_t length = SIZE_MAX)
      : file_(file.first(std::min(length, file.size()))), piece_(piece) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({into.size(), piece_, file_.size() - at_});
    std::copy_n(file_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t piece_, at_ = 0;
};

}  // namespace test
