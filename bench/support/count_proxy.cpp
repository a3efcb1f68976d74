// The counting proxy (count_proxy.h).

#include "bench/support/count_proxy.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/xserver.h"

namespace bench {

namespace {

// Relays X connections to a server and counts what passes. The constructor claims a display number
// and starts the accept thread; acceptLoop pairs each client with a server connection of its own
// and starts two threads running pass, which reads a chunk, counts it and sends it on with
// sendAll. The mutex covers the counts and the adding of connections. Teardown runs in order: the
// accept thread ends first, so the list stops growing, and then each pair is shut down and joined.
constexpr int kFirstDisplay = 700, kLastDisplay = 999;
// Sizes the control buffers of both pass and sendAll, so whatever descriptors one receives fit in
// the other.
constexpr std::size_t kMaxFds = 16;

// Writes all of `bytes` to `fd`, the descriptors with the first byte.
bool sendAll(int fd, const std::uint8_t* bytes, std::size_t n, const std::vector<int>& fds) {
  std::size_t sent = 0;
  bool fdsSent = fds.empty();
  while (sent < n) {
    iovec io{const_cast<std::uint8_t*>(bytes + sent), n - sent};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (!fdsSent) {
      m.msg_control = control;
      m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      cmsghdr* h = CMSG_FIRSTHDR(&m);
      h->cmsg_level = SOL_SOCKET;
      h->cmsg_type = SCM_RIGHTS;
      h->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(h), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the whole
    // benchmark.
    const ssize_t k = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    // Even a partial send carries the descriptors, so attaching them again would duplicate them.
    // If 60 of 100 bytes go, the next round sends the other 40 with no control data.
    fdsSent = true;
    sent += std::size_t(k);
  }
  return true;
}

}  // namespace

// Both threads hold a reference to their Connection, so it must not move: std::list keeps its
// elements in place as it grows.
struct CountingProxy::Connection {
  int client = -1, server = -1;
  XWire wire;
  std::thread up, down;
};

CountingProxy::CountingProxy(const std::string& serverDisplay) : server_(serverDisplay) {
  for (int n = kFirstDisplay; n <= kLastDisplay && listener_ < 0; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    // O_EXCL makes the check and the claim one step: if the file exists, the open fails and the
    // next number is tried.
    const int lf = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lf < 0) continue;
    char pid[16];
    // The process id is padded to ten characters plus a newline, the 11 bytes written next.
    std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
    (void)!::write(lf, pid, 11);
    ::close(lf);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(a.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
    // Every byte within the length belongs to an abstract name, so trailing zeros must be left
    // out. For display 700 the name has 19 characters, plus the leading NUL.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd, 16) == 0) {
      listener_ = fd;
      lock_ = lock;
      display_ = ":" + std::to_string(n);
    } else {
      if (fd >= 0) ::close(fd);
      // Gives the number back, as the lock was taken before the socket was known to work.
      unlink(lock.c_str());
    }
  }
  if (listener_ < 0) {
    error_ = "no free display for the counting proxy";
    return;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CountingProxy::~CountingProxy() {
  if (listener_ >= 0) {
    shutdown(listener_, SHUT_RDWR);  // wakes the accept
    // Once this returns no connection can be added, so the list below is walked without the mutex.
    acceptor_.join();
    ::close(listener_);
    unlink(lock_.c_str());
  }
  for (Connection& c : connections_) {
    // Shutdown wakes the blocked reads but keeps the descriptor numbers taken. Closing waits until
    // both threads are joined, so neither can touch a reused number.
    shutdown(c.client, SHUT_RDWR);
    shutdown(c.server, SHUT_RDWR);
    c.up.join();
    c.down.join();
    ::close(c.client);
    ::close(c.server);
  }
}

WireCounts CountingProxy::counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void CountingProxy::acceptLoop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up before it was accepted must not end the loop for the others.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    const int server = test::connectLocal(server_);
    if (server < 0) {
      std::fprintf(stderr, "counting proxy: cannot reach %s: %s\n", server_.c_str(), std::strerror(errno));
      ::close(fd);
      continue;
    }
    // Held until both threads are stored; neither can count a byte before then.
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& c = connections_.emplace_back();
    c.client = fd;
    c.server = server;
    ++counts_.connections;
    c.up = std::thread([this, &c] { pass(c, true); });
    c.down = std::thread([this, &c] { pass(c, false); });
  }
}

void CountingProxy::pass(Connection& c, bool fromClient) {
  const int from = fromClient ? c.client : c.server, to = fromClient ? c.server : c.client;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::vector<int> fds;
  for (;;) {
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // Received descriptors are marked close-on-exec, so programs the benchmark starts meanwhile do
    // not inherit them.
    const ssize_t n = recvmsg(from, &m, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    fds.clear();
    for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
        // cmsg_len includes the header. With a 16-byte header, a length of 24 means (24 - 16) / 4
        // = 2 descriptors.
        const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
          fds.push_back(fd);
        }
      }
    {
      // Counted before it is passed on: once the other side has it, it is counted.
      std::lock_guard<std::mutex> lock(mutex_);
      // A chunk ends wherever the read did, which may be in the middle of a request.
      if (fromClient) c.wire.fromClient(buffer.data(), std::size_t(n), counts_);
      else c.wire.fromServer(buffer.data(), std::size_t(n), counts_);
    }
    // The result is kept until the descriptors are closed, so a failed send does not leak them.
    const bool sent = sendAll(to, buffer.data(), std::size_t(n), fds);
    for (int fd : fds) ::close(fd);  // the receiver has its own copies
    if (!sent) break;
  }
  // Either side gone: end both ways, so the other thread's read returns too.
  shutdown(c.client, SHUT_RDWR);
  shutdown(c.server, SHUT_RDWR);
}

}  // namespace bench
