// XFraming cuts both directions of an X connection into their messages,
// whole or in any pieces, in either byte order, and keeps its place past a
// BIG-REQUESTS length that claims less than the request's own 8 bytes.

#include "tests/support/xframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v, bool msb) {
  b.push_back(std::uint8_t(msb ? v >> 8 : v));
  b.push_back(std::uint8_t(msb ? v : v >> 8));
}
void put32(Bytes& b, std::uint32_t v, bool msb) {
  put16(b, msb ? v >> 16 : v & 0xFFFF, msb);
  put16(b, msb ? v & 0xFFFF : v >> 16, msb);
}

// A set-up with a 4-byte authorisation name and 16 bytes of data; then a
// 2-unit request (opcode 43), a BIG-REQUESTS one of 3 units (opcode 1), one
// whose big length says 0 (opcode 2: taken as its 8 bytes), and a last
// 1-unit request (opcode 127).
Bytes clientStream(bool msb) {
  Bytes b{std::uint8_t(msb ? 'B' : 'l'), 0};
  put16(b, 11, msb);
  put16(b, 0, msb);
  put16(b, 4, msb);
  put16(b, 16, msb);
  put16(b, 0, msb);
  b.insert(b.end(), 20, 0);
  for (auto [opcode, units, big] : {std::tuple{43, 2, 0}, {1, 0, 3}, {2, 0, 0}, {127, 1, 0}}) {
    const std::size_t start = b.size();
    b.push_back(std::uint8_t(opcode));
    b.push_back(0);
    put16(b, std::uint32_t(units), msb);
    if (units == 0) put32(b, std::uint32_t(big), msb);
    const std::size_t bytes = units ? 4u * units : std::max(8, 4 * big);
    b.resize(start + bytes, 0);
  }
  return b;
}

TEST(XFraming, CutsRequestsInEitherByteOrderAndAnyPieces) {
  for (bool msb : {false, true})
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1000)}) {
      SCOPED_TRACE(testing::Message() << (msb ? "MSB first" : "LSB first") << ", pieces of " << piece);
      const Bytes stream = clientStream(msb);
      test::XFraming f;
      std::vector<int> opcodes;
      for (std::size_t at = 0; at < stream.size(); at += piece)
        f.fromClient(stream.data() + at, std::min(piece, stream.size() - at), [&](const test::XFraming::Head& h) {
          opcodes.push_back(h[0]);
          return false;
        });
      EXPECT_EQ(opcodes, (std::vector<int>{43, 1, 2, 127}));
    }
}

TEST(XFraming, CutsRepliesEventsAndTheSetUpAnswer) {
  test::XFraming f;
  const Bytes setUp{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  f.fromClient(setUp.data(), setUp.size(), [](const test::XFraming::Head&) { return false; });
  Bytes b{1, 0, 11, 0, 0, 0, 2, 0};  // set-up answer: 8 bytes and 2 units
  b.resize(16, 0);
  Bytes reply{1, 0, 7, 0};  // a reply to request 7 with 1 unit more
  put32(reply, 1, false);
  reply.resize(36, 0);
  Bytes event(32, 0);
  event[0] = 12;
  Bytes generic{35, 0, 0, 0};  // a GenericEvent with 2 units more
  put32(generic, 2, false);
  generic.resize(40, 0);
  for (const Bytes* m : {&reply, &event, &generic}) b.insert(b.end(), m->begin(), m->end());
  std::vector<std::pair<int, std::uint32_t>> seen;
  const bool any = f.fromServer(b.data(), b.size(), [&](const test::XFraming::Head& h) {
    seen.emplace_back(h[0], f.read16(h, 2));
    return h[0] == 1;
  });
  EXPECT_TRUE(any);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{{1, 7}, {12, 0}, {35, 0}}));
}

}  // namespace
