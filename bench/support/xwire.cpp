// The X connection reader (xwire.h). Opcodes and the
// requests that have replies are those of the X protocol and of each
// extension's protocol document.

#include "bench/support/xwire.h"

#include <algorithm>
#include <utility>

namespace bench {

namespace {

// One opcode and its name. The opcode is a major one in kCore but a minor one in an Extension's
// list, so 4 means nothing without knowing which table it came from.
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

// The table is built on the first call and then shared. Lookups compare with `name`, the string
// clients send in QueryExtension, so that spelling must match the protocol exactly, while `short_`
// affects only the displayed text.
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

// Neither request has a reply, so neither stands in kCore; countCopies looks for them separately.
constexpr int kCopyArea = 62, kPutImage = 72;
constexpr int kShmPutImage = 3;  // MIT-SHM's minor opcode

// Bytes of an image of w × h pixels at `depth`, as the server lays out a
// ZPixmap of it on a screen of 32 bits per pixel at depth 24.
std::uint64_t imageBytes(std::uint32_t w, std::uint32_t h, int depth) {
  // Widened before multiplying, so the product of two 32-bit sides cannot overflow.
  const std::uint64_t area = std::uint64_t(w) * h;
  if (depth == 1) return area / 8;
  if (depth <= 8) return area;
  // Depths 15 and 16 take 2 bytes a pixel and deeper ones 4: 100 × 50 pixels give 10000 bytes at
  // depth 16 and 20000 at depth 24.
  if (depth <= 16) return area * 2;
  return area * 4;
}

// Null means the request is not in the table, which onRequest takes as having no reply to wait
// for.
const char* coreName(int opcode) {
  for (const Named& n : kCore)
    if (n.opcode == opcode) return n.name;
  return nullptr;
}

// "RandR QueryVersion" for a minor opcode with a reply, else empty.
std::string extensionRequest(const std::string& extension, int minor) {
  for (const Extension& e : extensionTable())
    if (extension == e.name)
      for (const Named& n : e.requests)
        if (n.opcode == minor) return std::string(e.short_) + " " + n.name;
  // An extension not in the table and a listed extension's request without a reply end here alike,
  // and onRequest counts neither.
  return {};
}

}  // namespace

// Lists the tables themselves, whatever traffic was seen: "core: GetWindowAttributes ...; BigReq:
// Enable; Shm: QueryVersion ...". The short name stands once per group here, but before each
// request in the keys of replyRequests.
std::string countedRequests() {
  std::string s = "core:";
  for (const Named& n : kCore) s += std::string(" ") + n.name;
  for (const Extension& e : extensionTable()) {
    s += std::string("; ") + e.short_ + ":";
    for (const Named& n : e.requests) s += std::string(" ") + n.name;
  }
  return s;
}

long WireCounts::replyRequestTotal() const {
  long total = 0;
  for (const auto& [name, count] : replyRequests) total += count;
  return total;
}

std::string WireCounts::breakdown() const {
  // The map is ordered by name and cannot be reordered by count, hence the copy.
  std::vector<std::pair<std::string, long>> v(replyRequests.begin(), replyRequests.end());
  // Stable, so equal counts keep the map's alphabetical order: GetProperty 2, InternAtom 5,
  // GetGeometry 2 come out as "InternAtom 5, GetGeometry 2, GetProperty 2".
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string s;
  for (const auto& [name, count] : v) {
    // since() leaves a name at zero when nothing was added to it in the interval.
    if (count == 0) continue;
    if (!s.empty()) s += ", ";
    s += name + " " + std::to_string(count);
  }
  return s.empty() ? "none" : s;
}

// `before` must be an earlier copy of these same counts: the byte fields are unsigned and would
// wrap if it held the larger number.
WireCounts WireCounts::since(const WireCounts& before) const {
  WireCounts d = *this;
  d.putBytes -= before.putBytes;
  d.shmPutBytes -= before.shmPutBytes;
  d.copyBytes -= before.copyBytes;
  d.puts -= before.puts;
  d.shmPuts -= before.shmPuts;
  d.copies -= before.copies;
  d.toServer -= before.toServer;
  d.toClient -= before.toClient;
  d.answered -= before.answered;
  d.waits -= before.waits;
  d.connections -= before.connections;
  d.unmatched -= before.unmatched;
  for (const auto& [name, count] : before.replyRequests) d.replyRequests[name] -= count;
  return d;
}

bool XWire::onRequest(const test::XFraming::Head& h, WireCounts& c) {
  // Every request takes a number, with or without a reply, so this comes before any return.
  // Skipping one would shift all later matches. The 16 bits wrap from 65535 to 0, as do the
  // numbers in the server's messages.
  ++sequence_;
  const std::uint8_t opcode = h[0];
  // Must precede the return below: the requests that copy pixels have no replies and would leave
  // uncounted.
  countCopies(h, c);
  std::string name;
  if (opcode < 128) {
    if (const char* core = coreName(opcode)) name = core;
    if (opcode == 98 && h.size() >= 8) {
      // The length is at byte 4 and the name starts at byte 8. The smaller of the stated length
      // and the bytes at hand keeps the copy inside the head; the size test above keeps the
      // subtraction from wrapping.
      const std::size_t n = std::min<std::size_t>(framing_.read16(h, 4), h.size() - 8);
      queries_[sequence_] = std::string(h.begin() + 8, h.begin() + 8 + std::ptrdiff_t(n));
    }
  } else if (auto it = extensions_.find(opcode); it != extensions_.end()) {
    // Major opcodes are handed out by the server, so they mean something only after
    // onServerMessage has learned them. If 130 was learned as RANDR, a minor opcode of 8 gives
    // "RandR GetScreenResources".
    name = extensionRequest(it->second, h[1]);
  }
  if (name.empty()) return false;
  ++c.replyRequests[name];
  return true;
}

void XWire::countCopies(const test::XFraming::Head& h, WireCounts& c) const {
  const std::uint8_t opcode = h[0];
  // A request of BIG-REQUESTS has 0 for its length and the length in the
  // next 4 bytes: its fields start 4 bytes on.
  const std::size_t o = framing_.read16(h, 2) == 0 ? 4 : 0;
  // The depth at byte 21 is the last field needed, hence 22 bytes. In the long form all shift by
  // 4, the width moving from 12 to 16. A shorter head is not counted.
  if (opcode == kPutImage && h.size() >= o + 22) {
    c.putBytes += imageBytes(framing_.read16(h, o + 12), framing_.read16(h, o + 14), h[o + 21]);
    ++c.puts;
  } else if (opcode == kCopyArea && h.size() >= o + 28) {
    c.copyBytes += imageBytes(framing_.read16(h, o + 24), framing_.read16(h, o + 26), 24);
    ++c.copies;
  } else if (opcode >= 128 && h.size() >= o + 29 && h[1] == kShmPutImage) {
    // The source rectangle of the segment's image is what is copied.
    if (auto it = extensions_.find(opcode); it != extensions_.end() && it->second == "MIT-SHM") {
      // The name check matters because minor opcode 3 belongs to other extensions too, such as
      // OpenDevice in XInputExtension.
      c.shmPutBytes += imageBytes(framing_.read16(h, o + 20), framing_.read16(h, o + 22), h[o + 28]);
      ++c.shmPuts;
    }
  }
}

bool XWire::onServerMessage(const test::XFraming::Head& h, WireCounts& c) {
  // Events answer no request, and KeymapNotify has no sequence number at bytes 2 and 3, so they
  // leave before it is read.
  if (h[0] > 1) return false;  // an event
  const std::uint16_t sequence = std::uint16_t(framing_.read16(h, 2));
  // Distance modulo 65536, the upper half meaning ahead of the last request. With sequence_ at 5,
  // a message for 65534 is 7 behind and fits; one for 6 gives 65535 and is unmatched. The cast is
  // needed because the subtraction is done in int.
  if (std::uint16_t(sequence_ - sequence) >= 0x8000) ++c.unmatched;
  if (h[0] == 0) return false;  // an error
  ++c.answered;
  if (auto it = queries_.find(sequence); it != queries_.end()) {
    // An absent extension teaches nothing, so only present ones enter the map.
    if (h.size() >= 10 && h[8]) extensions_[h[9]] = it->second;  // present, major opcode
    // Removed because sequence numbers come round again, and a later reply under this number would
    // be read as another QueryExtension answer.
    queries_.erase(it);
  }
  return true;
}

// Both directions of a connection must go through the same XWire, a request before its reply,
// since replies are checked against sequence_ and queries_. The counts belong to the caller and
// may be shared between connections.
bool XWire::fromClient(const std::uint8_t* p, std::size_t n, WireCounts& c) {
  c.toServer += n;
  return framing_.fromClient(p, n, [&](const test::XFraming::Head& h) { return onRequest(h, c); });
}

bool XWire::fromServer(const std::uint8_t* p, std::size_t n, WireCounts& c) {
  // All bytes count here, events and errors included, though only replies raise `answered`.
  c.toClient += n;
  return framing_.fromServer(p, n, [&](const test::XFraming::Head& h) { return onServerMessage(h, c); });
}

}  // namespace bench
