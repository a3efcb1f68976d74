// The real program reached through a counting proxy (tests/support/xproxy.h),
// with no window manager and under openbox: a repaint waits for the server
// once per blit and never asks where picBox is, also after the form is moved
// without a resize (by the window manager, under one), partly over the
// screen's edge and back; and each repaint draws all of picBox that shows,
// which it would not if it kept a stale idea of where picBox is (the part it
// took for off the screen would stay as it was). And, counted by a preload
// library (tests/support/socket_reads.h), a repaint reads the X socket a
// few times, not once per call, with MIT-SHM and without. And a repaint of
// a picture the server shows already sends it at most once to the server's
// memory (one shared-memory put), and through the socket not at all
// without MIT-SHM (a copy of the frame the server keeps); a picture changed
// by one pixel is shown on the next repaint.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/fixture.h"
#include "tests/support/proc.h"
#include "tests/support/socket_reads.h"
#include "tests/support/xproxy.h"

namespace {

using test::stretched;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }

constexpr int kWidth = 312, kHeight = 213;  // the form's client size as designed
constexpr int kScreenW = 1280;

class RoundTrips : public test::ManagedProgramFixture {
 protected:
  // picBox overdrawn, then exposed; returns once the program has repainted
  // and handled everything before (the ping).
  bool overdrawAndRepaint(test::OpenCounter& opens) {
    GC gc = XCreateGC(x.dpy(), pic, 0, nullptr);
    XSetForeground(x.dpy(), gc, 0xFF00FF);
    XFillRectangle(x.dpy(), pic, gc, 0, 0, kWidth, kHeight);
    XFreeGC(x.dpy(), gc);
    XSync(x.dpy(), False);
    return repaint(opens, 1) && x.ping(form);
  }
};

TEST_P(RoundTrips, ARepaintWaitsOncePerBlitAndNeverForPicBoxsPlace) {
  test::XProxy proxy(server.display());
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  program = std::make_unique<test::Program>(test::makeBmp24(kWidth, kHeight, pattern));
  test::OpenCounter opens(program->dir());
  program->start(proxy.display());
  waitForWindow();
  ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
  ASSERT_TRUE(x.ping(form));
  // Where the form's client area is asked to go, and whether all of picBox
  // is then on the screen.
  const std::vector<std::pair<int, bool>> places{{200, true}, {kScreenW - 150, false}, {60, true}};
  test::Geometry last = x.geometry(pic);
  for (auto [left, whole] : places) {
    SCOPED_TRACE("form asked to x = " + std::to_string(left));
    XMoveWindow(x.dpy(), form, left, 120);
    XSync(x.dpy(), False);
    ASSERT_TRUE(test::XClient::waitUntil([&] { return x.geometry(pic).x != last.x; })) << "the form did not move";
    last = x.geometry(pic);
    ASSERT_TRUE(x.ping(form));  // the move and its exposures handled
    proxy.reset();
    ASSERT_TRUE(overdrawAndRepaint(opens)) << program->errors();
    const test::ProtocolCounts counts = proxy.counts();
    EXPECT_EQ(counts.replies(X_GetGeometry), 0) << counts.describeReplies();
    EXPECT_EQ(counts.replies(X_TranslateCoords), 0) << counts.describeReplies();
    EXPECT_LE(counts.replies(), 2) << "two blits waited for " << counts.describeReplies();
    EXPECT_EQ(counts.requests(X_GetGeometry) + counts.requests(X_TranslateCoords), 0);
    if (whole) {
      EXPECT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
    }
  }
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(WindowManager, RoundTrips, ::testing::Values("", "openbox"), test::windowManagerName);

struct Server {
  const char* name;
  bool shm;
};
void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

class SocketReads : public test::ProgramFixture, public ::testing::WithParamInterface<Server> {
 protected:
  SocketReads() : ProgramFixture(GetParam().shm ? test::XServerOptions{} : test::withoutShm()) {}
};

// One exposure of picBox, and behind it a ping that the program answers once
// it has handled it: from the reads that take the two in to the last one
// before the program waits again, whatever each call returns (data, or
// nothing yet). The ping is the test's, not the repaint's: a read that
// brings it in alone (the server may send it on only after the program's
// first requests, as its scheduler takes turns) is not counted.
TEST_P(SocketReads, ARepaintReadsTheXSocketAFewTimes) {
  program = std::make_unique<test::Program>(test::makeBmp24(kWidth, kHeight, pattern));
  const std::string counts = program->dir() + "/socket_reads";
  // The program may be built with ASan, which otherwise insists on being
  // the first library loaded.
  const char* asan = std::getenv("ASAN_OPTIONS");
  program->setWrapper({"env", std::string("LD_PRELOAD=") + BF_SOCKET_READS, "BF_SOCKET_READS=" + counts,
                       "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
  test::OpenCounter opens(program->dir());
  program->start(server.display());
  waitForWindow();
  ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
  ASSERT_TRUE(settled());
  ASSERT_GT(test::socketReads(counts), 0u) << "nothing counted: the library was not loaded";
  const std::uint64_t before = test::socketReads(counts, true);
  const int opened = opens.count();
  XClearArea(x.dpy(), pic, 0, 0, 0, 0, True);  // sent with the ping
  ASSERT_TRUE(x.ping(form)) << program->errors();
  ASSERT_TRUE(test::waitUntilWaitingForInput(program->pid()));
  const std::uint64_t reads = test::socketReads(counts, true) - before;
  ASSERT_EQ(opens.count(), opened + 1) << "not one repaint";
  std::printf("reads of the X socket for one repaint (%s): %llu\n", GetParam().name,
              static_cast<unsigned long long>(reads));
  EXPECT_LE(reads, 3u);
  EXPECT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
}

class Presentations : public test::ProgramFixture, public ::testing::WithParamInterface<Server> {
 protected:
  Presentations() : ProgramFixture(GetParam().shm ? test::XServerOptions{} : test::withoutShm()) {}
};

TEST_P(Presentations, ARepaintSendsWhatTheServerHasNotGot) {
  test::XProxy proxy(server.display());
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  int shmOpcode = -1, events = 0, errors = 0;
  if (!XQueryExtension(x.dpy(), "MIT-SHM", &shmOpcode, &events, &errors)) shmOpcode = -1;
  program = std::make_unique<test::Program>(test::makeBmp24(kWidth, kHeight, pattern));
  test::OpenCounter opens(program->dir());
  program->start(proxy.display());
  waitForWindow();
  ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
  // Two repaints first: the second makes the shared segment, where there is one.
  ASSERT_TRUE(repaint(opens, 2) && settled()) << program->errors();
  auto oneRepaint = [&] {
    proxy.reset();
    EXPECT_TRUE(repaint(opens, 1) && settled()) << program->errors();
    return proxy.counts();
  };
  test::ProtocolCounts unchanged = oneRepaint();
  EXPECT_EQ(unchanged.requests(X_PutImage), 0);
  if (GetParam().shm) {
    EXPECT_EQ(unchanged.requests(shmOpcode), 1) << "one shared-memory put";
    EXPECT_EQ(unchanged.requests(X_CopyArea), 0);
  } else {
    EXPECT_EQ(unchanged.requests(X_CopyArea), 1) << "one copy of the frame the server keeps";
  }
  EXPECT_LE(unchanged.replies(), 1) << unchanged.describeReplies();
  // One pixel changed: drawn on the next repaint.
  auto changed = [](int px, int py) { return px == 100 && py == 50 ? 0x123456u : pattern(px, py); };
  program->replacePicture(test::makeBmp24(kWidth, kHeight, changed));
  const test::ProtocolCounts next = oneRepaint();
  EXPECT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, changed)));
  EXPECT_EQ(next.requests(X_PutImage) > 0, !GetParam().shm) << "the new frame through the socket";
}

INSTANTIATE_TEST_SUITE_P(Server, Presentations, ::testing::Values(Server{"Shm", true}, Server{"NoShm", false}),
                         [](const ::testing::TestParamInfo<Server>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Server, SocketReads, ::testing::Values(Server{"Shm", true}, Server{"NoShm", false}),
                         [](const ::testing::TestParamInfo<Server>& p) { return std::string(p.param.name); });

}  // namespace
