// Reading, decoding and converting the picture of CreateSurfaceFromFile.
//
// The file is opened with O_NONBLOCK so that a FIFO or a device named as the
// picture cannot hang the program (it is refused after fstat anyway), and
// O_NOCTTY so that a terminal cannot become ours. Only a regular file is
// read, into a buffer of at least its size (the root's reused ReadBuffer,
// or one of exactly its size); a file that shrinks meanwhile is taken as far
// as it goes, one that grows is read up to its fstat size.

#include "platform/dx7/picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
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

}  // namespace

Picture blankPicture(std::int32_t width, std::int32_t height, int bytesPerPixel) {
  Picture p;
  p.width = width;
  p.height = height;
  p.stride = std::ptrdiff_t(width) * bytesPerPixel;
  p.words.assign(wordsFor(width, height, bytesPerPixel), 0);
  return p;
}

ReadBuffer::~ReadBuffer() {
  if (data_) ::munmap(data_, capacity_);
}

std::uint8_t* ReadBuffer::get(std::size_t size) {
  if (data_ && size <= capacity_ && size >= capacity_ / 2) return data_;
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  const std::size_t page = 4096, huge = std::size_t(2) << 20;
  const std::size_t want = (std::max<std::size_t>(size, 1) + page - 1) & ~(page - 1);
  // Map a huge page more than needed, then trim the ends so the start is
  // 2 MiB aligned and the huge pages line up with the buffer.
  void* raw = ::mmap(nullptr, want + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(raw);
  auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1));
  if (aligned > start) ::munmap(start, std::size_t(aligned - start));
  const std::size_t tail = std::size_t(start + want + huge - (aligned + want));
  if (tail > 0) ::munmap(aligned + want, tail);
  // NOTE: only whole huge pages are advised, so the buffer's resident size
  // stays its own size, not rounded up to 2 MiB.
  if (want >= huge) ::madvise(aligned, want & ~(huge - 1), MADV_HUGEPAGE);
  data_ = aligned;
  capacity_ = want;
  return data_;
}

namespace {

// Opens and checks the file, then reads it whole into the memory `place`
// gives for its size.
template <class Place>
HRESULT readWhole(const std::string& path, Place place, std::size_t& got, std::string& reason) {
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) {
    int err = errno;
    reason = std::strerror(err);
    return fromErrno(err);
  }
  struct stat st;
  if (::fstat(f.fd, &st) != 0) {
    int err = errno;
    reason = std::strerror(err);
    return fromErrno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file";
    return DDERR_INVALIDPARAMS;
  }
  if (st.st_size == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  if (std::uint64_t(st.st_size) > kMaxFileBytes) {
    reason = "the file is too large (" + std::to_string(st.st_size) + " bytes; at most " +
             std::to_string(kMaxFileBytes >> 20) + " MiB)";
    return DDERR_TOOBIGSIZE;
  }
  const std::size_t size = std::size_t(st.st_size);
  std::uint8_t* data = place(size);
  if (!data) {
    reason = "no memory for " + std::to_string(size) + " bytes";
    return DDERR_OUTOFMEMORY;
  }
  got = 0;
  while (got < size) {
    ssize_t n = ::read(f.fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      reason = std::strerror(err);
      return fromErrno(err);
    }
    if (n == 0) break;  // the file shrank since fstat
    got += std::size_t(n);
  }
  if (got == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  return S_OK;
}

}  // namespace

HRESULT readFile(const std::string& path, FileBytes& out, std::string& reason) {
  std::size_t got = 0;
  HRESULT hr = readWhole(
      path,
      [&](std::size_t size) {
        out.data.reset(new (std::nothrow) std::uint8_t[size]);
        return out.data.get();
      },
      got, reason);
  if (succeeded(hr)) out.size = got;
  return hr;
}

HRESULT readFile(const std::string& path, ReadBuffer& buffer, std::span<const std::uint8_t>& out,
                 std::string& reason) {
  std::size_t got = 0;
  std::uint8_t* data = nullptr;
  HRESULT hr = readWhole(
      path,
      [&](std::size_t size) {
        data = buffer.get(size);
        return data;
      },
      got, reason);
  if (succeeded(hr)) out = {data, got};
  return hr;
}

HRESULT decodePicture(std::span<const std::uint8_t> file, const blit::PixelFormat& format, Picture& out,
                      std::string& reason) {
  try {
    bmp::Result r = bmp::decode(file);
    if (!r) {
      reason = r.error.message;
      return r.error.code == bmp::ErrorCode::too_large ? DDERR_OUTOFMEMORY : DDERR_INVALIDPARAMS;
    }
    out.width = r.image.width;
    out.height = r.image.height;
    out.stride = std::ptrdiff_t(out.width) * format.bytesPerPixel;
    if (isPlainXrgb(format)) {
      out.words = std::move(r.image.pixels);
    } else {
      out.words.resize(wordsFor(out.width, out.height, format.bytesPerPixel));
      blit::convert(r.image.pixels.data(), r.image.pixels.size(), format, out.bytes());
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    reason = "no memory for the decoded picture";
    return DDERR_OUTOFMEMORY;
  }
}

}  // namespace dx7::detail
