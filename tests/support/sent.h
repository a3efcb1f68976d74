#pragma once
// Counts the bytes one X connection writes to its server: every request
// with its data and padding, Xlib's and those made straight through XCB on
// the same connection, as they leave for the socket (the writes on its
// descriptor, whatever the count of system calls), so the count does not
// depend on timing or on how the writes are split. One counter at a time.
//
//   test::SentBytes sent(dpy);
//   ... requests ...
//   EXPECT_LT(sent.take(), 100u);  // the bytes since the last take()

#include <X11/Xlib.h>

#include <cstdint>

namespace test {

class SentBytes {
 public:
  explicit SentBytes(Display* dpy);
  ~SentBytes();
  SentBytes(const SentBytes&) = delete;
  SentBytes& operator=(const SentBytes&) = delete;

  // Flushes the connection and returns the bytes written since the counter
  // was made or last taken.
  std::uint64_t take();

 private:
  Display* dpy_;
  std::uint64_t taken_ = 0;
};

}  // namespace test
