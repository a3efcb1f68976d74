#pragma once
// GUIDs for class and interface ids, parsed from their registry text form at
// compile time: com::Guid::parse("{E1211353-8E94-11D1-8808-00C04FC2C602}").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace com {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; a malformed text in a
  // constant expression fails to compile.
  static consteval Guid parse(std::string_view text) {
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
      throw "malformed GUID text";
    auto hex = [&](std::size_t at, int digits) {
      std::uint64_t v = 0;
      for (int i = 0; i < digits; ++i) {
        char c = text[at + static_cast<std::size_t>(i)];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) throw "malformed GUID text";
        v = v * 16 + static_cast<std::uint64_t>(d);
      }
      return v;
    };
    Guid g;
    g.data1 = static_cast<std::uint32_t>(hex(1, 8));
    g.data2 = static_cast<std::uint16_t>(hex(10, 4));
    g.data3 = static_cast<std::uint16_t>(hex(15, 4));
    g.data4[0] = static_cast<std::uint8_t>(hex(20, 2));
    g.data4[1] = static_cast<std::uint8_t>(hex(22, 2));
    for (std::size_t i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<std::uint8_t>(hex(25 + 2 * i, 2));
    return g;
  }

  std::string toString() const;  // upper-case registry form with braces
};

using CLSID = Guid;
using IID = Guid;

}  // namespace com
