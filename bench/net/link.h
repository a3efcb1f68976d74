#pragma once
// The benchmark's delay link: a loopback TCP proxy in front of an X server.
// Clients connect to 127.0.0.1:6000+N (DISPLAY=127.0.0.1:N); each of their
// connections is passed on to the server's unix socket. Every chunk read
// from either side is held for half the round trip before it is written
// on, so a request and its reply take one round trip, and everything that
// passes is read by an XWire and counted. With a rate, each direction is
// also a wire of that many bytes per second shared by every connection: a
// chunk is sent once the chunks before it in that direction have gone, and
// takes its size / rate to go (its serialisation), before the half round
// trip of its flight.
//
// One thread of its own moves the bytes; counts() and quiet() may be
// called from any thread.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/xwire.h"

namespace bench {

class DelayLink {
 public:
  // `serverDisplay` is the server's ":M".
  explicit DelayLink(const std::string& serverDisplay);
  ~DelayLink();
  DelayLink(const DelayLink&) = delete;
  DelayLink& operator=(const DelayLink&) = delete;

  bool ok() const { return listener_ >= 0; }
  const std::string& error() const { return error_; }
  // What a client sets DISPLAY to: "127.0.0.1:N".
  const std::string& display() const { return display_; }

  // The round trip, for the chunks read from now on.
  void setRoundTripMs(int ms);
  // Bytes per second each way, for the chunks read from now on; 0 for no
  // limit.
  void setRate(std::uint64_t bytesPerSecond);
  // Everything counted so far, over all connections.
  WireCounts counts();
  // True once nothing is held and nothing has passed for `ms`.
  bool quiet(int ms);

 private:
  struct Pipe;
  struct Connection;
  void run();
  void accept();
  void read(Connection& c, bool fromClient);
  void write(Connection& c, bool toClient);

  std::string server_;  // the server's display, ":N"
  std::string display_, error_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the thread's poll
  std::thread thread_;
  std::mutex mutex_;  // guards what follows, and every connection's state
  bool stop_ = false;
  std::uint64_t holdNs_ = 0;  // one way
  std::uint64_t rate_ = 0;    // bytes per second each way; 0 for none
  std::uint64_t busyUntilNs_[2] = {0, 0};  // when each way's wire is free again: to the server, to the client
  std::uint64_t lastActivityNs_ = 0;
  // How long a client must have been quiet for a reply to end a wait: three
  // quarters of the round trip.
  std::uint64_t clientQuietNs() const { return holdNs_ * 3 / 2; }
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);  // one read's bytes
  WireCounts counts_;
  std::list<Connection> connections_;  // Connection is complete where the list is used (link.cpp)
};

}  // namespace bench
