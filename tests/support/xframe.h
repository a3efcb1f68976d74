#pragma once
// One X connection cut into its messages as it passes, both ways, for the
// readers that count what crosses it (xproxy.h, the network benchmark's
// link).
//
// From the client: the set-up (12 bytes, then the authorisation name and
// data, each padded to 4), then requests, each with its length in 4-byte
// units in bytes 2-3, or, where that is 0 (BIG-REQUESTS), in bytes 4-7; the
// n-th request has sequence number n. From the server: the set-up answer
// (8 bytes and 4 × the length in bytes 6-7), then 32-byte messages: a reply
// (type 1) and a GenericEvent (type 35) carry 4 × the length in bytes 4-7
// more; errors and other events carry none. A reply or an error carries the
// low 16 bits of its request's sequence number in bytes 2-3. Numbers are in
// the byte order the client named first ('l' or 'B').

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

class XFraming {
 public:
  // The first bytes of a message: its length is known from them, and up to
  // kHead are kept (a QueryExtension's name, a reply's first words).
  static constexpr std::size_t kHead = 64;
  using Head = std::vector<std::uint8_t>;

  // Bytes from the client, in order: `request(head)` for each request once
  // it has passed whole (none for the set-up). True when any call was.
  template <class Request>
  bool fromClient(const std::uint8_t* p, std::size_t n, Request&& request) {
    if (!client_.setUp && client_.head.empty() && n > 0) msb_ = p[0] == 'B';
    return feed(client_, p, n, [this](const Head& h) { return clientLength(h); }, request);
  }
  // Bytes from the server, in order: `message(head)` for each reply, error
  // and event once it has passed whole (none for the set-up answer).
  template <class Message>
  bool fromServer(const std::uint8_t* p, std::size_t n, Message&& message) {
    return feed(server_, p, n, [this](const Head& h) { return serverLength(h); }, message);
  }

  // A number of the message, in the client's byte order.
  std::uint32_t read16(const Head& h, std::size_t at) const;
  std::uint32_t read32(const Head& h, std::size_t at) const;

 private:
  struct Framer {
    Head head;
    std::uint64_t length = 0;  // 0 until known from the head
    std::uint64_t got = 0;
    bool setUp = false;  // the set-up has passed
  };
  // The message's length, or 0 while the head is too short to tell.
  std::uint64_t clientLength(const Head& h) const;
  std::uint64_t serverLength(const Head& h) const;

  template <class Length, class Done>
  static bool feed(Framer& f, const std::uint8_t* p, std::size_t n, Length&& lengthOf, Done&& done) {
    bool any = false;
    while (n > 0) {
      if (f.length == 0) {
        f.head.push_back(*p++);
        --n;
        ++f.got;
        f.length = lengthOf(f.head);
      } else {
        const std::uint64_t take = std::min<std::uint64_t>(n, f.length - f.got);
        const std::size_t into =
            f.head.size() < kHead ? std::min<std::size_t>(kHead - f.head.size(), std::size_t(take)) : 0;
        f.head.insert(f.head.end(), p, p + into);
        p += take;
        n -= std::size_t(take);
        f.got += take;
      }
      if (f.length != 0 && f.got >= f.length) {
        if (f.setUp) any = done(f.head) || any;
        f.setUp = true;
        f.head.clear();
        f.length = 0;
        f.got = 0;
      }
    }
    return any;
  }

  Framer client_, server_;
  bool msb_ = false;  // the byte order the client chose
};

}  // namespace test
