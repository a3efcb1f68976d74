#pragma once
// Reads one X connection as it passes a proxy (the network benchmark's
// delay link, the program benchmark's counting proxy): the client's set-up
// and requests, the server's set-up reply, replies, errors and events. It
// counts the requests that wait for a reply, by name, from the opcodes of
// the core protocol and of the extensions whose major opcodes it learns
// from the QueryExtension replies it sees; and, for every extension, the
// requests the server answered with a reply. And what the requests have
// the server copy: the pixels put (PutImage, MIT-SHM's ShmPutImage) and
// the areas copied (CopyArea), in bytes.
//
// The messages are cut out by test::XFraming (tests/support/xframe.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/xframe.h"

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
  // What the server copies: the area of each image put or area copied,
  // times its bytes per pixel (from the image's depth: 1, 2 or 4 bytes; a
  // bitmap an eighth; CopyArea names no depth and is counted at 4, the
  // benchmarks' screens being 24-bit).
  std::uint64_t putBytes = 0, shmPutBytes = 0, copyBytes = 0;
  long puts = 0, shmPuts = 0, copies = 0;  // the requests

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
  bool onRequest(const test::XFraming::Head& h, WireCounts& c);
  bool onServerMessage(const test::XFraming::Head& h, WireCounts& c);
  void countCopies(const test::XFraming::Head& h, WireCounts& c) const;

  test::XFraming framing_;
  std::uint16_t sequence_ = 0;  // of the last request sent
  std::map<std::uint16_t, std::string> queries_;  // QueryExtension requests by sequence: the name asked for
  std::map<std::uint8_t, std::string> extensions_;  // major opcode -> extension name
};

}  // namespace bench
