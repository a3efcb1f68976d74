#pragma once
// The memory of pictures, with no X: pixel buffers and the buffer a file is
// read into are anonymous mappings faulted in at once when mapped (one
// system call, rather than a fault a page at first touch); the root keeps a
// PixelPool of them, so a repaint's new surface takes memory whose pages
// the previous one already faulted in. Internal to platform/dx7.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/blit/blit.h"

namespace dx7::detail {

// Anonymous memory of `length` bytes (whole pages), faulted in at once;
// empty when no memory can be had. Fresh pages read as zero.
struct Mapping {
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
};
Mapping mapFresh(std::size_t bytes);
void unmap(Mapping m);

class PixelPool;

// The 32-bit words of a picture: a mapping of its own, or one taken from a
// pool and given back to it when the buffer goes. A pooled buffer must not
// outlive its pool (the surfaces keep their root, which owns it).
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // A fresh mapping of `words` words, all zero; empty when no memory.
  static PixelBuffer fresh(std::size_t words);
  PixelBuffer(PixelBuffer&& other) noexcept { swap(other); }
  PixelBuffer& operator=(PixelBuffer&& other) noexcept {
    PixelBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~PixelBuffer() { reset(); }

  std::uint32_t* data() const { return reinterpret_cast<std::uint32_t*>(map_.data); }
  std::size_t size() const { return words_; }
  bool empty() const { return map_.data == nullptr; }
  std::span<std::uint32_t> span() const { return {data(), words_}; }
  // A range of words, so that a picture compares with (and prints as) the
  // vector of its words.
  using value_type = std::uint32_t;
  using iterator = std::uint32_t*;
  using const_iterator = std::uint32_t*;
  std::uint32_t* begin() const { return data(); }
  std::uint32_t* end() const { return data() + words_; }
  friend bool operator==(const PixelBuffer& a, const std::vector<std::uint32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  // Gives the memory back (to the pool, or to the system).
  void reset();

 private:
  friend class PixelPool;
  void swap(PixelBuffer& other) noexcept {
    std::swap(map_, other.map_);
    std::swap(words_, other.words_);
    std::swap(pool_, other.pool_);
  }

  Mapping map_;
  std::size_t words_ = 0;
  PixelPool* pool_ = nullptr;
};

// Pixel buffers of the surfaces of one root. A buffer given back is kept
// for the next picture of about its size (it holds the new one and the new
// one fills at least half of it), up to kKeepFree buffers; others are
// unmapped. A repaint makes its new surface before it releases the old, so
// two buffers are in use then and taken turn about. A buffer over
// kLargeBytes is never kept, and while one is in use nothing is (taking it
// gives every kept buffer back to the system first): between repaints a
// large picture is then held once, not beside a spare copy (a fresh one
// costs its page faults, a few milliseconds against the tens its decoding
// takes).
class PixelPool {
 public:
  static constexpr std::size_t kKeepFree = 2;
  static constexpr std::size_t kLargeBytes = std::size_t(64) << 20;

  PixelPool() { free_.reserve(kKeepFree); }
  ~PixelPool();
  PixelPool(const PixelPool&) = delete;
  PixelPool& operator=(const PixelPool&) = delete;

  // A buffer of `words` words with unspecified content; empty when no memory.
  PixelBuffer take(std::size_t words);

  std::size_t freeBuffers() const { return free_.size(); }
  std::size_t buffersInUse() const { return inUse_; }

 private:
  friend class PixelBuffer;
  void giveBack(Mapping m) noexcept;

  void dropFree() noexcept;

  std::vector<Mapping> free_;
  std::size_t inUse_ = 0;
  std::size_t largeInUse_ = 0;  // of them, over kLargeBytes
};

// Pixels of an off-screen surface in client memory: rows top first,
// `stride` bytes apart, in one pixel format. Stored as 32-bit words so that
// pixels can be decoded in place.
struct Picture {
  std::int32_t width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  PixelBuffer words;

  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  blit::ConstView view() const { return {reinterpret_cast<const std::uint8_t*>(words.data()), width, height, stride}; }
};

// What a picture's pixels are, exactly enough to tell two apart: its size
// and a 128-bit hash (XXH3) of its bytes. Two pictures of equal keys are
// taken for the same: a presentation of one stands for the other.
struct PixelKey {
  bool known = false;
  std::int32_t width = 0, height = 0;
  std::uint64_t low = 0, high = 0;
  bool operator==(const PixelKey&) const = default;
};
PixelKey keyOf(const Picture& picture);

// The 32-bit words that hold width × height pixels of that size.
std::size_t wordsFor(std::int32_t width, std::int32_t height, int bytesPerPixel);

// A black picture of width × height pixels (sizes already checked); its
// buffer is empty when no memory can be had.
Picture blankPicture(std::int32_t width, std::int32_t height, int bytesPerPixel);

// The memory a file is read into, kept by the root object and reused by
// every read (each repaint reads the picture again): the window a picture
// is decoded through. It is mapped as the pixel buffers are (faulted in at
// once), and only remapped when a read needs more room or would use less
// than half of it.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // At least `size` bytes, valid until the next call; nullptr when no
  // memory can be had.
  std::uint8_t* get(std::size_t size);
  // Gives the memory back to the system.
  void release();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace dx7::detail
