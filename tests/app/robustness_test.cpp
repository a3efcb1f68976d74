// The whole program under the faults a desktop throws at it: pictures that
// change between and during repaints, a picture too large to keep twice,
// storms of exposures and resizes, a
// long soak, an X server that dies, is missing, lacks MIT-SHM or cannot
// share memory with us, 16- and 30-bit screens, an 8-bit colormapped one
// and a DirectColor one (drawn on their TrueColor visuals), and a long idle.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/fixture.h"

namespace {

using test::stretched;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }
std::uint32_t red(int, int) { return 0xFF0000; }
std::uint32_t blue(int, int) { return 0x0000FF; }
std::uint32_t black(int, int) { return 0; }

class Robustness : public test::ProgramFixture {};

TEST_F(Robustness, EachRepaintShowsTheReplacedPictureWhateverItsSizeOrFormat) {
  launch(test::makeBmp24(40, 30, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(40, 30, 312, 213, pattern)));
  auto grey = [](int i, int j) { return static_cast<std::uint8_t>((i * 13 + j * 7) & 0xFF); };
  std::vector<std::uint32_t> greys;
  for (std::uint32_t i = 0; i < 256; ++i) greys.push_back(i * 0x010101u);
  struct Step {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int w, h;
    std::uint32_t (*colour)(int, int);
  };
  static auto greyAt = [](int i, int j) { return static_cast<std::uint32_t>((i * 13 + j * 7) & 0xFF) * 0x010101u; };
  for (const Step& s : {Step{"bigger", test::makeBmp24(700, 500, pattern), 700, 500, pattern},
                        Step{"smaller", test::makeBmp24(3, 2, pattern), 3, 2, pattern},
                        Step{"8-bit", test::makeBmp8(61, 43, greys, grey), 61, 43, +greyAt}}) {
    SCOPED_TRACE(s.name);
    program->replacePicture(s.bytes);
    x.expose(pic);
    EXPECT_TRUE(shows(stretched(s.w, s.h, 312, 213, s.colour)));
  }
  std::vector<std::uint8_t> corrupt = test::makeBmp24(20, 20, pattern);
  corrupt[28] = 13;  // bits per pixel
  program->replacePicture(corrupt);
  x.expose(pic);
  EXPECT_GT(dismissError(), 0);
  EXPECT_NE(program->errors().find("CreateSurfaceFromFile"), std::string::npos);
}

TEST_F(Robustness, APictureRenamedOverDuringRepaintsIsNeverShownTorn) {
  launch(test::makeBmp24(64, 48, red));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(64, 48, 312, 213, red)));
  const std::vector<std::uint8_t> a = test::makeBmp24(64, 48, red), b = test::makeBmp24(100, 30, blue);
  bool stop = false;
  std::thread swapper([&] {
    for (int i = 0; !stop && i < 400; ++i) program->replacePicture(i % 2 ? a : b);
  });
  int frames = 0, torn = 0;
  for (int i = 0; i < 200; ++i) {
    x.expose(pic);
    test::Geometry g = x.geometry(pic);
    std::vector<std::uint32_t> got = x.grab(g.x, g.y, g.width, g.height);
    if (got.empty()) continue;
    ++frames;
    for (std::uint32_t c : got)
      if (c != got[0]) {
        ++torn;
        break;
      }
    if (got[0] != 0xFF0000 && got[0] != 0x0000FF) ++torn;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(frames, 100);
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(program->running()) << program->errors();
}

// A picture too large to keep a spare copy of (4600x4600, 81 MiB decoded):
// between repaints the program holds it once beside what it holds with a
// small picture and its presentation buffer, and at its peak (a repaint's
// new picture is made before the old one goes) twice; the file itself is
// never held whole.
TEST_F(Robustness, ALargePictureIsHeldOnceBetweenRepaints) {
  if (test::kSanitized) GTEST_SKIP() << "memory figures say nothing under ASan";
  launch(test::makeBmp24(40, 30, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(40, 30, 312, 213, pattern)));
  const pid_t pid = program->pid();
  test::OpenCounter opens(program->dir());
  ASSERT_TRUE(repaint(opens, 3));
  ASSERT_TRUE(settled());
  const long baseKiB = test::procStatus(pid, "VmRSS:");

  constexpr int kSide = 4600;
  program->replacePictureWithBlack(kSide, kSide);
  ASSERT_TRUE(repaint(opens, 3));
  ASSERT_TRUE(shows(stretched(kSide, kSide, 312, 213, black)));
  ASSERT_TRUE(settled());
  const long heldKiB = test::procStatus(pid, "VmRSS:"), peakKiB = test::procStatus(pid, "VmHWM:");
  const test::Geometry g = x.geometry(pic);
  const long pictureKiB = long(kSide) * kSide * 4 / 1024, presentKiB = long(g.width) * g.height * 4 / 1024;
  const long slackKiB = 16 * 1024;
  std::printf("RSS with a 40x30 picture %ld KiB; with a %dx%d one (%ld KiB) held %ld KiB, peak %ld KiB\n", baseKiB,
              kSide, kSide, pictureKiB, heldKiB, peakKiB);
  EXPECT_LE(heldKiB, baseKiB + pictureKiB + presentKiB + slackKiB);
  EXPECT_LE(peakKiB, baseKiB + 2 * pictureKiB + presentKiB + slackKiB);
  EXPECT_EQ(program->errors(), "");
}

TEST_F(Robustness, StormsOfResizesAndExposuresReadThePictureOnlyAFewTimes) {
  launch(test::makeBmp24(320, 240, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(320, 240, 312, 213, pattern)));
  resizeForm(400, 300);
  ASSERT_TRUE(shows(stretched(320, 240, 400, 300, pattern)));
  {
    test::OpenCounter opens(program->dir());
    for (int i = 0; i < 200; ++i)
      XMoveResizeWindow(x.dpy(), form, 10, 10, static_cast<unsigned>(400 + i % 7), static_cast<unsigned>(300 + i % 5));
    XMoveResizeWindow(x.dpy(), form, 10, 10, 420, 310);
    XSync(x.dpy(), False);
    ASSERT_TRUE(picBoxIs(420, 310));
    EXPECT_TRUE(shows(stretched(320, 240, 420, 310, pattern)));
    std::printf("200 resizes: %d reads of the picture\n", opens.count());
    EXPECT_LE(opens.count(), 5);
  }
  {
    // A window dragged across picBox, uncovering a strip at every step.
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = 0x00FF00;
    Window drag = XCreateWindow(x.dpy(), DefaultRootWindow(x.dpy()), 0, 60, 60, 60, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(x.dpy(), drag);
    XSync(x.dpy(), False);
    test::OpenCounter opens(program->dir());
    for (int i = 0; i < 200; ++i) XMoveWindow(x.dpy(), drag, 10 + i * 2, 60);
    XMoveWindow(x.dpy(), drag, 900, 60);
    XSync(x.dpy(), False);
    EXPECT_TRUE(shows(stretched(320, 240, 420, 310, pattern)));
    std::printf("200 drags: %d reads of the picture\n", opens.count());
    EXPECT_LE(opens.count(), 5);
  }
}

TEST_F(Robustness, TenThousandRepaintsLeaveEverythingFlat) {
  launch(test::makeBmp24(320, 240, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(320, 240, 312, 213, pattern)));
  test::OpenCounter opens(program->dir());
  ASSERT_TRUE(repaint(opens, 100));
  ASSERT_TRUE(shows(stretched(320, 240, 312, 213, pattern)));
  ASSERT_TRUE(settled());
  const pid_t pid = program->pid();
  long rss0 = test::procStatus(pid, "VmRSS:");
  int fds0 = test::openFds(pid), shm0 = test::sharedBuffersOf(pid), res0 = test::xResources(x.dpy(), form);
  ASSERT_TRUE(repaint(opens, 10000));
  ASSERT_TRUE(shows(stretched(320, 240, 312, 213, pattern)));
  ASSERT_TRUE(settled());
  long rss1 = test::procStatus(pid, "VmRSS:");
  int fds1 = test::openFds(pid), shm1 = test::sharedBuffersOf(pid), res1 = test::xResources(x.dpy(), form);
  std::printf("10000 repaints: RSS %ld -> %ld KiB, fds %d -> %d, shared buffers %d -> %d, X resources %d -> %d\n",
              rss0, rss1, fds0, fds1, shm0, shm1, res0, res1);
  EXPECT_EQ(res1, res0);
  if (!test::kSanitized) {
    EXPECT_LE(rss1, rss0 + 512);
  }
  EXPECT_EQ(fds1, fds0);
  EXPECT_EQ(shm1, shm0);
  EXPECT_LE(shm1, 1);
}

TEST_F(Robustness, IdleUsesNoCpu) {
  launch(test::makeBmp24(320, 240, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(320, 240, 312, 213, pattern)));
  // Once it answers a ping it has finished that frame (the second
  // presentation and its round trips included); then it goes back to
  // waiting for events.
  ASSERT_TRUE(x.ping(form)) << "the program did not answer a ping";
  ASSERT_TRUE(test::waitUntilWaitingForInput(program->pid())) << "the program did not go back to waiting for events";
  long ticks = test::cpuTicks(program->pid());
  long switches = test::procStatus(program->pid(), "voluntary_ctxt_switches:");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(test::cpuTicks(program->pid()), ticks);
  EXPECT_EQ(test::procStatus(program->pid(), "voluntary_ctxt_switches:"), switches) << "the program woke up while idle";
}

TEST_F(Robustness, AKilledServerEndsTheProgramCleanlyWithOneLine) {
  launch(test::makeBmp24(320, 240, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(320, 240, 312, 213, pattern)));
  const pid_t pid = program->pid();
  server.kill();
  int status = program->wait(std::chrono::seconds(5));
  EXPECT_EQ(status, 4) << "still running, killed by a signal or not the status of a lost connection";
  EXPECT_EQ(test::shmSegmentsOf(pid), 0);
  std::string err = program->errors();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(NoServer, NoOrAnUnreachableDisplayGivesOneLineAndAFailure) {
  for (const char* display : {"", ":4242", "nosuchhost.invalid:0"}) {
    SCOPED_TRACE(display);
    test::Program program(test::makeBmp24(2, 2, pattern));
    program.start(display);
    int status = program.wait(std::chrono::seconds(20));
    EXPECT_GT(status, 0);
    std::string err = program.errors();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (*display) {
      EXPECT_NE(err.find(display), std::string::npos) << err;
    }
  }
}

// The screen grows under the program (RandR: a monitor added, a nested or
// remote screen resized): picBox is then drawn past the old edge, whether
// it is moved there after the change or reaches there while it happens.
test::XServerOptions resizableScreen() {
  test::XServerOptions o;
  o.width = 800;
  o.height = 600;
  o.resizable = true;
  return o;
}

class GrowingScreen : public test::ProgramFixture {
 protected:
  GrowingScreen() : ProgramFixture(resizableScreen()) {}
  void SetUp() override {
    if (!test::haveProgram("Xephyr")) GTEST_SKIP() << "Xephyr is not installed";
    ProgramFixture::SetUp();
  }
  // Covers (x, y, w, h) of the screen with red and uncovers it: picBox has
  // no background, so what it shows there is red until it is drawn again.
  void coverAndUncover(int x0, int y0, int w, int h) {
    XSetWindowAttributes a{};
    a.background_pixel = 0xFF0000;
    a.override_redirect = True;
    Window cover = XCreateWindow(x.dpy(), DefaultRootWindow(x.dpy()), x0, y0, unsigned(w), unsigned(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(x.dpy(), cover);
    XSync(x.dpy(), False);
    XDestroyWindow(x.dpy(), cover);
    XSync(x.dpy(), False);
  }
};

TEST_F(GrowingScreen, PicBoxPastTheOldEdgeIsDrawn) {
  launch(test::makeBmp24(50, 40, pattern));
  waitForWindow();
  const auto whole = stretched(50, 40, 312, 213, pattern);
  ASSERT_TRUE(shows(whole));

  // Moved past the old edge after the change, and repainted there.
  ASSERT_EQ(server.resize(1024, 768), "");
  XMoveWindow(x.dpy(), form, 600, 100);
  XSync(x.dpy(), False);
  const test::Geometry g = x.geometry(pic);
  coverAndUncover(800, g.y, g.x + g.width - 800, g.height);
  EXPECT_TRUE(shows(whole));

  // Reaching past the edge while the screen grows: the server reports the
  // exposure of the part that comes into view before the change itself.
  ASSERT_EQ(server.resize(800, 600), "");
  ASSERT_EQ(server.resize(1024, 768), "");
  EXPECT_TRUE(shows(whole));
}

test::XServerOptions depth(int d, std::vector<std::string> extraArgs = {}) {
  test::XServerOptions o;
  o.depth = d;
  o.extraArgs = std::move(extraArgs);
  return o;
}

// The same pixels however the pixels reach the server.
struct Presentation {
  const char* name;
  test::XServerOptions server;
  std::vector<std::string> wrapper;
};

void PrintTo(const Presentation& p, std::ostream* os) { *os << p.name; }

class Presents : public test::ProgramFixture, public ::testing::WithParamInterface<Presentation> {
 protected:
  Presents() : ProgramFixture(GetParam().server) {}
};

TEST_P(Presents, TheSamePixels) {
  if (!GetParam().wrapper.empty() && std::system("unshare --ipc true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this machine does not allow a new IPC namespace (unshare --ipc needs CAP_SYS_ADMIN)";
  launch(test::makeBmp24(50, 40, pattern), GetParam().wrapper);
  waitForWindow();
  EXPECT_TRUE(shows(stretched(50, 40, 312, 213, pattern)));
  resizeForm(500, 200);
  ASSERT_TRUE(picBoxIs(500, 200));
  EXPECT_TRUE(shows(stretched(50, 40, 500, 200, pattern)));
  // Shared by descriptor, which no IPC namespace or segment limit stops.
  const std::vector<std::string>& args = GetParam().server.extraArgs;
  EXPECT_EQ(test::sharedBuffersOf(program->pid()), std::count(args.begin(), args.end(), "MIT-SHM") ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Presents,
    ::testing::Values(Presentation{"shm", {}, {}}, Presentation{"no_MIT_SHM", test::withoutShm(), {}},
                      // Our segments live in another IPC namespace than the server's.
                      Presentation{"other_ipc_namespace", {}, {"unshare", "--ipc"}},
                      // No segment can be made at all.
                      Presentation{"tiny_shmmax",
                                   {},
                                   {"unshare", "--ipc", "sh", "-c", "echo 4096 > /proc/sys/kernel/shmmax && exec \"$0\""}},
                      Presentation{"depth16", depth(16), {}},
                      // Default visuals the drawing layer does not write, beside
                      // TrueColor ones it does: 8-bit PseudoColor, whose one
                      // TrueColor visual is of 8 bits (3:3:2), and DirectColor.
                      Presentation{"pseudocolor8", depth(8), {}},
                      Presentation{"directcolor24", depth(24, {"-cc", "5"}), {}},
                      // 10 bits a channel, as on 10-bit monitors.
                      Presentation{"depth30", depth(30), {}}),
    [](const ::testing::TestParamInfo<Presentation>& p) { return std::string(p.param.name); });

}  // namespace
