// Pixel buffers and the read buffer as fresh mappings faulted in at once,
// and the pool of one root's pixel buffers (pixels.h).

#include "platform/dx7/pixels.h"

#include <sys/mman.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>

namespace dx7::detail {
namespace {

constexpr std::size_t kPage = 4096;

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the value in Linux's uapi mman-common.h
#endif

std::size_t mappedBytes(std::size_t bytes) { return (std::max<std::size_t>(bytes, 1) + kPage - 1) & ~(kPage - 1); }

std::size_t pixelBytes(std::size_t words) { return mappedBytes(std::max<std::size_t>(words, 1) * 4); }

}  // namespace

PixelKey keyOf(const Picture& picture) {
  const std::size_t bytes = std::size_t(picture.stride) * std::size_t(picture.height);
  const XXH128_hash_t hash = XXH3_128bits(picture.words.data(), bytes);
  return {true, picture.width, picture.height, hash.low64, hash.high64};
}

std::size_t wordsFor(std::int32_t width, std::int32_t height, int bytesPerPixel) {
  return (std::size_t(width) * std::size_t(height) * std::size_t(bytesPerPixel) + 3) / 4;
}

// Faulted in all at once, in small pages: a fresh buffer's first touch is
// then one system call and no stall. Huge pages were faster when the kernel
// had them at hand, and much slower when it did not (measured on a first
// frame of a 1920x1080 picture over 20 starts: in huge pages a median of
// 5.7 ms but 43 ms at worst; in small pages populated at once, 9.3 ms and
// 10.8 ms at worst; a 100 MB buffer, made afresh on every repaint, took 3
// to 7 ms in huge pages but 1 in about 50 took 120 to 230 ms, and 29 to 46
// ms in small pages). The pool keeps the buffers of repaints at one size,
// so steady repaints fault nothing in either way.
Mapping mapFresh(std::size_t bytes) {
  const std::size_t want = mappedBytes(bytes);
  void* raw = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {};
  // Harmless where the kernel is older than 5.14: the pages come at first touch.
  ::madvise(raw, want, kPopulateWrite);
  return {static_cast<std::uint8_t*>(raw), want};
}

void unmap(Mapping m) {
  if (m.data) ::munmap(m.data, m.length);
}

PixelBuffer PixelBuffer::fresh(std::size_t words) {
  PixelBuffer b;
  b.map_ = mapFresh(pixelBytes(words));
  if (!b.empty()) b.words_ = words;
  return b;
}

void PixelBuffer::reset() {
  if (pool_)
    pool_->giveBack(map_);
  else
    unmap(map_);
  map_ = {};
  words_ = 0;
  pool_ = nullptr;
}

PixelPool::~PixelPool() { dropFree(); }

void PixelPool::dropFree() noexcept {
  for (const Mapping& m : free_) unmap(m);
  free_.clear();
}

PixelBuffer PixelPool::take(std::size_t words) {
  const std::size_t want = pixelBytes(words);
  // Nothing kept is large enough; nothing is kept beside a large buffer.
  const bool large = want > kLargeBytes;
  if (large) dropFree();
  // The smallest free buffer that holds the picture and is no more than
  // twice its size.
  auto best = free_.end();
  for (auto it = free_.begin(); it != free_.end(); ++it)
    if (it->length >= want && want >= it->length / 2 && (best == free_.end() || it->length < best->length)) best = it;
  PixelBuffer b;
  if (best != free_.end()) {
    b.map_ = *best;
    free_.erase(best);
  } else {
    b.map_ = mapFresh(want);
    if (b.empty()) {
      // Short of memory: what is kept for later may make room.
      dropFree();
      b.map_ = mapFresh(want);
    }
    if (b.empty()) return b;
  }
  b.words_ = words;
  b.pool_ = this;
  ++inUse_;
  if (large) ++largeInUse_;
  return b;
}

void PixelPool::giveBack(Mapping m) noexcept {
  --inUse_;
  const bool large = m.length > kLargeBytes;
  if (large) --largeInUse_;
  // NOTE: free_ has room for kKeepFree reserved, so this never allocates.
  if (!large && largeInUse_ == 0 && free_.size() < kKeepFree)
    free_.push_back(m);
  else
    unmap(m);
}

Picture blankPicture(std::int32_t width, std::int32_t height, int bytesPerPixel) {
  Picture p;
  p.width = width;
  p.height = height;
  p.stride = std::ptrdiff_t(width) * bytesPerPixel;
  p.words = PixelBuffer::fresh(wordsFor(width, height, bytesPerPixel));  // fresh pages read as zero
  return p;
}

ReadBuffer::~ReadBuffer() { release(); }

void ReadBuffer::release() {
  unmap({data_, capacity_});
  data_ = nullptr;
  capacity_ = 0;
}

std::uint8_t* ReadBuffer::get(std::size_t size) {
  if (data_ && size <= capacity_ && size >= capacity_ / 2) return data_;
  unmap({data_, capacity_});
  const Mapping m = mapFresh(mappedBytes(size));
  data_ = m.data;
  capacity_ = m.length;
  return data_;
}

}  // namespace dx7::detail
