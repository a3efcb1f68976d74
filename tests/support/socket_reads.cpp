// The preload library of socket_reads.h: counts the calls that read from a
// stream socket (AF_UNIX or TCP) into the file $BF_SOCKET_READS, mapped
// shared, and follows the X stream they read to count apart those that
// brought only ClientMessage events. Each call is looked at as it comes (a descriptor may be closed
// and reused for something else), and passed on to the next definition:
// the C library's, or a sanitizer's in front of it.

#include <algorithm>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/socket_reads.h"

namespace {

test::SocketReadCounts* counts = nullptr;

__attribute__((constructor)) void mapCounts() {
  const char* path = std::getenv("BF_SOCKET_READS");
  if (!path) return;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof(test::SocketReadCounts)) == 0) {
    void* p = mmap(nullptr, sizeof(test::SocketReadCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) counts = static_cast<test::SocketReadCounts*>(p);
  }
  close(fd);
}

bool streamSocket(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int domain = 0, type = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
  size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
  return type == SOCK_STREAM && (domain == AF_UNIX || domain == AF_INET || domain == AF_INET6);
}

// Where each descriptor's stream stands: the X server's messages, after the
// connection's set-up reply, are 32 bytes, or more for a reply or a generic
// event (its length at bytes 4..7, in 4-byte units past the 32).
struct Stream {
  bool setUp = false;       // the set-up reply is over
  std::uint8_t head[8]{};   // the current message's first bytes
  int have = 0;             // of them
  std::uint64_t left = 0;   // bytes of the current message still to come
  bool clientMessage = false;  // the current message is one
};
Stream streams[test::SocketReadCounts::kFds];

std::uint32_t le32(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24; }

// Follows `n` bytes read on `fd`; true when every message they belong to is
// a ClientMessage.
bool onlyClientMessages(int fd, const std::uint8_t* p, std::size_t n) {
  Stream& s = streams[fd];
  bool only = true;
  while (n > 0) {
    if (s.left > 0) {
      const std::size_t take = std::min<std::uint64_t>(s.left, n);
      only = only && s.clientMessage;
      s.left -= take;
      p += take;
      n -= take;
      continue;
    }
    s.head[s.have++] = *p++;
    --n;
    if (s.have < 8) continue;
    std::uint64_t length = 32;
    const int type = s.head[0] & 0x7F;
    if (!s.setUp) {
      length = 8 + 4 * std::uint64_t(s.head[6] | s.head[7] << 8);
      s.setUp = true;
    } else if (type == 1 || type == 35) {
      length = 32 + 4 * std::uint64_t(le32(s.head + 4));
    }
    s.clientMessage = type == 33;
    only = only && s.clientMessage;
    s.left = length - 8;
    s.have = 0;
  }
  return only;
}

bool counted(int fd) { return counts && fd >= 0 && fd < test::SocketReadCounts::kFds && streamSocket(fd); }

void count(int fd) { __atomic_fetch_add(&counts->calls[fd], 1, __ATOMIC_RELAXED); }

// What a read brought in, in its pieces.
void follow(int fd, const struct iovec* iov, int pieces, ssize_t got) {
  if (got <= 0) return;
  bool only = true;
  for (int i = 0; i < pieces && got > 0; ++i) {
    const std::size_t n = std::min<std::size_t>(iov[i].iov_len, std::size_t(got));
    only = onlyClientMessages(fd, static_cast<const std::uint8_t*>(iov[i].iov_base), n) && only;
    got -= ssize_t(n);
  }
  if (only) __atomic_fetch_add(&counts->clientMessagesOnly[fd], 1, __ATOMIC_RELAXED);
}

ssize_t followed(int fd, void* buf, ssize_t got) {
  const iovec piece{buf, got > 0 ? std::size_t(got) : 0};
  follow(fd, &piece, 1, got);
  return got;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (!counted(fd)) return real(fd, buf, n);
  count(fd);
  return followed(fd, buf, real(fd, buf, n));
}

ssize_t readv(int fd, const struct iovec* iov, int n) {
  static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
  if (!counted(fd)) return real(fd, iov, n);
  count(fd);
  const ssize_t got = real(fd, iov, n);
  follow(fd, iov, n, got);
  return got;
}

ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
  if (!counted(fd)) return real(fd, buf, n, flags);
  count(fd);
  return followed(fd, buf, real(fd, buf, n, flags));
}

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, struct sockaddr* from, socklen_t* size) {
  static auto real = next<ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*)>("recvfrom");
  if (!counted(fd)) return real(fd, buf, n, flags, from, size);
  count(fd);
  return followed(fd, buf, real(fd, buf, n, flags, from, size));
}

ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  static auto real = next<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");
  if (!counted(fd)) return real(fd, msg, flags);
  count(fd);
  const ssize_t got = real(fd, msg, flags);
  follow(fd, msg->msg_iov, int(msg->msg_iovlen), got);
  return got;
}

}  // extern "C"
