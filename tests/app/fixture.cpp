// The whole-program X test fixture.

#include "tests/app/fixture.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace test {

// Computes the pixels a test expects, explains how a screen differs from them, and drives one
// program against the fixture's own X server. A test launches the program, then calls
// waitForWindow, which sets form and pic; the checks, resizes and repaints after that all work on
// those two windows. The checks poll until the wanted state appears, since the program draws in
// its own time. The two pixel checks end in describeMismatch when they fail.
std::vector<std::uint32_t> stretched(int sw, int sh, int dw, int dh, std::uint32_t (*colour)(int, int)) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<size_t>(dw) * static_cast<size_t>(dh));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // Takes the source column under the destination pixel's centre; the -1 sends a centre on a
      // boundary to the lower column. From 2 columns to 1, x = 0 gives (1 * 2 - 1) / 2 = 0, where
      // without the -1 it would give 1. 2LL keeps the products in 64 bits.
      int sx = static_cast<int>(((2LL * x + 1) * sw - 1) / (2LL * dw));
      int sy = static_cast<int>(((2LL * y + 1) * sh - 1) / (2LL * dh));
      out.push_back(colour(sx, sy));
    }
  return out;
}

std::string describeMismatch(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want, int width,
                             int height) {
  std::ostringstream out;
  out << got.size() << " pixels read, " << want.size() << " wanted";
  // The indexing below needs both vectors to hold exactly width * height pixels, so other sizes
  // end with the counts alone.
  if (got.size() != want.size() || got.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    return out.str();
  size_t bad = 0, first = got.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      ++bad;
      if (first == got.size()) first = i;
    }
  out << ", " << bad << " differ";
  // Also covers an empty picture, so the division by width below never meets a zero.
  if (bad == 0) return out.str();
  auto hex = [](std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X", v);
    return std::string(buf);
  };
  // Pixels lie row by row: with width 312, index 700 is 76,2.
  const int fx = static_cast<int>(first % static_cast<size_t>(width)), fy = static_cast<int>(first / static_cast<size_t>(width));
  out << "; first at " << fx << "," << fy << ": " << hex(got[first]) << " for " << hex(want[first]);
  // A picture drawn at a stale window position shows whole but shifted:
  // name the shift when one explains almost every pixel.
  const int reach = 40;
  // A positive dx means the picture appears too far right, a positive dy too far down. The first
  // shift that passes is reported, not the best one.
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      if (dx == 0 && dy == 0) continue;
      size_t same = 0, compared = 0;
      // The bounds keep both x,y and x - dx,y - dy inside the picture: dx = 5 starts at column 5,
      // dx = -5 stops 5 columns early. Every third row and column is enough for a guess.
      for (int y = std::max(0, dy); y < std::min(height, height + dy); y += 3)
        for (int x = std::max(0, dx); x < std::min(width, width + dx); x += 3) {
          ++compared;
          same += got[static_cast<size_t>(y) * width + x] == want[static_cast<size_t>(y - dy) * width + (x - dx)];
        }
      // At least nine samples in ten must agree, as 18 of 20 do; 16 samples or fewer prove
      // nothing.
      if (compared > 16 && same * 10 >= compared * 9) {
        out << "; the picture is shown shifted by " << dx << "," << dy;
        return out.str();
      }
    }
  // Else the colours that fill most of it (a cleared window, a frame).
  std::map<std::uint32_t, size_t> counts;
  for (std::uint32_t c : got) ++counts[c];
  std::vector<std::pair<size_t, std::uint32_t>> top;
  for (auto [c, n] : counts) top.emplace_back(n, c);
  // Sorting through reverse iterators puts the largest count first.
  std::sort(top.rbegin(), top.rend());
  out << "; most shown:";
  for (size_t i = 0; i < top.size() && i < 3; ++i) out << " " << hex(top[i].second) << " x" << top[i].first;
  return out.str();
}

// The server is declared before x, so it is up before x connects and outlives both x and the
// program on destruction.
ProgramFixture::ProgramFixture(const XServerOptions& options) : server(options), x(server.display()) {}

void ProgramFixture::SetUp() {
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_TRUE(x.ok());
}

void ProgramFixture::TearDown() {
  if (!HasFailure()) return;
  if (program) std::fprintf(stderr, "brackenfell (pid %d) stderr: %s\n", static_cast<int>(program->pid()), program->errors().c_str());
  if (x.ok()) std::fprintf(stderr, "windows at the end:\n%s", x.describeWindows().c_str());
}

void ProgramFixture::launch(const std::vector<std::uint8_t>& picture, std::vector<std::string> wrapper) {
  program = std::make_unique<Program>(picture);
  program->setWrapper(std::move(wrapper));
  program->start(server.display());
}

void ProgramFixture::waitForWindow() {
  form = x.waitForTitle(kTitle, program->pid());
  // A failed ASSERT leaves only this function: the calling test goes on, with pic as it was.
  ASSERT_NE(form, 0u) << "no window titled " << kTitle << " of pid " << program->pid() << "; windows:\n"
                      << x.describeWindows();
  x.keep(form);
  auto kids = x.children(form);
  ASSERT_EQ(kids.size(), 1u);
  pic = kids[0];
}

::testing::AssertionResult ProgramFixture::shows(const std::vector<std::uint32_t>& wanted) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.dpy(), pic, &attributes)) return ::testing::AssertionFailure() << "picBox is gone";
  if (attributes.visual != DefaultVisual(x.dpy(), DefaultScreen(x.dpy()))) return showsInOwnVisual(wanted, attributes);
  Masks m = x.masks();
  std::vector<std::uint32_t> want;
  want.reserve(wanted.size());
  for (std::uint32_t c : wanted) want.push_back(m.quantize(c));
  std::vector<std::uint32_t> got;
  Geometry g;
  // got and g are captured by reference, so after a timeout the message describes the last
  // attempt. The geometry is read anew each time because the window may still move or change size.
  bool same = XClient::waitUntil([&] {
    g = x.geometry(pic);
    got = x.grab(g.x, g.y, g.width, g.height);
    return got == want;
  });
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "picBox " << g.width << "x" << g.height << " at " << g.x << "," << g.y
                                       << ": " << describeMismatch(got, want, g.width, g.height)
                                       << "; stderr: " << program->errors();
}

// picBox of another visual than the screen's default: its own pixels, read
// from the window itself, against the colours' pixels in that visual's
// format (the nearest colour where it has 8 bits).
::testing::AssertionResult ProgramFixture::showsInOwnVisual(const std::vector<std::uint32_t>& wanted,
                                                            const XWindowAttributes& attributes) {
  const Masks m{attributes.visual->red_mask, attributes.visual->green_mask, attributes.visual->blue_mask};
  std::vector<std::uint32_t> want;
  want.reserve(wanted.size());
  for (std::uint32_t c : wanted) want.push_back(std::uint32_t(attributes.depth == 8 ? m.nearest(c) : m.pixel(c)));
  std::vector<std::uint32_t> got;
  Geometry g;
  bool same = XClient::waitUntil([&] {
    g = x.geometry(pic);
    // The lambda may run many times; without this, pixels of an earlier attempt would stay in
    // front.
    got.clear();
    XImage* img = XGetImage(x.dpy(), pic, 0, 0, unsigned(g.width), unsigned(g.height), AllPlanes, ZPixmap);
    if (!img) return false;
    for (int j = 0; j < g.height; ++j)
      for (int i = 0; i < g.width; ++i) got.push_back(std::uint32_t(XGetPixel(img, i, j)));
    XDestroyImage(img);
    return got == want;
  });
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "picBox " << g.width << "x" << g.height << " of visual 0x" << std::hex
                                       << XVisualIDFromVisual(attributes.visual) << std::dec << ", depth "
                                       << attributes.depth << ": " << describeMismatch(got, want, g.width, g.height)
                                       << "; stderr: " << program->errors();
}

// XSync waits for the server, not for the program to react; picBoxIs waits for that.
void ProgramFixture::resizeForm(int w, int h) {
  XMoveResizeWindow(x.dpy(), form, 10, 10, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSync(x.dpy(), False);
}

bool ProgramFixture::picBoxIs(int w, int h) {
  return XClient::waitUntil([&] {
    Geometry p = x.geometry(pic);
    return p.width == w && p.height == h;
  });
}

bool ProgramFixture::repaint(OpenCounter& opens, int times) {
  for (int i = 0; i < times; ++i) {
    // Counted before the exposure, or an open that came quickly would be taken for an old one and
    // the wait would miss it.
    int before = opens.count();
    x.expose(pic);
    if (!opens.waitFor(before + 1)) return false;
  }
  return true;
}

// The ping goes first: a program seen waiting before it answered might still have events to
// handle.
bool ProgramFixture::settled() { return x.ping(form) && waitUntilWaitingForInput(program->pid()); }

Window ProgramFixture::waitForBox(const std::string& title) {
  Window box = x.waitForTitle(title);
  return x.keep(box);
}

void ProgramFixture::endProgram() {
  // The qualifier is needed, as the member of the same name hides the free function. After the
  // reset a second call does nothing.
  if (program) test::endProgram(*program, x);
  program.reset();
}

int ProgramFixture::dismissError() {
  Window box = waitForBox();
  // Distinct negative results tell a box that never came from one that could not be given the key.
  if (box == None) return -100;
  if (!x.key(box, XK_Return)) return -101;  // the box never had the focus
  return program->wait();
}

}  // namespace test
