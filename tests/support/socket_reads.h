#pragma once
// A process's reads of its X server's socket, counted by a preload library
// (socket_reads.cpp, loaded with LD_PRELOAD): each read(), readv(), recv(),
// recvfrom() and recvmsg() call on a stream socket, local or TCP (the
// program has no other socket than its X connection), whatever it returns,
// is counted by descriptor in the file named by $BF_SOCKET_READS, which the
// library maps shared: a test reads the count whenever it likes, before and
// after a stretch of the program, with nothing asked of the process.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace test {

// The file's layout: a count per descriptor below kFds (later ones are not
// counted), and of those the reads that brought in nothing but
// ClientMessage events (a test's ping and its like, which come when they
// come: the library follows the X stream's messages to tell).
struct SocketReadCounts {
  static constexpr int kFds = 1024;
  std::uint64_t calls[kFds];
  std::uint64_t clientMessagesOnly[kFds];
};

// The calls counted so far in the file at `path`, over every descriptor; 0
// when the file is not there (the library was not loaded). Without the
// reads that brought in only ClientMessage events when `withoutClientMessages`.
inline std::uint64_t socketReads(const std::string& path, bool withoutClientMessages = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  SocketReadCounts counts{};
  const bool whole = ::pread(fd, &counts, sizeof counts, 0) == static_cast<ssize_t>(sizeof counts);
  ::close(fd);
  std::uint64_t total = 0;
  if (whole)
    for (int d = 0; d < SocketReadCounts::kFds; ++d)
      total += counts.calls[d] - (withoutClientMessages ? counts.clientMessagesOnly[d] : 0);
  return total;
}

}  // namespace test
