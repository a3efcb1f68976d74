#pragma once
// Opening and reading a picture file, with no X: only a regular file is
// opened for reading, and it is read up to the size it had when it was
// checked. Internal to platform/dx7.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/bmp/bmp.h"
#include "platform/com/status.h"

namespace dx7::detail {

using com::HRESULT;

// The system calls that open and read a picture file, in one table so that
// tests can make a read fail part way or /proc look missing. The defaults
// are the real calls.
struct FileCalls {
  int (*open)(const char* path, int flags);
  ssize_t (*read)(int fd, void* data, std::size_t size);
};
FileCalls& fileCalls();

// An open descriptor, closed when it goes; moved, never copied.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up the descriptor without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Opens a picture file for reading and checks it: a regular file, neither
// empty nor over kMaxFileBytes; `size` is its size then. The path is first
// opened with O_PATH, so that a FIFO or a device named as the picture is
// never opened for reading. On failure returns the status and says why in
// `reason` ("No such file or directory", "not a regular file", ...).
HRESULT openPicture(const std::string& path, Fd& file, std::size_t& size, std::string& reason);

// Reads an open file of `size` bytes (by fstat) whole into `data` (nullptr:
// no memory was had for it), or as far as it goes when it shrank meanwhile;
// `got` says how far.
HRESULT readAll(int fd, std::uint8_t* data, std::size_t size, std::size_t& got, std::string& reason);

// The bytes of an open picture file up to the size it had when it was
// checked, for a bmp::Stream (a file that grows is read no further, one
// that shrinks ends early); a failed read ends them and is kept.
class FileSource final : public bmp::Source {
 public:
  FileSource(int fd, std::size_t size) : fd_(fd), left_(size) {}
  std::size_t read(std::span<std::uint8_t> into) override;
  // The errno of a failed read, 0 while none has failed.
  int error() const { return error_; }
  std::size_t got() const { return got_; }
  // After a failed read: its status, with `reason` saying how far the file
  // was read.
  HRESULT failure(std::string& reason) const;

 private:
  int fd_;
  std::size_t left_;
  std::size_t got_ = 0;
  int error_ = 0;
};

}  // namespace dx7::detail
