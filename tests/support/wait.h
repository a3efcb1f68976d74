#pragma once
// Waiting on a condition: the one polling loop of the tests and the
// benchmarks.

#include <chrono>
#include <functional>
#include <thread>

namespace test {

// Polls `done`, pausing `period` between polls, until it holds or `timeout`
// passes; it is asked once more at the deadline. True when it held.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::microseconds timeout,
                      std::chrono::microseconds period = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(period);
  }
  return done();
}

}  // namespace test
