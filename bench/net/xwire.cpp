// The X connection reader of the delay link (xwire.h). Opcodes and the
// requests that have replies are those of the X protocol and of each
// extension's protocol document.

#include "bench/net/xwire.h"

#include <algorithm>
#include <utility>

namespace bench {

namespace {

// Follows both directions of one X connection as raw bytes, cut at any point, and turns them into
// counts. fromClient and fromServer add up the bytes and pass them to feed, which splits them into
// messages by clientLength or serverLength and hands the kept head of each to onRequest or
// onServerMessage. The two directions share state: the client's first byte sets the byte order for
// both, replies are checked against the request counter, and a QueryExtension request is completed
// by its reply, which teaches the extension's major opcode. So each direction must be fed in
// order, and a request before its reply.
struct Named {
  int opcode;
  const char* name;
};

// Core requests with replies.
constexpr Named kCore[] = {
    {3, "GetWindowAttributes"}, {14, "GetGeometry"},      {15, "QueryTree"},
    {16, "InternAtom"},         {17, "GetAtomName"},      {20, "GetProperty"},
    {21, "ListProperties"},     {23, "GetSelectionOwner"}, {26, "GrabPointer"},
    {31, "GrabKeyboard"},       {38, "QueryPointer"},     {39, "GetMotionEvents"},
    {40, "TranslateCoordinates"}, {43, "GetInputFocus"},  {44, "QueryKeymap"},
    {47, "QueryFont"},          {48, "QueryTextExtents"}, {49, "ListFonts"},
    {50, "ListFontsWithInfo"},  {52, "GetFontPath"},      {73, "GetImage"},
    {83, "ListInstalledColormaps"}, {84, "AllocColor"},   {85, "AllocNamedColor"},
    {86, "AllocColorCells"},    {87, "AllocColorPlanes"}, {91, "QueryColors"},
    {92, "LookupColor"},        {97, "QueryBestSize"},    {98, "QueryExtension"},
    {99, "ListExtensions"},     {101, "GetKeyboardMapping"}, {103, "GetKeyboardControl"},
    {106, "GetPointerControl"}, {108, "GetScreenSaver"},  {110, "ListHosts"},
    {116, "SetPointerMapping"}, {117, "GetPointerMapping"}, {118, "SetModifierMapping"},
    {119, "GetModifierMapping"},
};

struct Extension {
  const char* name;   // as QueryExtension asks for it
  const char* short_;  // as the counts show it
  std::vector<Named> requests;  // minor opcodes with replies
};

// Built once, on the first call, and shared by all connections. Only minor opcodes listed here are
// counted by name; a reply to a request that is not listed still adds to `answered`.
const std::vector<Extension>& extensionTable() {
  static const std::vector<Extension> table = {
      {"BIG-REQUESTS", "BigReq", {{0, "Enable"}}},
      {"MIT-SHM", "Shm", {{0, "QueryVersion"}, {4, "GetImage"}, {7, "CreateSegment"}}},
      {"RANDR",
       "RandR",
       {{0, "QueryVersion"}, {1, "OldGetScreenInfo"}, {2, "SetScreenConfig"}, {5, "GetScreenInfo"},
        {6, "GetScreenSizeRange"}, {8, "GetScreenResources"}, {9, "GetOutputInfo"}, {10, "ListOutputProperties"},
        {11, "QueryOutputProperty"}, {15, "GetOutputProperty"}, {16, "CreateMode"}, {20, "GetCrtcInfo"},
        {21, "SetCrtcConfig"}, {22, "GetCrtcGammaSize"}, {23, "GetCrtcGamma"}, {25, "GetScreenResourcesCurrent"},
        {27, "GetCrtcTransform"}, {28, "GetPanning"}, {29, "SetPanning"}, {31, "GetOutputPrimary"},
        {32, "GetProviders"}, {33, "GetProviderInfo"}, {36, "ListProviderProperties"},
        {37, "QueryProviderProperty"}, {41, "GetProviderProperty"}, {42, "GetMonitors"}, {45, "CreateLease"}}},
      {"XKEYBOARD",
       "Xkb",
       {{0, "UseExtension"}, {4, "GetState"}, {6, "GetControls"}, {8, "GetMap"}, {10, "GetCompatMap"},
        {12, "GetIndicatorState"}, {13, "GetIndicatorMap"}, {15, "GetNamedIndicator"}, {17, "GetNames"},
        {19, "GetGeometry"}, {21, "PerClientFlags"}, {22, "ListComponents"}, {23, "GetKbdByName"},
        {24, "GetDeviceInfo"}, {101, "SetDebuggingFlags"}}},
      {"XFIXES", "XFixes", {{0, "QueryVersion"}, {4, "GetCursorImage"}, {19, "FetchRegion"}, {24, "GetCursorName"},
                            {25, "GetCursorImageAndName"}}},
      {"RENDER", "Render", {{0, "QueryVersion"}, {1, "QueryPictFormats"}, {2, "QueryPictIndexValues"},
                            {29, "QueryFilters"}}},
      {"Generic Event Extension", "GE", {{0, "QueryVersion"}}},
      {"XInputExtension",
       "XI",
       {{1, "GetExtensionVersion"}, {2, "ListInputDevices"}, {3, "OpenDevice"}, {5, "SetDeviceMode"},
        {7, "GetSelectedExtensionEvents"}, {9, "GetDeviceDontPropagateList"}, {10, "GetDeviceMotionEvents"},
        {11, "ChangeKeyboardDevice"}, {12, "ChangePointerDevice"}, {13, "GrabDevice"}, {20, "GetDeviceFocus"},
        {22, "GetFeedbackControl"}, {24, "GetDeviceKeyMapping"}, {26, "GetDeviceModifierMapping"},
        {27, "SetDeviceModifierMapping"}, {28, "GetDeviceButtonMapping"}, {29, "SetDeviceButtonMapping"},
        {30, "QueryDeviceState"}, {33, "SetDeviceValuators"}, {34, "GetDeviceControl"},
        {35, "ChangeDeviceControl"}, {36, "ListDeviceProperties"}, {39, "GetDeviceProperty"},
        {40, "XIQueryPointer"}, {45, "XIGetClientPointer"}, {47, "XIQueryVersion"}, {48, "XIQueryDevice"},
        {50, "XIGetFocus"}, {51, "XIGrabDevice"}, {54, "XIPassiveGrabDevice"}, {56, "XIListProperties"},
        {59, "XIGetProperty"}, {60, "XIGetSelectedEvents"}}},
      {"SHAPE", "Shape", {{0, "QueryVersion"}, {5, "QueryExtents"}, {7, "InputSelected"}, {8, "GetRectangles"}}},
      {"SYNC", "Sync", {{0, "Initialize"}, {1, "ListSystemCounters"}, {5, "QueryCounter"}, {10, "QueryAlarm"},
                        {13, "GetPriority"}, {18, "QueryFence"}}},
      {"XINERAMA", "Xinerama", {{0, "QueryVersion"}, {1, "GetState"}, {2, "GetScreenCount"}, {3, "GetScreenSize"},
                                {4, "IsActive"}, {5, "QueryScreens"}}},
      {"XTEST", "XTest", {{0, "GetVersion"}, {1, "CompareCursor"}}},
      {"Composite", "Composite", {{0, "QueryVersion"}, {7, "GetOverlayWindow"}}},
      {"DAMAGE", "Damage", {{0, "QueryVersion"}}},
      {"Present", "Present", {{0, "QueryVersion"}, {4, "QueryCapabilities"}}},
  };
  return table;
}

// Null means the opcode is not in kCore, which onRequest takes as a request without a reply.
const char* coreName(int opcode) {
  for (const Named& n : kCore)
    if (n.opcode == opcode) return n.name;
  return nullptr;
}

// "RandR QueryVersion" for a minor opcode with a reply, else empty.
std::string extensionRequest(const std::string& extension, int minor) {
  // The match is exact, because `extension` is the text the client itself sent in QueryExtension.
  // An extension or minor opcode outside the table falls through to the empty string, and the
  // request is then not counted by name.
  for (const Extension& e : extensionTable())
    if (extension == e.name)
      for (const Named& n : e.requests)
        if (n.opcode == minor) return std::string(e.short_) + " " + n.name;
  return {};
}

// Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
std::uint64_t pad4(std::uint64_t n) { return (n + 3) & ~std::uint64_t(3); }

// Feeds bytes to a framer: gathers the first bytes of each message until
// `length(head, needMore)` knows its length (needMore asks for more of the
// head first), keeps up to kKeep of them, skips the rest, and calls
// `done(head)` at its end. Returns whether any `done` returned true.
template <typename Framer, typename Length, typename Done>
bool feed(Framer& f, const std::uint8_t* p, std::size_t n, Length&& lengthOf, Done&& done) {
  // Binds by reference to the framer's members in their declaration order, so reordering them in
  // the header would change what these names mean. Through them a message cut off at the end of
  // one call goes on in the next.
  auto& [head, length, got] = f;
  constexpr std::size_t keep = Framer::kKeep;
  bool any = false;
  while (n > 0) {
    // The length is still unknown, so bytes go in one at a time and lengthOf is asked after each.
    // Reading no further than it needs matters, as a message can be as short as 4 bytes and the
    // byte after it belongs to the next one.
    if (length == 0) {
      head.push_back(*p++);
      --n;
      ++got;
      bool needMore = false;
      length = lengthOf(head, needMore);
      if (needMore) length = 0;
    } else {
      // Never takes more than the rest of this message, so the next one in the same buffer starts
      // cleanly. With 8 bytes of 200 gathered and 100 at hand, take is 100 and into is 56, which
      // fills the head to 64; the other 44 are only counted.
      const std::uint64_t take = std::min<std::uint64_t>(n, length - got);
      const std::size_t into = head.size() < keep ? std::min<std::size_t>(keep - head.size(), std::size_t(take)) : 0;
      head.insert(head.end(), p, p + into);
      p += take;
      n -= std::size_t(take);
      got += take;
    }
    // Also reached straight after the length became known, for a message that ends there, such as
    // a request of one 4-byte unit.
    if (length != 0 && got >= length) {
      // done stands first so that it runs for every message; with `any` first, the || would skip
      // it once one message had returned true.
      any = done(head) || any;
      head.clear();
      length = 0;
      got = 0;
    }
  }
  return any;
}

}  // namespace

std::string countedRequests() {
  std::string s = "core:";
  for (const Named& n : kCore) s += std::string(" ") + n.name;
  for (const Extension& e : extensionTable()) {
    s += std::string("; ") + e.short_ + ":";
    for (const Named& n : e.requests) s += std::string(" ") + n.name;
  }
  return s;
}

// Sums only the requests known by name, so it can differ from `answered`.
long WireCounts::replyRequestTotal() const {
  long total = 0;
  for (const auto& [name, count] : replyRequests) total += count;
  return total;
}

std::string WireCounts::breakdown() const {
  std::vector<std::pair<std::string, long>> v(replyRequests.begin(), replyRequests.end());
  // Stable, so names with equal counts keep the map's alphabetical order.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string s;
  for (const auto& [name, count] : v) {
    // since() leaves names at 0 when they did not occur in its span; they are dropped here.
    if (count == 0) continue;
    if (!s.empty()) s += ", ";
    s += name + " " + std::to_string(count);
  }
  return s.empty() ? "none" : s;
}

// `before` must be an earlier snapshot of the same counts: the byte totals are unsigned and would
// wrap if it were later.
WireCounts WireCounts::since(const WireCounts& before) const {
  WireCounts d = *this;
  d.toServer -= before.toServer;
  d.toClient -= before.toClient;
  d.answered -= before.answered;
  d.waits -= before.waits;
  d.connections -= before.connections;
  d.unmatched -= before.unmatched;
  for (const auto& [name, count] : before.replyRequests) d.replyRequests[name] -= count;
  return d;
}

// The caller must have checked that both bytes are in the head; nothing is checked here.
std::uint32_t XWire::read16(const std::vector<std::uint8_t>& h, std::size_t at) const {
  return msb_ ? std::uint32_t(h[at]) << 8 | h[at + 1] : std::uint32_t(h[at + 1]) << 8 | h[at];
}

std::uint32_t XWire::read32(const std::vector<std::uint8_t>& h, std::size_t at) const {
  return msb_ ? read16(h, at) << 16 | read16(h, at + 2) : read16(h, at + 2) << 16 | read16(h, at);
}

// The set-up request: 12 bytes, then the authorisation name and data, each
// padded to 4. A request: its length in 4-byte units, or 0 and then the
// length in a 32-bit word (BIG-REQUESTS).
std::uint64_t XWire::clientLength(const std::vector<std::uint8_t>& h, bool& needMore) const {
  if (!clientSetUp_) {
    // The comma expression sets needMore and returns 0, which feed takes as length not known yet.
    if (h.size() < 12) return needMore = true, 0;
    // A name of 18 bytes and data of 16 give 12 + 20 + 16 = 48.
    return 12 + pad4(read16(h, 6)) + pad4(read16(h, 8));
  }
  if (h.size() < 4) return needMore = true, 0;
  if (const std::uint32_t units = read16(h, 2)) return 4 * std::uint64_t(units);
  if (h.size() < 8) return needMore = true, 0;
  // The 8 bytes read so far are part of the request, so the length is at least 8; a result of 0
  // would tell feed that it is still unknown.
  return std::max<std::uint64_t>(8, 4 * std::uint64_t(read32(h, 4)));
}

// The set-up reply: 8 bytes and then its length in 4-byte units. Then
// 32-byte messages; replies and generic events carry 4-byte units more.
std::uint64_t XWire::serverLength(const std::vector<std::uint8_t>& h, bool& needMore) const {
  if (!serverSetUp_) {
    if (h.size() < 8) return needMore = true, 0;
    return 8 + 4 * std::uint64_t(read16(h, 6));
  }
  if (h.size() < 8) return needMore = true, 0;
  // 1 is a reply and 35 a generic event; the mask removes the top bit, which marks an event sent
  // by another client. Errors and other events stay at 32 bytes, whatever their bytes 4 to 7 hold.
  // A reply with 2 extra units is 40 bytes long.
  const bool longer = h[0] == 1 || (h[0] & 0x7F) == 35;
  return 32 + (longer ? 4 * std::uint64_t(read32(h, 4)) : 0);
}

bool XWire::onRequest(const std::vector<std::uint8_t>& h, WireCounts& c) {
  // The set-up request takes no sequence number, so the first real request is number 1, as the
  // server counts.
  if (!clientSetUp_) {
    clientSetUp_ = true;
    return false;
  }
  // Counts every request, named or not, and wraps at 65536 like the 16-bit number in the server's
  // messages. Skipping one would shift all later matches.
  ++sequence_;
  const std::uint8_t opcode = h[0];
  std::string name;
  if (opcode < 128) {
    if (const char* core = coreName(opcode)) name = core;
    if (opcode == 98 && h.size() >= 8) {
      // The head holds at most 64 bytes, so a name is cut to the 56 that can follow the first 8.
      const std::size_t n = std::min<std::size_t>(read16(h, 4), h.size() - 8);
      queries_[sequence_] = std::string(h.begin() + 8, h.begin() + 8 + std::ptrdiff_t(n));
    }
  } else if (auto it = extensions_.find(opcode); it != extensions_.end()) {
    // The major opcode is known only after onServerMessage has seen the QueryExtension reply;
    // before that the name stays empty.
    name = extensionRequest(it->second, h[1]);
  }
  if (name.empty()) return false;
  ++c.replyRequests[name];
  return true;
}

bool XWire::onServerMessage(const std::vector<std::uint8_t>& h, WireCounts& c) {
  if (!serverSetUp_) {
    serverSetUp_ = true;
    return false;
  }
  if (h[0] > 1) return false;  // an event
  const std::uint16_t sequence = std::uint16_t(read16(h, 2));
  // The difference is taken modulo 65536, so it survives the wrap: with 2 sent last, a message for
  // 65535 is 3 behind and fine. With 5 sent last, one for 6 gives 65535, which is in the upper
  // half and so ahead of the client.
  if (std::uint16_t(sequence_ - sequence) >= 0x8000) ++c.unmatched;
  if (h[0] == 0) return false;  // an error
  // Counts reply messages, so a ListFontsWithInfo adds one for each reply in its series.
  ++c.answered;
  if (auto it = queries_.find(sequence); it != queries_.end()) {
    if (h.size() >= 10 && h[8]) extensions_[h[9]] = it->second;  // present, major opcode
    // Sequence numbers come round again, so a used entry must not stay to claim a later reply.
    queries_.erase(it);
  }
  return true;
}

bool XWire::fromClient(const std::uint8_t* p, std::size_t n, WireCounts& c) {
  // Only the very first byte of the connection tells the byte order, and it must be read before
  // feed, whose length functions depend on it.
  if (!clientSetUp_ && client_.head.empty() && n > 0) msb_ = p[0] == 'B';
  c.toServer += n;
  return feed(
      client_, p, n,
      [&](const std::vector<std::uint8_t>& h, bool& more) { return clientLength(h, more); },
      [&](const std::vector<std::uint8_t>& h) { return onRequest(h, c); });
}

bool XWire::fromServer(const std::uint8_t* p, std::size_t n, WireCounts& c) {
  c.toClient += n;
  return feed(
      server_, p, n,
      [&](const std::vector<std::uint8_t>& h, bool& more) { return serverLength(h, more); },
      [&](const std::vector<std::uint8_t>& h) { return onServerMessage(h, c); });
}

}  // namespace bench
