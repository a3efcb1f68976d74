#pragma once
// An X protocol proxy between the clients of a test and its server, which
// counts what crosses it: each request by its major opcode, and each reply
// by the major opcode of the request it answers. A reply is what a client
// waits for, so the replies a piece of work draws are its round trips.
//
//   test::XProxy proxy(server.display());
//   ASSERT_TRUE(proxy.ok()) << proxy.error();
//   program->start(proxy.display());     // the clients to count go through it
//   proxy.reset();
//   ...                                  // the work
//   EXPECT_EQ(proxy.counts().replies(X_GetGeometry), 0);
//
// It listens on TCP on the loopback (so a client sends no descriptors,
// which it could not pass on) and forwards each connection to the server's
// Unix socket, on a thread of its own. A count is made before the bytes are
// passed on, so once a client has its reply, the reply is counted.

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace test {

struct ProtocolCounts {
  std::map<int, int> requestsByOpcode, repliesByOpcode;
  int requests(int opcode) const;
  int replies(int opcode) const;
  int replies() const;  // all of them
  // "GetGeometry ×2, GetInputFocus ×1", for failure messages.
  std::string describeReplies() const;
};

class XProxy {
 public:
  explicit XProxy(const std::string& serverDisplay);  // ":N"
  ~XProxy();
  XProxy(const XProxy&) = delete;
  XProxy& operator=(const XProxy&) = delete;

  bool ok() const { return listener_ >= 0; }
  const std::string& error() const { return error_; }
  // The display name clients use to connect through the proxy.
  const std::string& display() const { return display_; }

  // What has crossed since the last reset(), over every connection.
  ProtocolCounts counts() const;
  void reset();

 private:
  void run();

  std::string server_;  // the server's display, ":N"
  std::string display_;
  std::string error_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to end the thread
  mutable std::mutex mutex_;
  ProtocolCounts counts_;
  std::thread thread_;
};

}  // namespace test
