#pragma once
// The fixture of the run time's X tests: rt_program (a small program on the
// real run time) as a child process whose log lines and exit status the
// test reads, and a private X server per test, bare (RuntimeBare) or under
// each window manager (RuntimeX), with a second client to watch and drive
// the program's windows.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/x_test.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace rtx {

using namespace std::chrono_literals;

inline const std::string kTitle = "Runtime test \xe2\x80\x93 caf\xc3\xa9";

// rt_program in `mode` as a child process, started at once; a failed test
// shows what it wrote.
class Program : public test::Program {
 public:
  Program(const std::string& mode, const std::optional<std::string>& display,
          std::vector<std::pair<std::string, std::string>> env = {})
      : test::Program(BF_RT_PROGRAM, {mode}) {
    setEnv(std::move(env));
    start(display);
  }
  ~Program() {
    kill();
    if (testing::Test::HasFailure())
      std::fprintf(stderr, "rt_program (pid %d) logged %s; stderr: %s\n", static_cast<int>(pid()),
                   testing::PrintToString(lines()).c_str(), errors().c_str());
  }
};

// Exited normally with `code`.
inline testing::AssertionResult exitedWith(std::optional<int> status, int code) {
  if (!status) return testing::AssertionFailure() << "still running";
  if (WIFSIGNALED(*status)) return testing::AssertionFailure() << "killed by signal " << WTERMSIG(*status);
  if (WEXITSTATUS(*status) != code) return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
  return testing::AssertionSuccess();
}

inline int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The lines logged after the first `from` and before the first `to` after it.
inline std::vector<std::string> between(const std::vector<std::string>& lines, std::size_t from, const std::string& to) {
  std::vector<std::string> out;
  for (std::size_t i = from + 1; i < lines.size() && lines[i] != to; ++i) out.push_back(lines[i]);
  return out;
}

// One private server per test with no window manager; RuntimeX below runs
// the cases that depend on one under each.
class RuntimeBare : public ::testing::Test {
 protected:
  virtual std::string windowManager() const { return ""; }

  void SetUp() override {
    test::skipWithoutWindowManager(windowManager());
    if (IsSkipped()) return;
    test::XServerOptions options;
    options.windowManager = windowManager();
    server = std::make_unique<test::XServer>(options);
    ASSERT_TRUE(server->ok()) << server->error();
    x = std::make_unique<test::XClient>(server->display());
    ASSERT_TRUE(x->ok());
  }

  bool wm() const { return !windowManager().empty(); }
  Display* dpy() const { return x->dpy(); }
  Atom atom(const char* name) const { return XInternAtom(dpy(), name, False); }

  // Waits for the program's first Paint and its window.
  Window startProgram(Program& p) {
    EXPECT_TRUE(p.waitFor("paint")) << "no first Paint";
    return findWindow(kTitle, p.pid());
  }

  // Waits for a viewable window of that title (of that process, unless
  // `pid` is 0), kept for endProgram.
  Window findWindow(const std::string& title, pid_t pid = 0) {
    Window w = x->waitForTitle(title, pid);
    EXPECT_NE(w, None) << "no window titled " << title << (pid ? " of pid " + std::to_string(pid) : "")
                       << "; windows:\n" << x->describeWindows();
    return x->keep(w);
  }

  // Ends the program and waits until its windows and their frames are gone,
  // so that the next program on this server starts on a clean desk.
  void endProgram(Program& p) { test::endProgram(p, *x); }

  // The window's rectangle with its frame once its centre is within a pixel
  // of (cx, cy), or as it stands when that does not come: a form whose
  // frame the window manager tells only once it is shown is centred again
  // after it is first painted.
  test::Geometry centredOuter(Window w, double cx, double cy) {
    test::Geometry o;
    test::XClient::waitUntil([&] {
      o = outer(w);
      return std::abs(o.x + o.width / 2.0 - cx) <= 1.0 && std::abs(o.y + o.height / 2.0 - cy) <= 1.0;
    });
    return o;
  }

  // Waits until the box, with its frame, is centred over the form's client
  // area to within a pixel, where it stays: a window manager that tells
  // the box's frame only once it is shown (fluxbox) has it centred again
  // then, and so the box, following the form, when the form's frame is
  // told late. False when that does not come.
  bool boxCentredOver(Window box, Window form) {
    return test::XClient::waitUntil([&] {
      const test::Geometry o = outer(box), f = x->geometry(form);
      return std::abs(o.x + o.width / 2.0 - (f.x + f.width / 2.0)) <= 1.0 &&
             std::abs(o.y + o.height / 2.0 - (f.y + f.height / 2.0)) <= 1.0;
    });
  }

  // The root-coordinate rectangle of the window with its frame.
  test::Geometry outer(Window w) {
    test::Geometry g = x->geometry(w);
    std::vector<long> e = x->cardinals(w, "_NET_FRAME_EXTENTS");
    if (e.size() == 4) {
      g.x -= static_cast<int>(e[0]);
      g.y -= static_cast<int>(e[2]);
      g.width += static_cast<int>(e[0] + e[1]);
      g.height += static_cast<int>(e[2] + e[3]);
    }
    return g;
  }

  void resize(Window w, int width, int height) {
    XResizeWindow(dpy(), w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy(), False);
  }

  // Sends WM_DELETE_WINDOW to `w`, as a window manager's close button does.
  void closeRequest(Window w) { x->close(w); }

  bool waitForFocus(Window w) { return x->waitForFocus(w); }

  // Waits until the box shows text: a hundred pixels of black or more.
  bool showsText(Window box) {
    test::Geometry g = x->geometry(box);
    std::uint32_t black = x->masks().quantize(0);
    return test::XClient::waitUntil([&] {
      std::vector<std::uint32_t> pixels = x->grab(g.x, g.y, g.width, g.height);
      return std::count(pixels.begin(), pixels.end(), black) > 100;
    });
  }

  std::unique_ptr<test::XServer> server;
  std::unique_ptr<test::XClient> x;
};

class RuntimeX : public RuntimeBare, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string windowManager() const override { return GetParam(); }
};

}  // namespace rtx
