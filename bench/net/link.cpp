// The delay link (link.h): one thread, one ppoll over the listening socket
// and both ends of every connection. A chunk read is queued with the time
// it is due; the poll asks to write only the chunks that are due, and
// sleeps until the next one is.

#include "bench/net/link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <vector>

#include "bench/support/running.h"
#include "tests/support/xserver.h"

namespace bench {

namespace {

// One read's bytes on their way through: read() stamps and queues them, write() sends them once
// due. A chunk that went out only in part stays at the front, and sent says where to resume.
struct Chunk {
  std::uint64_t dueNs = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t sent = 0;
  bool reply = false;  // from the server, holding a reply
};

}  // namespace

struct DelayLink::Connection {
  int client = -1, server = -1;
  XWire wire;
  std::deque<Chunk> toServer, toClient;
  std::uint64_t lastClientNs = 0;  // when the client last sent bytes
  bool waitCounted = false;        // this quiet spell of the client has been counted
  bool closed = false;
};

DelayLink::DelayLink(const std::string& serverDisplay) {
  server_ = serverDisplay;
  listener_ = test::listenLoopback(display_, SOCK_NONBLOCK);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::string("no TCP port for the link: ") + std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

DelayLink::~DelayLink() {
  if (thread_.joinable()) {
    {
      // The lock must be gone before join(), since run() takes it again after ppoll. The byte in
      // the pipe cuts that sleep short.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (Connection& c : connections_) {
    ::close(c.client);
    ::close(c.server);
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void DelayLink::setRoundTripMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Half the round trip in nanoseconds: 40 ms gives 20,000,000 each way. Chunks already queued
  // keep their due time.
  holdNs_ = std::uint64_t(ms) * 500'000;
}

void DelayLink::setRate(std::uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = bytesPerSecond;
  // Forgets the backlog reckoned at the old rate. If a new chunk falls due before a queued one,
  // the order still holds, as write() looks only at the front.
  busyUntilNs_[0] = busyUntilNs_[1] = 0;
}

WireCounts DelayLink::counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

bool DelayLink::quiet(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Connection& c : connections_)
    if (!c.toServer.empty() || !c.toClient.empty()) return false;
  return nowNs() - lastActivityNs_ >= std::uint64_t(ms) * 1'000'000;
}

void DelayLink::accept() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int server = test::connectLocal(server_);
  if (server < 0) {
    // The client sees its connection closed; the run's output says why.
    std::fprintf(stderr, "net_bench: the link cannot reach %s: %s\n", server_.c_str(), std::strerror(errno));
    ::close(fd);
    return;
  }
  // One thread serves every connection with the mutex held, so a blocking read or send would stall
  // them all.
  fcntl(server, F_SETFL, O_NONBLOCK);
  Connection& c = connections_.emplace_back();
  c.client = fd;
  c.server = server;
  c.lastClientNs = nowNs();
  ++counts_.connections;
}

void DelayLink::read(Connection& c, bool fromClient) {
  const ssize_t n = ::read(fromClient ? c.client : c.server, buffer_.data(), buffer_.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // End of stream or an error: run() closes both ends after its loop, and whatever is still
    // queued goes with them.
    c.closed = true;
    return;
  }
  const std::uint64_t now = nowNs();
  lastActivityNs_ = now;
  Chunk chunk;
  std::uint64_t sentNs = now;  // when its last byte has left on the wire
  if (rate_ > 0) {
    std::uint64_t& busy = busyUntilNs_[fromClient ? 0 : 1];
    // At 1,000,000 bytes per second a 10,000-byte chunk takes 10 ms; with the wire busy for 4 ms
    // more, its last byte leaves 14 ms from now. busy leaves out the flight, so the next chunk can
    // follow while this one is under way.
    sentNs = std::max(now, busy) + std::uint64_t(n) * 1'000'000'000 / rate_;
    busy = sentNs;
  }
  chunk.dueNs = sentNs + holdNs_;
  chunk.bytes.assign(buffer_.data(), buffer_.data() + n);
  if (fromClient) {
    c.wire.fromClient(chunk.bytes.data(), chunk.bytes.size(), counts_);
    c.lastClientNs = now;
    c.waitCounted = false;
  } else {
    chunk.reply = c.wire.fromServer(chunk.bytes.data(), chunk.bytes.size(), counts_);
  }
  (fromClient ? c.toServer : c.toClient).push_back(std::move(chunk));
}

void DelayLink::write(Connection& c, bool toClient) {
  std::deque<Chunk>& q = toClient ? c.toClient : c.toServer;
  const std::uint64_t now = nowNs();
  while (!q.empty() && q.front().dueNs <= now) {
    Chunk& k = q.front();
    // At a 40 ms round trip the threshold is 30 ms: a reply written 40 ms after the client last
    // sent counts as a wait, one written 20 ms after does not. A reply partly sent is not tested
    // again, and waitCounted allows one wait until the client next sends.
    if (toClient && k.reply && k.sent == 0 && !c.waitCounted && now - c.lastClientNs >= clientQuietNs()) {
      ++counts_.waits;
      c.waitCounted = true;
    }
    // With MSG_NOSIGNAL a closed peer gives an error here, not a SIGPIPE that would end the
    // process.
    const ssize_t n = send(toClient ? c.client : c.server, k.bytes.data() + k.sent, k.bytes.size() - k.sent,
                           MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      c.closed = true;
      return;
    }
    lastActivityNs_ = now;
    k.sent += std::size_t(n);
    if (k.sent < k.bytes.size()) return;
    q.pop_front();
  }
}

void DelayLink::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<pollfd> fds;
  while (!stop_) {
    const std::uint64_t now = nowNs();
    std::uint64_t next = UINT64_MAX;
    fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    for (Connection& c : connections_) {
      auto events = [&](const std::deque<Chunk>& out) {
        if (out.empty()) return short(POLLIN);
        // POLLOUT only for a due chunk: a writable socket would otherwise end ppoll at once, and
        // the loop would spin until the due time.
        if (out.front().dueNs <= now) return short(POLLIN | POLLOUT);
        next = std::min(next, out.front().dueNs);
        return short(POLLIN);
      };
      fds.push_back({c.client, events(c.toClient), 0});
      fds.push_back({c.server, events(c.toServer), 0});
    }
    timespec wait{};
    // next only ever holds a time after now, so the difference cannot wrap.
    const std::uint64_t ns = next == UINT64_MAX ? 1'000'000'000 : next - now;
    wait.tv_sec = time_t(ns / 1'000'000'000);
    wait.tv_nsec = long(ns % 1'000'000'000);
    // Other threads get their turn at the mutex during the sleep. This thread alone changes
    // connections_, so fds still matches it afterwards.
    lock.unlock();
    const int ready = ppoll(fds.data(), fds.size(), &wait, nullptr);
    lock.lock();
    if (ready < 0) continue;
    if (fds[1].revents & POLLIN) accept();
    std::size_t i = 2;
    for (Connection& c : connections_) {
      if (i + 1 >= fds.size()) break;  // accepted in this round: polled from the next
      const short client = fds[i++].revents, server = fds[i++].revents;
      if (client & (POLLIN | POLLHUP | POLLERR)) read(c, true);
      if (server & (POLLIN | POLLHUP | POLLERR)) read(c, false);
      if (!c.closed && (client & POLLOUT)) write(c, true);
      if (!c.closed && (server & POLLOUT)) write(c, false);
    }
    // Done after the loop, so that the pairs in fds stay in step with the list.
    connections_.remove_if([](Connection& c) {
      if (!c.closed) return false;
      ::close(c.client);
      ::close(c.server);
      return true;
    });
  }
}

}  // namespace bench
