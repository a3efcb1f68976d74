// The whole-program X test fixture.

#include "tests/app/fixture.h"

#include <X11/extensions/XRes.h>
#include <X11/keysym.h>

namespace test {

std::vector<std::uint32_t> stretched(int sw, int sh, int dw, int dh, std::uint32_t (*colour)(int, int)) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<size_t>(dw) * static_cast<size_t>(dh));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      int sx = static_cast<int>(((2LL * x + 1) * sw - 1) / (2LL * dw));
      int sy = static_cast<int>(((2LL * y + 1) * sh - 1) / (2LL * dh));
      out.push_back(colour(sx, sy));
    }
  return out;
}

int xResources(Display* dpy, Window w) {
  int count = 0, n = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(dpy, &n, &clients)) return -1;
  for (int i = 0; i < n; ++i) {
    if ((w & ~clients[i].resource_mask) != clients[i].resource_base) continue;
    XResType* types = nullptr;
    int t = 0;
    XResQueryClientResources(dpy, clients[i].resource_base, &t, &types);
    for (int j = 0; j < t; ++j) count += static_cast<int>(types[j].count);
    XFree(types);
  }
  XFree(clients);
  return count;
}

ProgramFixture::ProgramFixture(const XServerOptions& options) : server(options), x(server.display()) {}

void ProgramFixture::SetUp() {
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_TRUE(x.ok());
}

void ProgramFixture::launch(const std::vector<std::uint8_t>& picture, std::vector<std::string> wrapper) {
  program = std::make_unique<Program>(picture);
  program->setWrapper(std::move(wrapper));
  program->start(server.display());
}

void ProgramFixture::waitForWindow() {
  form = x.waitForTitle(kTitle);
  ASSERT_NE(form, 0u) << program->errors();
  auto kids = x.children(form);
  ASSERT_EQ(kids.size(), 1u);
  pic = kids[0];
}

::testing::AssertionResult ProgramFixture::shows(const std::vector<std::uint32_t>& wanted) {
  Masks m = x.masks();
  std::vector<std::uint32_t> want;
  want.reserve(wanted.size());
  for (std::uint32_t c : wanted) want.push_back(m.quantize(c));
  std::vector<std::uint32_t> got;
  Geometry g;
  bool same = XClient::waitUntil([&] {
    g = x.geometry(pic);
    got = x.grab(g.x, g.y, g.width, g.height);
    return got == want;
  });
  if (same) return ::testing::AssertionSuccess();
  size_t bad = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) bad += got[i] != want[i];
  return ::testing::AssertionFailure() << "picBox " << g.width << "x" << g.height << " at " << g.x << "," << g.y
                                       << ": " << got.size() << " pixels read, " << want.size() << " wanted, " << bad
                                       << " differ; stderr: " << program->errors();
}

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
    int before = opens.count();
    x.expose(pic);
    if (!opens.waitFor(before + 1)) return false;
  }
  return true;
}

int ProgramFixture::dismissError() {
  Window box = x.waitForTitle("error");
  if (box == 0) return -100;
  x.key(XK_Return);
  return program->wait();
}

}  // namespace test
