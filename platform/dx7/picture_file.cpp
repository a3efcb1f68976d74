// Opening and reading the picture of CreateSurfaceFromFile.
//
// The path is first opened with O_PATH, which follows symbolic links but
// opens nothing for reading: a FIFO, a device or a terminal named as the
// picture sees no open at all (no writer waiting on a FIFO is released, no
// device acts on being opened) before fstat finds it is not a regular file.
// Only then is the file itself opened for reading, through /proc/self/fd, so
// that what is read is what was checked. Only a regular file is read; a
// file that shrinks meanwhile is taken as far as it goes, one that grows is
// read up to its fstat size.

#include "platform/dx7/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dx7/checks.h"
#include "platform/dx7/dx7.h"

namespace dx7::detail {

FileCalls& fileCalls() {
  static FileCalls calls{[](const char* path, int flags) { return ::open(path, flags); },
                         [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); }};
  return calls;
}

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

HRESULT fromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return DDERR_NOTFOUND;
    case ENOMEM: return DDERR_OUTOFMEMORY;
    default: return DDERR_INVALIDPARAMS;
  }
}

HRESULT failErrno(int err, std::string& reason) {
  reason = std::strerror(err);
  return fromErrno(err);
}

// A read that failed after `got` bytes of the file.
HRESULT failedRead(int err, std::size_t got, std::string& reason) {
  const HRESULT hr = failErrno(err, reason);
  reason = "reading failed after " + std::to_string(got) + " bytes: " + reason;
  return hr;
}

// Opens a regular file for reading, having checked its type without opening
// it: O_PATH, fstat, then a reopen of the same file through /proc/self/fd.
// Where /proc is not mounted the path is opened again and must lead to the
// same file (device and inode) as the one checked. The read open keeps
// O_NONBLOCK and O_NOCTTY, so that even a file swapped in between cannot
// hang the program or become its terminal.
HRESULT openRegular(const std::string& path, Fd& out, struct stat& st, std::string& reason) {
  constexpr int kRead = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const FileCalls& calls = fileCalls();
  Fd probe(calls.open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!probe) return failErrno(errno, reason);
  if (::fstat(probe.get(), &st) != 0) return failErrno(errno, reason);
  if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file";
    return DDERR_INVALIDPARAMS;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(probe.get());
  Fd file(calls.open(self.c_str(), kRead));
  if (!file && errno != ENOENT && errno != ENOTDIR) return failErrno(errno, reason);
  if (!file) {
    // No /proc: the path again, and the same file or nothing.
    file.reset(calls.open(path.c_str(), kRead));
    if (!file) return failErrno(errno, reason);
    struct stat again;
    if (::fstat(file.get(), &again) != 0) return failErrno(errno, reason);
    if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      reason = "the file was replaced while it was being opened";
      return DDERR_INVALIDPARAMS;
    }
  }
  out = std::move(file);
  return S_OK;
}

// One read(), retried when a signal interrupts it.
ssize_t readOnce(int fd, std::uint8_t* data, std::size_t size) {
  const FileCalls& calls = fileCalls();
  ssize_t n;
  do n = calls.read(fd, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

HRESULT openPicture(const std::string& path, Fd& file, std::size_t& size, std::string& reason) {
  struct stat st;
  if (HRESULT hr = openRegular(path, file, st, reason); failed(hr)) return hr;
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

HRESULT readAll(int fd, std::uint8_t* data, std::size_t size, std::size_t& got, std::string& reason) {
  if (!data) {
    reason = "no memory for " + std::to_string(size) + " bytes";
    return DDERR_OUTOFMEMORY;
  }
  got = 0;
  while (got < size) {
    const ssize_t n = readOnce(fd, data + got, size - got);
    if (n < 0) return failedRead(errno, got, reason);
    if (n == 0) break;  // the file shrank since fstat
    got += std::size_t(n);
  }
  if (got == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  return S_OK;
}

std::size_t FileSource::read(std::span<std::uint8_t> into) {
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

HRESULT FileSource::failure(std::string& reason) const { return failedRead(error_, got_, reason); }

}  // namespace dx7::detail
