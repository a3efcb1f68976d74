// The counting X protocol proxy of the X tests. Each connection is cut
// into its messages by an XFraming (xframe.h): each request is counted by
// its opcode, and each reply by the opcode of the request whose sequence
// number it carries.

#include "tests/support/xproxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/support/xframe.h"
#include "tests/support/xserver.h"

namespace test {
namespace {

// Relays bytes between X clients and one server on a single thread, tallying requests and replies
// on the way. The constructor opens the loopback listener and a wake pipe before starting the
// thread; run() then polls these and both sockets of each connection, counts what it reads and
// writes it to the opposite side. The connections belong to the thread alone, while the counts are
// shared with callers under mutex_. The destructor wakes and joins the thread before closing the
// descriptors it polls.
const char* opcodeName(int opcode) {
  switch (opcode) {
    case 3: return "GetWindowAttributes";
    case 14: return "GetGeometry";
    case 15: return "QueryTree";
    case 16: return "InternAtom";
    case 20: return "GetProperty";
    case 40: return "TranslateCoordinates";
    case 43: return "GetInputFocus";
    case 73: return "GetImage";
    case 98: return "QueryExtension";
    default: return nullptr;
  }
}

// Owns both sockets, so dropping a connection closes its two sides together; a half-made one keeps
// -1 for the side it lacks.
struct Connection {
  int client = -1, server = -1;
  XFraming framing;
  std::uint32_t sequence = 0;
  // Slots are reused as the number wraps: request 65537 overwrites slot 1.
  std::array<std::uint8_t, 65536> opcodeOf{};  // by the low 16 bits of a sequence number

  ~Connection() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
};

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the test process.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

int ProtocolCounts::requests(int opcode) const {
  auto it = requestsByOpcode.find(opcode);
  return it == requestsByOpcode.end() ? 0 : it->second;
}

int ProtocolCounts::replies(int opcode) const {
  auto it = repliesByOpcode.find(opcode);
  return it == repliesByOpcode.end() ? 0 : it->second;
}

int ProtocolCounts::replies() const {
  int n = 0;
  for (const auto& [opcode, count] : repliesByOpcode) n += count;
  return n;
}

std::string ProtocolCounts::describeReplies() const {
  std::ostringstream out;
  for (const auto& [opcode, count] : repliesByOpcode) {
    // Nothing has been written before the first entry, so the separator goes only between entries.
    if (out.tellp() > 0) out << ", ";
    if (const char* name = opcodeName(opcode)) out << name;
    else out << "opcode " << opcode;
    out << " x" << count;
  }
  return out.tellp() > 0 ? out.str() : "none";
}

XProxy::XProxy(const std::string& serverDisplay) {
  // Only the colon is checked here; the server is first dialled when a client connects.
  const std::size_t colon = serverDisplay.rfind(':');
  if (colon == std::string::npos) {
    error_ = "not a local display: " + serverDisplay;
    return;
  }
  server_ = serverDisplay;
  listener_ = listenLoopback(display_);
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    // The message is built before close(), which could change errno. Setting listener_ back to -1
    // then makes ok() false.
    error_ = std::string("cannot listen: ") + std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

XProxy::~XProxy() {
  // The thread exists only if the constructor reached its end.
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

ProtocolCounts XProxy::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void XProxy::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Connections keep their sequence numbers and opcodes, so a reply to a request made before the
  // reset still counts under the right opcode.
  counts_ = {};
}

void XProxy::run() {
  std::vector<std::unique_ptr<Connection>> connections;
  auto accept = [&] {
    auto c = std::make_unique<Connection>();
    c->client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c->client >= 0) c->server = connectLocal(server_);
    if (c->client < 0 || c->server < 0) {
      // The client sees its connection closed; the test's log says why.
      std::fprintf(stderr, "xproxy: %s %s: %s\n", c->client < 0 ? "cannot accept a client on" : "cannot reach",
                   c->client < 0 ? display_.c_str() : server_.c_str(), std::strerror(errno));
      return;
    }
    connections.push_back(std::move(c));
  };
  auto upward = [&](Connection& c, const std::uint8_t* data, std::size_t size) {
    c.framing.fromClient(data, size, [&](const XFraming::Head& m) {
      // Incremented before use, because the first request after the set-up is number 1.
      c.opcodeOf[++c.sequence & 0xFFFF] = m[0];
      ++counts_.requestsByOpcode[m[0]];
      return false;
    });
  };
  auto downward = [&](Connection& c, const std::uint8_t* data, std::size_t size) {
    c.framing.fromServer(data, size, [&](const XFraming::Head& m) {
      // Errors and events are passed over. A reply with 7 in bytes 2-3 counts under the opcode
      // stored in slot 7.
      if (m[0] == 1) ++counts_.repliesByOpcode[c.opcodeOf[c.framing.read16(m, 2)]];
      return false;
    });
  };
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& c : connections) {
      fds.push_back({c->client, POLLIN, 0});
      fds.push_back({c->server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) accept();
    // Entries come in pairs after the first two: i = 5 is fds[7], the server side of
    // connections[2]. A connection just accepted has no entry yet and waits for the next round.
    for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
      // Any event counts, so a hang-up also reaches recv(). The pointer is null if the client's
      // side closed the connection earlier in this round.
      if (!fds[i + 2].revents || !connections[i / 2]) continue;
      Connection& c = *connections[i / 2];
      const bool fromClient = i % 2 == 0;
      const ssize_t n = ::recv(fds[i + 2].fd, buffer.data(), buffer.size(), 0);
      bool open = n > 0;
      if (open) {
        {
          // Counted before it is passed on: a client that has its reply
          // finds it counted.
          std::lock_guard<std::mutex> lock(mutex_);
          if (fromClient) upward(c, buffer.data(), std::size_t(n));
          else downward(c, buffer.data(), std::size_t(n));
        }
        // Sent outside the lock, so a slow peer does not hold up counts() or reset().
        open = writeAll(fromClient ? c.server : c.client, buffer.data(), std::size_t(n));
      }
      if (n < 0) std::fprintf(stderr, "xproxy: reading from the %s: %s\n", fromClient ? "client" : "server", std::strerror(errno));
      if (!open) connections[i / 2].reset();  // one side closed: both go
    }
    // Removed only after the loop, since erasing sooner would shift the connections that i / 2
    // refers to.
    std::erase(connections, nullptr);
  }
}

}  // namespace test
