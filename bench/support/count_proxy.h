#pragma once
// A counting proxy between the clients of a benchmark and its X server, on
// a Unix socket, so that what passes is exactly what would pass without it:
// the descriptors sent with the bytes (MIT-SHM's memfd segments) go on
// with them. It takes a display number of its own (its lock file in /tmp,
// as an X server's, so that no server starting meanwhile takes it) and
// listens on that display's abstract socket, where Xlib and XCB look
// first. Every connection is passed on to the server's socket and read by
// an XWire as it passes.
//
// Two threads per connection, one each way, with blocking reads and
// writes; counts() may be called from any thread.

#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/xwire.h"

namespace bench {

class CountingProxy {
 public:
  explicit CountingProxy(const std::string& serverDisplay);  // ":N"
  ~CountingProxy();
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  bool ok() const { return listener_ >= 0; }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":M", for the clients
  WireCounts counts();

 private:
  struct Connection;
  void acceptLoop();
  void pass(Connection& c, bool fromClient);

  std::string server_, display_, lock_, error_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;  // guards the counts and every connection's XWire
  WireCounts counts_;
  std::list<Connection> connections_;
};

}  // namespace bench
