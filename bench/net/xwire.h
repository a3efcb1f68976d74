#pragma once
// Reads one X connection as it passes the delay link: the client's set-up
// and requests, the server's set-up reply, replies, errors and events. It
// counts the requests that wait for a reply, by name, from the opcodes of
// the core protocol and of the extensions whose major opcodes it learns
// from the QueryExtension replies it sees; and, for every extension, the
// requests the server answered with a reply.
//
// Requests are framed by their 16-bit length in 4-byte units, or, when it
// is 0 (BIG-REQUESTS), by the 32-bit length that follows.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct WireCounts {
  std::uint64_t toServer = 0, toClient = 0;  // bytes each way
  std::map<std::string, long> replyRequests;  // requests known to have replies, by name
  long answered = 0;  // requests the server answered with a reply (any extension)
  long waits = 0;     // quiet spells of the client ended by a reply (counted by the link)
  long connections = 0;  // X connections opened (counted by the link)
  // Replies and errors naming a request not sent yet: the reading lost the
  // framing, and the counts are not to be trusted.
  long unmatched = 0;

  long replyRequestTotal() const;
  // "InternAtom 5, GetProperty 2": the names, most frequent first.
  std::string breakdown() const;
  WireCounts since(const WireCounts& before) const;
};

// The names the counts use for the requests they know to have replies.
std::string countedRequests();

class XWire {
 public:
  // Bytes from the client, in order; true when they hold a request known
  // to have a reply.
  bool fromClient(const std::uint8_t* p, std::size_t n, WireCounts& c);
  // Bytes from the server, in order; true when they hold a reply.
  bool fromServer(const std::uint8_t* p, std::size_t n, WireCounts& c);

 private:
  // Gathers one message at a time: its first bytes (up to kKeep), then
  // skips the rest. `header` is how many bytes tell its length.
  struct Framer {
    static constexpr std::size_t kKeep = 64;
    std::vector<std::uint8_t> head;
    std::uint64_t length = 0;  // 0 until known
    std::uint64_t got = 0;
  };
  std::uint64_t clientLength(const std::vector<std::uint8_t>& h, bool& needMore) const;
  std::uint64_t serverLength(const std::vector<std::uint8_t>& h, bool& needMore) const;
  bool onRequest(const std::vector<std::uint8_t>& h, WireCounts& c);
  bool onServerMessage(const std::vector<std::uint8_t>& h, WireCounts& c);
  std::uint32_t read16(const std::vector<std::uint8_t>& h, std::size_t at) const;
  std::uint32_t read32(const std::vector<std::uint8_t>& h, std::size_t at) const;

  Framer client_, server_;
  bool clientSetUp_ = false, serverSetUp_ = false;
  bool msb_ = false;           // the byte order the client chose
  std::uint16_t sequence_ = 0;  // of the last request sent
  std::map<std::uint16_t, std::string> queries_;  // QueryExtension requests by sequence: the name asked for
  std::map<std::uint8_t, std::string> extensions_;  // major opcode -> extension name
};

}  // namespace bench
