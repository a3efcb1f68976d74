// The framing of an X connection (xframe.h).

#include "tests/support/xframe.h"

namespace test {
namespace {

std::uint64_t pad4(std::uint64_t n) { return (n + 3) & ~std::uint64_t(3); }

}  // namespace

std::uint32_t XFraming::read16(const Head& h, std::size_t at) const {
  return msb_ ? std::uint32_t(h[at]) << 8 | h[at + 1] : std::uint32_t(h[at + 1]) << 8 | h[at];
}

std::uint32_t XFraming::read32(const Head& h, std::size_t at) const {
  return msb_ ? read16(h, at) << 16 | read16(h, at + 2) : read16(h, at + 2) << 16 | read16(h, at);
}

std::uint64_t XFraming::clientLength(const Head& h) const {
  if (!client_.setUp) return h.size() < 12 ? 0 : 12 + pad4(read16(h, 6)) + pad4(read16(h, 8));
  if (h.size() < 4) return 0;
  if (const std::uint32_t units = read16(h, 2)) return 4 * std::uint64_t(units);
  // BIG-REQUESTS: never shorter than its own 8 bytes, even when the stream
  // says less, so the framing always moves on.
  return h.size() < 8 ? 0 : std::max<std::uint64_t>(8, 4 * std::uint64_t(read32(h, 4)));
}

std::uint64_t XFraming::serverLength(const Head& h) const {
  if (!server_.setUp) return h.size() < 8 ? 0 : 8 + 4 * std::uint64_t(read16(h, 6));
  if (h.size() < 8) return 0;
  const bool longer = h[0] == 1 || (h[0] & 0x7F) == 35;
  return 32 + (longer ? 4 * std::uint64_t(read32(h, 4)) : 0);
}

}  // namespace test
