// The bytes are counted where XCB (which carries Xlib's requests too)
// writes them: this library's own writev and sendmsg stand in front of the
// C library's for the whole process, count what goes out on the counted
// descriptor and pass every call on.

#include "tests/support/sent.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>

namespace test {
namespace {

std::atomic<int> countedFd{-1};
std::atomic<std::uint64_t> written{0};

void count(int fd, ssize_t n) {
  if (n > 0 && fd == countedFd.load(std::memory_order_relaxed))
    written.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

SentBytes::SentBytes(Display* dpy) : dpy_(dpy) {
  XFlush(dpy_);
  written = 0;
  countedFd = ConnectionNumber(dpy_);
}

SentBytes::~SentBytes() {
  XFlush(dpy_);
  countedFd = -1;
}

std::uint64_t SentBytes::take() {
  XFlush(dpy_);
  const std::uint64_t total = written.load();
  const std::uint64_t since = total - taken_;
  taken_ = total;
  return since;
}

}  // namespace test

extern "C" {

ssize_t writev(int fd, const iovec* vector, int count) {
  static auto real = test::next<ssize_t (*)(int, const iovec*, int)>("writev");
  const ssize_t n = real(fd, vector, count);
  test::count(fd, n);
  return n;
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static auto real = test::next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  const ssize_t n = real(fd, message, flags);
  test::count(fd, n);
  return n;
}

}  // extern "C"
