#include "tests/support/sent.h"

#include <map>
#include <utility>

// NOTE: after the standard headers: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace test {
namespace {

// The bytes written, by connection and the counter's extension entry: a
// counter's hook stays after it, and must count for no later one.
using Key = std::pair<Display*, int>;
std::map<Key, std::uint64_t>& counts() {
  static std::map<Key, std::uint64_t> bytes;
  return bytes;
}

void count(Display* dpy, XExtCodes* codes, const char*, long length) {
  if (auto it = counts().find({dpy, codes->extension}); it != counts().end()) it->second += std::uint64_t(length);
}

}  // namespace

SentBytes::SentBytes(Display* dpy) : dpy_(dpy) {
  XFlush(dpy_);
  // A private extension entry is what Xlib keeps the hook on.
  extension_ = XAddExtension(dpy_)->extension;
  counts()[{dpy_, extension_}] = 0;
  XESetBeforeFlush(dpy_, extension_, count);
}

SentBytes::~SentBytes() {
  XFlush(dpy_);
  // Xlib keeps the entry for the connection's life and calls its hook on
  // every write, so the hook stays; it no longer finds the connection.
  counts().erase({dpy_, extension_});
}

std::uint64_t SentBytes::take() {
  XFlush(dpy_);
  const std::uint64_t total = counts()[{dpy_, extension_}];
  const std::uint64_t since = total - taken_;
  taken_ = total;
  return since;
}

}  // namespace test
