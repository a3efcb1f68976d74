// Where the real program puts its form under a scripted window manager,
// from every request the manager is sent: one that answers the frame request
// at once, and one that says how big its frame is only once it has framed
// the window (or even after the form is mapped), and that carries out the
// move the program then asks for (centring the framed form again) only when
// the test lets it: before the program has painted, or once it has painted
// at the old place. picBox is overdrawn just before the move, so the
// picture that ends up over it at the form's new place must have been drawn
// after the move. And one that never says how big its frame is, or claims
// one no screen could hold: the form stays centred as if it had none. Each
// case ends with the form closed, as its close button does, and the
// program's clean exit.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/fixture.h"
#include "tests/support/fake_wm.h"

namespace {

using test::stretched;
using test::WmRequest;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }

constexpr test::FrameExtents kFrame{3, 3, 20, 3};
constexpr int kWidth = 312, kHeight = 213;  // the form's client size as designed
constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr int kOuterW = kWidth + kFrame.left + kFrame.right, kOuterH = kHeight + kFrame.top + kFrame.bottom;

struct Place {
  int x, y;
  bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Place& p) { return os << p.x << "," << p.y; }

// The corner the form is given to be centred without a frame, and the
// frame's corner to be centred with it (NorthWest gravity).
constexpr Place kBareCentre{(kScreenW - kWidth) / 2, (kScreenH - kHeight) / 2};
constexpr Place kFramedCentre{(kScreenW - kOuterW) / 2, (kScreenH - kOuterH) / 2};

// What the form asked of the window manager: its maps, and the places of
// its configure requests before and after the first map.
struct Asked {
  int maps = 0;
  std::vector<Place> beforeMap, afterMap;
  std::string all;  // for failure messages
};

Asked askedBy(const test::FakeWm& wm, Window form) {
  Asked a;
  std::ostringstream all;
  for (const WmRequest& r : wm.received()) {
    if (r.window != form) continue;
    if (r.kind == WmRequest::kFrameExtents) all << " frame-extents";
    if (r.kind == WmRequest::kMap) {
      all << " map";
      ++a.maps;
    }
    if (r.kind == WmRequest::kConfigure) {
      all << " configure(" << r.x << "," << r.y << (r.framed ? " framed" : "") << ")";
      if (r.mask & (CWX | CWY)) (a.maps ? a.afterMap : a.beforeMap).push_back({r.x, r.y});
    }
  }
  a.all = "asked:" + all.str();
  return a;
}

class Placing : public test::ProgramFixture {
 protected:
  Place picBoxAt() {
    test::Geometry g = x.geometry(pic);
    return {g.x, g.y};
  }
  // Once the program answers a ping it has handled its map, where a form
  // centred again asks to move; the manager then has that request.
  void settleWm(test::FakeWm& wm) {
    ASSERT_TRUE(x.ping(form));
    wm.handlePending();
  }
  // Closed as by its close button, a program still running ends cleanly.
  void closeForm() {
    ASSERT_TRUE(program->running()) << program->errors();
    x.close(form);
    EXPECT_EQ(program->wait(), 0) << program->errors();
  }
};

// A window manager that answers the frame request at once: the form is
// mapped once and ends centred with its frame. The program does not wait
// for the answer beyond the one round trip that collects its questions, so
// whether the answer came in time is up to the two processes' timing:
// either the form is centred with its frame from the first and never
// moved, or it is centred without it and moved once, after the map, when
// the frame's size is told.
TEST_F(Placing, AnAnsweredFrameRequestMapsTheFormOnceAndCentresItWithItsFrame) {
  test::FakeWm wm(server.display(), kFrame, test::FakeWm::kAnswers);
  ASSERT_TRUE(wm.ok());
  launch(test::makeBmp24(kWidth, kHeight, pattern));
  ASSERT_TRUE(wm.waitForFramed()) << program->errors();
  waitForWindow();
  const Place framed{kFramedCentre.x + kFrame.left, kFramedCentre.y + kFrame.top};
  if (picBoxAt() != framed) {
    ASSERT_TRUE(wm.waitForHeldRequest()) << "the form was not centred again; stderr: " << program->errors();
    wm.release();
    ASSERT_TRUE(test::XClient::waitUntil([&] { return picBoxAt() == framed; }))
        << "picBox is at " << picBoxAt() << ", not " << framed;
  }
  ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
  settleWm(wm);
  const Asked asked = askedBy(wm, form);
  EXPECT_EQ(asked.maps, 1) << asked.all;
  ASSERT_FALSE(asked.beforeMap.empty()) << asked.all;
  if (asked.beforeMap.front() == kFramedCentre) {
    EXPECT_TRUE(asked.afterMap.empty()) << "moved after the map; " << asked.all;
  } else {
    EXPECT_EQ(asked.beforeMap.front(), kBareCentre) << asked.all;
    EXPECT_EQ(asked.afterMap, std::vector<Place>{kFramedCentre}) << asked.all;
  }
  EXPECT_EQ(picBoxAt(), framed);
  closeForm();
}

struct Case {
  const char* name;
  test::FakeWm::FrameAnswer answer;  // kLate, or kAfterMap: the frame's size told once the form is up
  bool paintFirst;                   // the move is carried out only after a Paint at the old place
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CentredAgain : public Placing, public ::testing::WithParamInterface<Case> {};

TEST_P(CentredAgain, ThePictureEndsOverPicBoxAtTheFormsNewPlace) {
  test::FakeWm wm(server.display(), kFrame, GetParam().answer);
  ASSERT_TRUE(wm.ok());
  program = std::make_unique<test::Program>(test::makeBmp24(kWidth, kHeight, pattern));
  test::OpenCounter opens(program->dir());
  program->start(server.display());
  // Load reads the picture before the form is shown; this waits for that
  // open before the form can be framed (and so painted), so that inotify
  // does not fold it and the first Paint's into one.
  ASSERT_TRUE(opens.waitFor(1)) << program->errors();
  if (GetParam().answer == test::FakeWm::kAfterMap) {
    // Framed, mapped and painted while no frame is known; the frame's size
    // comes after.
    ASSERT_TRUE(wm.waitForFramed()) << program->errors();
    waitForWindow();
    ASSERT_TRUE(opens.waitFor(2)) << program->errors();
    ASSERT_TRUE(x.ping(form));
    ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern))) << "at the old place";
    wm.setFrameExtents();
  }
  // Framed where it was centred without a frame, the form asks to be
  // centred again with it.
  ASSERT_TRUE(wm.waitForHeldRequest()) << "the framed form did not ask to move; stderr: " << program->errors();
  if (!form) waitForWindow();
  EXPECT_EQ(picBoxAt(), (Place{kBareCentre.x + kFrame.left, kBareCentre.y + kFrame.top}));
  const Place newPlace{kFramedCentre.x + kFrame.left, kFramedCentre.y + kFrame.top};
  const bool toldAfterMap = GetParam().answer == test::FakeWm::kAfterMap;
  if (GetParam().paintFirst) {
    // The first Paint, at the old place: once the ping is answered it is
    // over.
    ASSERT_TRUE(opens.waitFor(2)) << program->errors();
    ASSERT_TRUE(x.ping(form));
    ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern))) << "at the old place";
  }
  // Whatever picBox shows now is overdrawn: the picture must be drawn after
  // the move. (A blit that asked for picBox's place before the move and drew
  // after it puts the picture off by the move; how far it gets is up to
  // timing, so picBox is overdrawn instead, as the worst such blit leaves it.)
  // Not so when the frame was told after the map: the Paint before it was
  // over before the program asked to move, and the server moves what it
  // drew with the window.
  if (!toldAfterMap) {
    GC gc = XCreateGC(x.dpy(), pic, 0, nullptr);
    XSetForeground(x.dpy(), gc, 0xFF00FF);
    XFillRectangle(x.dpy(), pic, gc, 0, 0, kWidth, kHeight);
    XFreeGC(x.dpy(), gc);
    XSync(x.dpy(), False);
  }
  wm.release();
  ASSERT_TRUE(test::XClient::waitUntil([&] { return picBoxAt() == newPlace; }))
      << "picBox is at " << picBoxAt() << ", not " << newPlace;
  EXPECT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern))) << "at the new place";
  // Mapped once, centred without the frame before the map, and once with it
  // after the map, and no more.
  settleWm(wm);
  const Asked asked = askedBy(wm, form);
  EXPECT_EQ(asked.maps, 1) << asked.all;
  ASSERT_FALSE(asked.beforeMap.empty()) << asked.all;
  EXPECT_EQ(asked.beforeMap.front(), kBareCentre) << asked.all;
  EXPECT_EQ(asked.afterMap, std::vector<Place>{kFramedCentre}) << asked.all;
  closeForm();
}

INSTANTIATE_TEST_SUITE_P(MoveReport, CentredAgain,
                         ::testing::Values(Case{"WhileAwaited", test::FakeWm::kLate, false},
                                           Case{"AfterAPaint", test::FakeWm::kLate, true},
                                           Case{"FrameToldAfterTheMap", test::FakeWm::kAfterMap, false}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A window manager that never tells its frame, or tells one no screen
// could hold (each item 0x7fffffff, or 0xffffffff: -1 read as signed), in
// answer to the frame request or once it has framed the form: the form is
// centred as if it had no frame it could trust, stays there (a move it asks
// for once framed is to the same place), shows the picture and runs on,
// with no message and nothing on stderr (a sanitizer's report would be).
struct Untrusted {
  const char* name;
  test::FakeWm::FrameAnswer answer;
  std::optional<std::array<unsigned long, 4>> claim;  // what _NET_FRAME_EXTENTS says
};
void PrintTo(const Untrusted& c, std::ostream* os) { *os << c.name; }

class CentredAsFrameless : public Placing, public ::testing::WithParamInterface<Untrusted> {};

TEST_P(CentredAsFrameless, TheFormStaysWhereItWasPutWithThePicture) {
  test::FakeWm wm(server.display(), kFrame, GetParam().answer);
  ASSERT_TRUE(wm.ok());
  if (GetParam().claim) wm.claim(*GetParam().claim);
  launch(test::makeBmp24(kWidth, kHeight, pattern));
  ASSERT_TRUE(wm.waitForFramed()) << program->errors();
  waitForWindow();
  ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
  settleWm(wm);
  const Asked asked = askedBy(wm, form);
  EXPECT_EQ(asked.maps, 1) << asked.all;
  ASSERT_FALSE(asked.beforeMap.empty()) << asked.all;
  EXPECT_EQ(asked.beforeMap.front(), kBareCentre) << asked.all;
  for (const Place& p : asked.afterMap) EXPECT_EQ(p, kBareCentre) << asked.all;
  wm.release();
  ASSERT_TRUE(x.ping(form));
  EXPECT_EQ(picBoxAt(), (Place{kBareCentre.x + kFrame.left, kBareCentre.y + kFrame.top}));
  EXPECT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern)));
  for (const char* box : {"error", "Brackenfell"}) EXPECT_TRUE(x.findByTitle(box).empty()) << "a box titled " << box;
  EXPECT_EQ(program->errors(), "");
  closeForm();
}

constexpr std::array<unsigned long, 4> kHuge{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
constexpr std::array<unsigned long, 4> kAllOnes{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};

INSTANTIATE_TEST_SUITE_P(FrameUntold, CentredAsFrameless,
                         ::testing::Values(Untrusted{"Never", test::FakeWm::kNever, std::nullopt},
                                           Untrusted{"HugeInAnswer", test::FakeWm::kAnswers, kHuge},
                                           Untrusted{"HugeOnceFramed", test::FakeWm::kLate, kHuge},
                                           Untrusted{"AllOnesInAnswer", test::FakeWm::kAnswers, kAllOnes}),
                         [](const ::testing::TestParamInfo<Untrusted>& p) { return std::string(p.param.name); });

}  // namespace
