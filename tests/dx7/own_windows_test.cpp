// The DirectX 7 objects on windows of their own connection that the run
// time registers (x11::track), against a private Xvfb reached through a
// counting proxy: a repaint's calls draw one round trip per Blt and no
// geometry request; the rectangles stay those the server gives while
// another client moves, resizes, reborders and reparents the windows, and
// while the scripted window manager frames the form and moves its frame; a
// window not ours is still looked up on the server; and a window of ours
// destroyed fails the calls as before; a control we resize has its new
// size from the request on; a look-up first reads the events that have
// reached the connection.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xproto.h>
// clang-format on

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/x11_classes.h"
#include "platform/x11/connection.h"
#include "platform/x11/windows.h"
#include "tests/dx7/support.h"
#include "tests/dx7/x11_fixture.h"
#include "tests/support/fake_wm.h"
#include "tests/support/xclient.h"
#include "tests/support/xproxy.h"
#include "tests/support/xserver.h"

namespace {

using namespace dx7;
using com::Ptr;
using dx7x::blt;
using dx7x::kPicH;
using dx7x::kPicW;
using dx7x::Rig;

constexpr int kPicX = 8, kPicY = 6;  // the picture window in its form

class OwnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    ASSERT_TRUE(proxy_.ok()) << proxy_.error();
    setenv("DISPLAY", proxy_.display().c_str(), 1);
    dx7::registerX11Classes();
    dpy_ = x11::display();
    ASSERT_NE(dpy_, nullptr) << x11::openError();
    probe_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(probe_, nullptr);
    dx7test::writeFile(dir_.file("background.bmp"), dx7test::makeBmp(kPicW, kPicH, dx7test::testPattern(kPicW, kPicH)));
    root_ = com::create<DirectX7>(kDirectX7Class);
    form_ = own(40, 30, 60, 50, DefaultRootWindow(dpy_));
    pic_ = own(kPicX, kPicY, 30, 20, form_);
  }
  void TearDown() override {
    root_ = nullptr;
    if (probe_) XCloseDisplay(probe_);
    x11::close();
  }

  // A mapped window of the drawing layer's connection, registered as the
  // run time registers its own; a window manager leaves it alone unless
  // it is `managed`.
  Window own(int x, int y, int w, int h, Window parent, bool managed = false) {
    XSetWindowAttributes a{};
    a.override_redirect = !managed;
    a.event_mask = StructureNotifyMask;
    Window win = XCreateWindow(dpy_, parent, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    x11::track(win, parent, x, y, w, h, 0);
    XMapWindow(dpy_, win);
    XFlush(dpy_);
    return win;
  }

  // Our connection has read every event the server has made so far.
  void settle() {
    XSync(probe_, False);
    XSync(dpy_, False);
  }

  // The window's rectangle as the server has it, asked on the probe's
  // connection: border included, in root coordinates.
  RECT truth(Window w) {
    Window root = None, child = None;
    int x = 0, y = 0, ox = 0, oy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(probe_, w, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(probe_, w, root, 0, 0, &ox, &oy, &child);
    const int b = int(border);
    return {ox - b, oy - b, ox + int(width) + b, oy + int(height) + b};
  }

  // The replies `work` draws on the drawing layer's connection.
  test::ProtocolCounts count(const std::function<void()>& work) {
    proxy_.reset();
    work();
    return proxy_.counts();
  }

  Rig build(Window form, Window pic) {
    const std::string path = dir_.file("background.bmp");
    return dx7x::buildRig(root_, form, pic, std::u16string(path.begin(), path.end()));
  }

  // The root's one-time queries done and its presentation buffer shared
  // with the server, by two repaints of picBox: the first picture at a size
  // goes through the socket, the next makes the shared buffer.
  void warmUp() {
    for (int repaint = 0; repaint < 2; ++repaint) {
      Rig warm = build(form_, pic_);
      RECT r;
      ASSERT_EQ(root_->GetWindowRect(HWND(pic_), r), S_OK);
      // The second a pixel narrower: the same presentation again would send
      // nothing, and make no segment.
      r.Right -= repaint;
      ASSERT_EQ(blt(warm, r), S_OK);
    }
  }

  test::XServer server_;
  test::XProxy proxy_{server_.display()};
  Display* dpy_ = nullptr;
  Display* probe_ = nullptr;
  dx7test::TempDir dir_;
  Ptr<DirectX7> root_;
  Window form_ = None, pic_ = None;
};

TEST_F(OwnWindows, ARepaintDrawsOneRoundTripPerBlitAndNoGeometryRequest) {
  settle();
  warmUp();
  Rig s;
  test::ProtocolCounts setUp = count([&] { s = build(form_, pic_); });
  EXPECT_EQ(setUp.replies(), 0) << "the set-up waited for " << setUp.describeReplies();
  for (int present = 0; present < 2; ++present) {
    RECT r{};
    test::ProtocolCounts rect = count([&] { ASSERT_EQ(root_->GetWindowRect(HWND(pic_), r), S_OK); });
    EXPECT_EQ(rect.replies(), 0) << "GetWindowRect waited for " << rect.describeReplies();
    EXPECT_EQ(r, truth(pic_));
    test::ProtocolCounts blit = count([&] { ASSERT_EQ(blt(s, r), S_OK); });
    EXPECT_EQ(blit.replies(X_GetGeometry) + blit.replies(X_TranslateCoords), 0) << blit.describeReplies();
    EXPECT_LE(blit.replies(), 1) << "Blt waited for " << blit.describeReplies();
  }
}

// One change another client makes to our windows, and whether our next
// look-up must ask the server (the root place is not known from events).
struct Change {
  const char* name;
  std::function<void()> apply;
  bool asksServer;
};

TEST_F(OwnWindows, RectanglesStayTheServersAsAnotherClientMovesResizesAndReparents) {
  Window frame = None;
  const int frameX = 100, frameY = 80, left = 4, top = 20;
  const int border = 3;  // given to the form below, before it is framed
  // The report a window manager sends after moving the frame: where the
  // form's outer corner is in root coordinates, for the border it has.
  auto report = [&](int x, int y) {
    XEvent ev{};
    XConfigureEvent& c = ev.xconfigure;
    c.type = ConfigureNotify;
    c.event = c.window = form_;
    c.x = x;
    c.y = y;
    c.width = 60;
    c.height = 50;
    c.border_width = border;
    XSendEvent(probe_, form_, False, StructureNotifyMask, &ev);
  };
  const Change changes[] = {
      {"moved", [&] { XMoveWindow(probe_, form_, 70, 90); }, false},
      {"resized", [&] { XResizeWindow(probe_, form_, 80, 44); }, false},
      {"given a border", [&] { XSetWindowBorderWidth(probe_, form_, border); }, false},
      {"child moved", [&] { XMoveWindow(probe_, pic_, 2, 9); }, false},
      {"reparented into a frame",
       [&] {
         frame = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), frameX, frameY, 200, 200, 0, 0, 0);
         XMapWindow(probe_, frame);
         XReparentWindow(probe_, form_, frame, left, top);
       },
       true},
      {"frame moved, reported in root coordinates",
       [&] {
         XMoveWindow(probe_, frame, 150, 60);
         report(150 + left, 60 + top);
       },
       false},
      {"frame moved and the form resized in it",
       [&] {
         XMoveWindow(probe_, frame, 20, 30);
         XResizeWindow(probe_, form_, 64, 48);
       },
       true},
      {"frame moved again, reported", [&] {
         XMoveWindow(probe_, frame, 33, 44);
         report(33 + left, 44 + top);
       },
       false},
      {"reparented to the root", [&] { XReparentWindow(probe_, form_, DefaultRootWindow(probe_), 5, 7); },
       false},
  };
  Rig s = build(form_, pic_);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    settle();
    for (Window w : {form_, pic_}) {
      RECT r{};
      test::ProtocolCounts first = count([&] { ASSERT_EQ(root_->GetWindowRect(HWND(w), r), S_OK); });
      EXPECT_EQ(r, truth(w));
      EXPECT_EQ(first.replies(X_TranslateCoords) > 0, change.asksServer && w == form_) << first.describeReplies();
      // Once asked, or known from the events: no reques
      test::ProtocolCounts again = count([&] { ASSERT_EQ(root_->GetWindowRect(HWND(w), r), S_OK); });
      EXPECT_EQ(again.replies(), 0) << again.describeReplies();
      EXPECT_EQ(r, truth(w));
    }
    RECT r{};
    ASSERT_EQ(root_->GetWindowRect(HWND(pic_), r), S_OK);
    EXPECT_EQ(blt(s, r), S_OK);
  }
}

// Another client resizes the form; its report has reached our socket but
// nothing on our connection has read it. A look-up reads nothing (it costs
// no system call): it answers as of the last read, and the next read of
// the connection's (the event loop's) brings the report in.
TEST_F(OwnWindows, ALookUpReadsNothingAndTheNextReadBringsTheReport) {
  settle();
  const RECT before = truth(form_);
  XResizeWindow(probe_, form_, 80, 44);
  XSync(probe_, False);
  auto unread = [&] {
    int bytes = 0;
    return ioctl(ConnectionNumber(dpy_), FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  ASSERT_TRUE(test::XClient::waitUntil([&] { return unread() >= int(sizeof(xEvent)); }));
  const int waiting = unread();
  RECT r{};
  ASSERT_EQ(root_->GetWindowRect(HWND(form_), r), S_OK);
  EXPECT_EQ(r, before);
  EXPECT_EQ(unread(), waiting) << "the look-up read the socket";
  x11::events::readArrived();
  ASSERT_EQ(root_->GetWindowRect(HWND(form_), r), S_OK);
  EXPECT_EQ(r, truth(form_));
}

// The run time resizes picBox and then blits into it, before the server
// has told us of the resize: the rectangle is the new one at once, while
// the server, grabbed by another client, has not even carried the resize
// out; and a configure event made before the last resize (here the width
// of two, read only after the height was asked for) does not bring back
// the size it reported.
TEST_F(OwnWindows, AControlWeResizeHasItsNewSizeAtOnce) {
  settle();
  auto resize = [&](int w, int h) {  // as the run time's setSize does
    XResizeWindow(dpy_, pic_, unsigned(w), unsigned(h));
    x11::resized(pic_, w, h);
    XFlush(dpy_);
  };
  auto ours = [&] {
    RECT r{};
    test::ProtocolCounts asked = count([&] { EXPECT_EQ(root_->GetWindowRect(HWND(pic_), r), S_OK); });
    EXPECT_EQ(asked.replies(), 0) << asked.describeReplies();
    return r;
  };
  const int left = 40 + kPicX, top = 30 + kPicY;  // pic_'s inside in root coordinates
  XGrabServer(probe_);
  XSync(probe_, False);
  resize(24, 20);
  resize(24, 14);
  EXPECT_EQ(ours(), (RECT{left, top, left + 24, top + 14}));
  XUngrabServer(probe_);
  settle();
  EXPECT_EQ(ours(), truth(pic_));

  XSelectInput(probe_, pic_, StructureNotifyMask);
  XSync(probe_, False);
  resize(26, 14);
  XEvent ev;
  ASSERT_TRUE(test::XClient::waitUntil([&] { return XCheckTypedWindowEvent(probe_, pic_, ConfigureNotify, &ev); }));
  XGrabServer(probe_);
  XSync(probe_, False);
  resize(26, 18);
  EXPECT_EQ(ours(), (RECT{left, top, left + 26, top + 18}));
  XUngrabServer(probe_);
  settle();
  EXPECT_EQ(ours(), truth(pic_));
}

// A window manager frames the form when it maps and holds its move until
// the test lets it go; then moves the frame and reports the form's place.
TEST_F(OwnWindows, AFormFramedAndMovedByAWindowManagerKeepsTheServersRectangles) {
  test::FakeWm wm(server_.display(), {3, 3, 20, 3});
  ASSERT_TRUE(wm.ok());
  const Window form = own(10, 10, 60, 50, DefaultRootWindow(dpy_), true);
  const Window pic = own(kPicX, kPicY, 30, 20, form);
  XMoveWindow(dpy_, form, 200, 150);
  XFlush(dpy_);
  ASSERT_TRUE(wm.waitForHeldRequest());
  settle();
  warmUp();
  Rig s = build(form, pic);
  const struct {
    const char* step;
    bool asksServer;  // the form's place in root coordinates is not known
  } steps[] = {{"framed, the move held", true}, {"moved and reported", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    if (!step.asksServer) wm.release();
    settle();
    for (Window w : {form, pic}) {
      RECT r{};
      test::ProtocolCounts first = count([&] { ASSERT_EQ(root_->GetWindowRect(HWND(w), r), S_OK); });
      EXPECT_EQ(r, truth(w));
      EXPECT_EQ(first.replies(X_TranslateCoords) > 0, step.asksServer && w == form) << first.describeReplies();
    }
    RECT r{};
    ASSERT_EQ(root_->GetWindowRect(HWND(pic), r), S_OK);
    test::ProtocolCounts blit = count([&] { EXPECT_EQ(blt(s, r), S_OK); });
    EXPECT_LE(blit.replies(), 1) << blit.describeReplies();
  }
  EXPECT_EQ(truth(form).Left, 200 + 3) << "the frame was not moved";
}

TEST_F(OwnWindows, AWindowNotOursIsStillLookedUpOnTheServer) {
  Window other = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 12, 14, 16, 18, 2, 0, 0);
  XMapWindow(probe_, other);
  settle();
  Rig s = build(form_, pic_);
  RECT r{};
  test::ProtocolCounts rect = count([&] { ASSERT_EQ(root_->GetWindowRect(HWND(other), r), S_OK); });
  EXPECT_EQ(r, truth(other));
  EXPECT_EQ(rect.replies(X_GetGeometry), 1) << rect.describeReplies();
  EXPECT_EQ(rect.replies(X_TranslateCoords), 1) << rect.describeReplies();
  test::ProtocolCounts clip = count([&] { ASSERT_EQ(s.clipper->SetHWnd(HWND(other)), S_OK); });
  EXPECT_EQ(clip.replies(X_GetGeometry), 1) << clip.describeReplies();
  // Gone: the server says so, as before.
  XDestroyWindow(probe_, other);
  settle();
  testing::internal::CaptureStderr();
  EXPECT_EQ(root_->GetWindowRect(HWND(other), r), DDERR_INVALIDPARAMS);
  EXPECT_EQ(blt(s, {12, 14, 30, 30}), DDERR_INVALIDPARAMS);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("BadDrawable (invalid Pixmap or Window parameter) in X_GetGeometry"), std::string::npos) << err;
  // One error a call: the place asked for with the geometry fails too, and
  // is not reported besides, nor left for anyone else.
  EXPECT_EQ(err.find("X_TranslateCoords"), std::string::npos) << err;
  EXPECT_EQ(err.find("X error"), std::string::npos) << err;
  // A drawable that is no window has a geometry but no place.
  const Pixmap pixmap = XCreatePixmap(probe_, DefaultRootWindow(probe_), 8, 8, unsigned(DefaultDepth(probe_, 0)));
  XSync(probe_, False);
  testing::internal::CaptureStderr();
  EXPECT_EQ(root_->GetWindowRect(HWND(pixmap), r), DDERR_INVALIDPARAMS);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("BadWindow (invalid Window parameter) in X_TranslateCoords"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  XFreePixmap(probe_, pixmap);
}

// How a window of ours goes, and whether our connection has read the
// server's report of it yet.
struct Ending {
  const char* name;
  bool byUs;
  bool reported;
};

class OwnWindowGone : public OwnWindows, public ::testing::WithParamInterface<Ending> {};

TEST_P(OwnWindowGone, FailsTheCallsAsBefore) {
  settle();
  Rig s = build(form_, pic_);
  RECT r{};
  ASSERT_EQ(root_->GetWindowRect(HWND(pic_), r), S_OK);
  ASSERT_EQ(blt(s, r), S_OK);
  if (GetParam().byUs) {
    x11::untrack(form_);
    XDestroyWindow(dpy_, form_);
  } else {
    XDestroyWindow(probe_, form_);
    XSync(probe_, False);
  }
  if (GetParam().reported) settle();
  testing::internal::CaptureStderr();
  if (!GetParam().byUs && !GetParam().reported) {
    // Nothing read says the window changed: the same presentation again
    // sends nothing, and so learns nothing of the window.
    test::ProtocolCounts repeat = count([&] { EXPECT_EQ(blt(s, r), S_OK); });
    EXPECT_EQ(repeat.replies(), 0) << repeat.describeReplies();
  }
  // Whether or not the report has come, a blit that draws finds the window
  // gone.
  r.Right -= 1;
  EXPECT_EQ(blt(s, r), DDERR_INVALIDPARAMS);
  if (GetParam().reported) {
    RECT left{1, 2, 3, 4};
    EXPECT_EQ(root_->GetWindowRect(HWND(pic_), left), DDERR_INVALIDPARAMS);
    EXPECT_EQ(left, (RECT{1, 2, 3, 4}));
    EXPECT_EQ(s.clipper->SetHWnd(HWND(pic_)), DDERR_INVALIDPARAMS);
    EXPECT_EQ(s.device->SetCooperativeLevel(HWND(form_), DDSCL_NORMAL), DDERR_INVALIDPARAMS);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("BadDrawable (invalid Pixmap or Window parameter)"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Destroyed, OwnWindowGone,
                         ::testing::Values(Ending{"ByTheRunTime", true, true}, Ending{"ByAnotherClient", false, true},
                                           Ending{"ByAnotherClientNotYetReported", false, false}),
                         [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

}  // namespace
