// Reading, decoding and converting the picture of CreateSurfaceFromFile.
//
// The path is first opened with O_PATH, which follows symbolic links but
// opens nothing for reading: a FIFO, a device or a terminal named as the
// picture sees no open at all (no writer waiting on a FIFO is released, no
// device acts on being opened) before fstat finds it is not a regular file.
// Only then is the file itself opened for reading, through /proc/self/fd, so
// that what is read is what was checked. Only a regular file is read; a
// file that shrinks meanwhile is taken as far as it goes, one that grows is
// read up to its fstat size. CreateSurfaceFromFile reads a file of over
// 8 MiB through a window of 2 MiB (the root's reused ReadBuffer) into the
// decoder, so that a picture of 200 MB costs no buffer of its size beside
// its pixels; a smaller file it reads whole into that buffer, then decodes
// it (a little faster). readFile reads a file whole, into a buffer of
// exactly its size.
//
// The decoded picture goes straight into a pixel buffer sized from the
// headers before anything is allocated, so a file that lies about its
// size costs no memory. Buffers, like the read window, are mappings whose
// 2 MiB stretches are huge pages: a fresh 8 MiB picture then costs four
// page faults instead of two thousand, and a pooled one none.

#include "platform/dx7/picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/bmp/bmp.h"
#include "platform/dx7/checks.h"
#include "platform/dx7/dx7.h"

namespace dx7::detail {
namespace {

// Closes a descriptor when it goes.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

HRESULT fromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return DDERR_NOTFOUND;
    case ENOMEM:
      return DDERR_OUTOFMEMORY;
    default:
      return DDERR_INVALIDPARAMS;
  }
}

bool isPlainXrgb(const blit::PixelFormat& f) {
  return f.bytesPerPixel == 4 && f.redMask == 0x00FF0000 && f.greenMask == 0x0000FF00 && f.blueMask == 0x000000FF;
}

std::size_t wordsFor(std::int32_t width, std::int32_t height, int bytesPerPixel) {
  return (std::size_t(width) * std::size_t(height) * std::size_t(bytesPerPixel) + 3) / 4;
}

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHuge = std::size_t(2) << 20;

// `bytes` in whole pages, or in whole huge pages where that adds at most an
// eighth: the tail past the last huge page would otherwise be faulted in
// 4 KiB at a time (a 1920x1080 picture has 8100 KiB, a 2 MiB file a little
// less than 2 MiB).
std::size_t mappedBytes(std::size_t bytes) {
  bytes = std::max<std::size_t>(bytes, 1);
  const std::size_t huge = (bytes + kHuge - 1) & ~(kHuge - 1);
  if (huge - bytes <= bytes / 8) return huge;
  return (bytes + kPage - 1) & ~(kPage - 1);
}

std::size_t pixelBytes(std::size_t words) { return mappedBytes(std::max<std::size_t>(words, 1) * 4); }

}  // namespace

Mapping mapHuge(std::size_t bytes) {
  const std::size_t want = (std::max<std::size_t>(bytes, 1) + kPage - 1) & ~(kPage - 1);
  // Map a huge page more than needed, then trim the ends so the start is
  // 2 MiB aligned and the huge pages line up with the buffer.
  void* raw = ::mmap(nullptr, want + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {};
  auto* start = static_cast<std::uint8_t*>(raw);
  auto* aligned = start + (kHuge - reinterpret_cast<std::uintptr_t>(start) % kHuge) % kHuge;
  if (aligned > start) ::munmap(start, std::size_t(aligned - start));
  const std::size_t tail = std::size_t(start + want + kHuge - (aligned + want));
  if (tail > 0) ::munmap(aligned + want, tail);
  // NOTE: only whole huge pages are advised, so the mapping's resident size
  // stays its own size, not rounded up to 2 MiB.
  if (want >= kHuge) ::madvise(aligned, want & ~(kHuge - 1), MADV_HUGEPAGE);
  return {aligned, want};
}

void unmap(Mapping m) {
  if (m.data) ::munmap(m.data, m.length);
}

PixelBuffer PixelBuffer::fresh(std::size_t words) {
  PixelBuffer b;
  b.map_ = mapHuge(pixelBytes(words));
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
    b.map_ = mapHuge(want);
    if (b.empty()) {
      // Short of memory: what is kept for later may make room.
      dropFree();
      b.map_ = mapHuge(want);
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
  const Mapping m = mapHuge(mappedBytes(size));
  data_ = m.data;
  capacity_ = m.length;
  return data_;
}

namespace {

HRESULT failErrno(int err, std::string& reason) {
  reason = std::strerror(err);
  return fromErrno(err);
}

// Opens a regular file for reading, having checked its type without opening
// it: O_PATH, fstat, then a reopen of the same file through /proc/self/fd.
// Where /proc is not mounted the path is opened again and must lead to the
// same file (device and inode) as the one checked. The read open keeps
// O_NONBLOCK and O_NOCTTY, so that even a file swapped in between cannot
// hang the program or become its terminal.
HRESULT openRegular(const std::string& path, Fd& out, struct stat& st, std::string& reason) {
  constexpr int kRead = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  Fd probe{::open(path.c_str(), O_PATH | O_CLOEXEC)};
  if (probe.fd < 0) return failErrno(errno, reason);
  if (::fstat(probe.fd, &st) != 0) return failErrno(errno, reason);
  if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file";
    return DDERR_INVALIDPARAMS;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(probe.fd);
  out.fd = ::open(self.c_str(), kRead);
  if (out.fd >= 0) return S_OK;
  if (errno != ENOENT && errno != ENOTDIR) return failErrno(errno, reason);
  // No /proc: the path again, and the same file or nothing.
  out.fd = ::open(path.c_str(), kRead);
  if (out.fd < 0) return failErrno(errno, reason);
  struct stat again;
  if (::fstat(out.fd, &again) != 0) return failErrno(errno, reason);
  if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    reason = "the file was replaced while it was being opened";
    return DDERR_INVALIDPARAMS;
  }
  return S_OK;
}

// Opens and checks the file: a regular file, neither empty nor too large;
// `size` is its size then.
HRESULT openPicture(const std::string& path, Fd& f, std::size_t& size, std::string& reason) {
  struct stat st;
  if (HRESULT hr = openRegular(path, f, st, reason); failed(hr)) return hr;
  if (st.st_size == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  if (std::uint64_t(st.st_size) > kMaxFileBytes) {
    reason = "the file is too large (" + std::to_string(st.st_size) + " bytes; at most " +
             std::to_string(kMaxFileBytes >> 20) + " MiB)";
    return DDERR_TOOBIGSIZE;
  }
  size = std::size_t(st.st_size);
  return S_OK;
}

// One read(), retried when a signal interrupts it.
ssize_t readOnce(int fd, std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do n = ::read(fd, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// Reads an open file of `size` bytes (by fstat) whole into `data`, or as
// far as it goes when it shrank meanwhile; `got` says how far.
HRESULT readAll(int fd, std::uint8_t* data, std::size_t size, std::size_t& got, std::string& reason) {
  if (!data) {
    reason = "no memory for " + std::to_string(size) + " bytes";
    return DDERR_OUTOFMEMORY;
  }
  got = 0;
  while (got < size) {
    const ssize_t n = readOnce(fd, data + got, size - got);
    if (n < 0) return failErrno(errno, reason);
    if (n == 0) break;  // the file shrank since fstat
    got += std::size_t(n);
  }
  if (got == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  return S_OK;
}

// The bytes of an open picture file up to the size it had when it was
// checked (a file that grows is read no further, one that shrinks ends
// early); a failed read ends them and is kept.
class FileSource final : public bmp::Source {
 public:
  FileSource(int fd, std::size_t size) : fd_(fd), left_(size) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    if (left_ == 0 || error_ != 0) return 0;
    const ssize_t n = readOnce(fd_, into.data(), std::min(into.size(), left_));
    if (n < 0) {
      error_ = errno;
      return 0;
    }
    left_ -= std::size_t(n);
    got_ += std::size_t(n);
    return std::size_t(n);
  }
  int error() const { return error_; }
  std::size_t got() const { return got_; }

 private:
  int fd_;
  std::size_t left_;
  std::size_t got_ = 0;
  int error_ = 0;
};

HRESULT fromBmp(const bmp::Error& e, std::string& reason) {
  reason = e.message;
  return e.code == bmp::ErrorCode::too_large ? DDERR_OUTOFMEMORY : DDERR_INVALIDPARAMS;
}

// The picture of `header` (checked), decoded by decode(words) into a buffer
// from `pool` and converted to `format`.
template <class Decode>
HRESULT decodeWith(const bmp::Header& header, Decode&& decode, const blit::PixelFormat& format, PixelPool* pool,
                   Picture& out, std::string& reason) {
  if (!header) return fromBmp(header.error, reason);
  // A small file may claim a huge picture (1 bit a pixel, or a run-length
  // stream): the surface it would make is held to the cap CreateSurface
  // applies, before any memory is taken for it.
  if (HRESULT hr = checkSurfaceSize(header.width, header.height, format.bytesPerPixel, reason); failed(hr))
    return hr;
  const auto take = [&](std::size_t words) { return pool ? pool->take(words) : PixelBuffer::fresh(words); };
  const auto noMemory = [&] {
    reason = "no memory for a " + std::to_string(header.width) + "x" + std::to_string(header.height) + " picture";
    return DDERR_OUTOFMEMORY;
  };
  const std::size_t count = header.pixelCount();
  PixelBuffer argb = take(count);
  if (argb.empty()) return noMemory();
  if (bmp::Error e = decode(argb.span()); e.code != bmp::ErrorCode::none) return fromBmp(e, reason);
  out.width = header.width;
  out.height = header.height;
  out.stride = std::ptrdiff_t(out.width) * format.bytesPerPixel;
  if (isPlainXrgb(format)) {
    out.words = std::move(argb);
    return S_OK;
  }
  // Other formats: converted once into a second buffer; the decoded one goes
  // back to the pool for the next picture.
  PixelBuffer converted = take(wordsFor(out.width, out.height, format.bytesPerPixel));
  if (converted.empty()) return noMemory();
  blit::convert(argb.data(), count, format, reinterpret_cast<std::uint8_t*>(converted.data()));
  out.words = std::move(converted);
  return S_OK;
}

}  // namespace

HRESULT readFile(const std::string& path, FileBytes& out, std::string& reason) {
  Fd f{-1};
  std::size_t size = 0, got = 0;
  if (HRESULT hr = openPicture(path, f, size, reason); failed(hr)) return hr;
  out.data.reset(new (std::nothrow) std::uint8_t[size]);
  HRESULT hr = readAll(f.fd, out.data.get(), size, got, reason);
  if (succeeded(hr)) out.size = got;
  return hr;
}

HRESULT decodePicture(std::span<const std::uint8_t> file, const blit::PixelFormat& format, PixelPool* pool,
                      Picture& out, std::string& reason) {
  return decodeWith(
      bmp::probe(file), [&](std::span<std::uint32_t> words) { return bmp::decodeInto(file, words); }, format, pool,
      out, reason);
}

namespace {

// A file of at most kWholeFileBytes is read whole into the window, sized
// for it, and then decoded: for such a file that is a little faster than
// decoding through the window.
HRESULT loadWhole(int fd, std::size_t size, const blit::PixelFormat& format, ReadBuffer& window, PixelPool* pool,
                  Picture& out, std::string& reason) {
  std::size_t got = 0;
  std::uint8_t* data = window.get(size);
  if (HRESULT hr = readAll(fd, data, size, got, reason); failed(hr)) return hr;
  HRESULT hr = decodePicture({data, got}, format, pool, out, reason);
  // A small file may hold a large picture (few bits a pixel, or a
  // run-length stream): nothing of its size is kept beside it.
  if (succeeded(hr) && out.words.size() * 4 > PixelPool::kLargeBytes) window.release();
  return hr;
}

HRESULT loadStreamed(int fd, std::size_t size, const blit::PixelFormat& format, ReadBuffer& window,
                     PixelPool* pool, Picture& out, std::string& reason) {
  std::uint8_t* memory = window.get(kReadWindow);
  if (!memory) {
    reason = "no memory for " + std::to_string(kReadWindow) + " bytes";
    return DDERR_OUTOFMEMORY;
  }
  FileSource source(fd, size);
  bmp::Stream stream(source, size, {memory, kReadWindow});
  HRESULT hr = decodeWith(
      stream.header(), [&](std::span<std::uint32_t> words) { return stream.decodeInto(words); }, format, pool, out,
      reason);
  // What stopped the decoder may have been the file's reading.
  if (failed(hr) && source.error() != 0) return failErrno(source.error(), reason);
  if (failed(hr) && source.got() == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  return hr;
}

}  // namespace

HRESULT loadPicture(const std::string& path, const blit::PixelFormat& format, ReadBuffer& window, PixelPool* pool,
                    Picture& out, std::string& reason) {
  Fd f{-1};
  std::size_t size = 0;
  if (HRESULT hr = openPicture(path, f, size, reason); failed(hr)) return hr;
  if (size <= kWholeFileBytes) return loadWhole(f.fd, size, format, window, pool, out, reason);
  return loadStreamed(f.fd, size, format, window, pool, out, reason);
}

}  // namespace dx7::detail
