// The preload library of socket_reads.h: counts the calls that read from a
// stream socket (AF_UNIX or TCP) into the file $BF_SOCKET_READS, mapped
// shared. Each call is looked at as it comes (a descriptor may be closed
// and reused for something else), and passed on to the next definition:
// the C library's, or a sanitizer's in front of it.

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

void count(int fd) {
  if (counts && fd >= 0 && fd < test::SocketReadCounts::kFds && streamSocket(fd))
    __atomic_fetch_add(&counts->calls[fd], 1, __ATOMIC_RELAXED);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  count(fd);
  return real(fd, buf, n);
}

ssize_t readv(int fd, const struct iovec* iov, int n) {
  static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
  count(fd);
  return real(fd, iov, n);
}

ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
  count(fd);
  return real(fd, buf, n, flags);
}

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, struct sockaddr* from, socklen_t* size) {
  static auto real = next<ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*)>("recvfrom");
  count(fd);
  return real(fd, buf, n, flags, from, size);
}

ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  static auto real = next<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");
  count(fd);
  return real(fd, msg, flags);
}

}  // extern "C"
