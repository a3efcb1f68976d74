// The run time on a real X server: each test starts its own Xvfb (bare, or
// with openbox as the window manager) and runs rt_program, a small program
// on the real run time, as a child process. The test watches its windows
// through a second X client, drives it with XTest and client messages, and
// reads the events the program logs on stdout and its exit status.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Runtime test \xe2\x80\x93 caf\xc3\xa9";

// rt_program as a child process with its stdout and stderr on pipes.
class Program {
 public:
  Program(const std::string& mode, std::optional<std::string> display,
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (display)
        setenv("DISPLAY", display->c_str(), 1);
      else
        unsetenv("DISPLAY");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      execl(BF_RT_PROGRAM, BF_RT_PROGRAM, mode.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~Program() {
    kill();
    // A failed test shows what the program said.
    if (testing::Test::HasFailure())
      std::fprintf(stderr, "rt_program (pid %d) logged %s; stderr: %s\n", static_cast<int>(pid_),
                   testing::PrintToString(lines_).c_str(), errors().c_str());
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Ends the program at once (SIGKILL) unless it has ended, and reaps it.
  void kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int s = 0;
    if (waitpid(pid_, &s, 0) == pid_) status_ = s;
    while (readOut()) {
    }
  }

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& lines() const { return lines_; }

  // Reads stdout until `line` has been logged (counting from the start).
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) > 0 && !readOut()) return false;
    }
  }

  // Whether `line` has been logged by now (reading what stdout holds).
  bool logged(const std::string& line) {
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && readOut()) {
    }
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  // The raw wait status once the program has exited, or nullopt.
  std::optional<int> exit(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int s;
      if (waitpid(pid_, &s, WNOHANG) == pid_) status_ = s;
      else std::this_thread::sleep_for(10ms);
    }
    while (readOut()) {
    }
    return status_;
  }

  // Everything on stderr so far (call after exit()).
  std::string errors() {
    char buf[4096];
    ssize_t n;
    while ((n = read(err_, buf, sizeof buf)) > 0) err_text_.append(buf, static_cast<std::size_t>(n));
    return err_text_;
  }

 private:
  // Appends whatever stdout holds to lines_; false at end of file.
  bool readOut() {
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    partial_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
      lines_.push_back(partial_.substr(0, nl));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
  std::string partial_, err_text_;
  std::vector<std::string> lines_;
};

// Exited normally with `code`.
testing::AssertionResult exitedWith(std::optional<int> status, int code) {
  if (!status) return testing::AssertionFailure() << "still running";
  if (WIFSIGNALED(*status)) return testing::AssertionFailure() << "killed by signal " << WTERMSIG(*status);
  if (WEXITSTATUS(*status) != code) return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
  return testing::AssertionSuccess();
}

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The lines logged after the first `from` and before the first `to` after it.
std::vector<std::string> between(const std::vector<std::string>& lines, std::size_t from, const std::string& to) {
  std::vector<std::string> out;
  for (std::size_t i = from + 1; i < lines.size() && lines[i] != to; ++i) out.push_back(lines[i]);
  return out;
}

// The test's own X client reads windows that may vanish under it (a box
// being dismissed): their errors are expected, not fatal.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// One private server per test with no window manager; RuntimeX below runs
// the cases that depend on one under each.
class RuntimeBare : public ::testing::Test {
 protected:
  virtual std::string windowManager() const { return ""; }

  void SetUp() override {
    XSetErrorHandler(ignoreXErrors);
    const std::string wmName = windowManager();
    if (!wmName.empty() && !test::haveProgram(wmName)) GTEST_SKIP() << wmName << " is not installed";
    test::XServerOptions options;
    options.windowManager = wmName;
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
    Window w = x->waitForTitle(kTitle, p.pid());
    EXPECT_NE(w, None) << "no window titled " << kTitle << " of pid " << p.pid() << "; windows:\n"
                       << x->describeWindows();
    frames_.push_back(x->topLevel(w));
    return w;
  }

  // Waits for a viewable window of that title, kept for endProgram.
  Window findWindow(const std::string& title, pid_t pid = 0) {
    Window w = x->waitForTitle(title, pid);
    EXPECT_NE(w, None) << "no window titled " << title << "; windows:\n" << x->describeWindows();
    frames_.push_back(x->topLevel(w));
    return w;
  }

  // Ends the program and waits until its windows and their frames are gone,
  // so that the next program on this server starts on a clean desk.
  void endProgram(Program& p) {
    p.kill();
    for (Window f : frames_) EXPECT_TRUE(x->waitGone(f)) << "window 0x" << std::hex << f << " outlived its program";
    frames_.clear();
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
  void closeRequest(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy(), w, False, NoEventMask, &ev);
    XSync(dpy(), False);
  }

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
  std::vector<Window> frames_;  // top-level windows of the programs started
};

class RuntimeX : public RuntimeBare, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string windowManager() const override { return GetParam(); }
};

std::string wmName(const testing::TestParamInfo<std::string>& param) {
  return param.param.empty() ? std::string("none") : param.param;
}

INSTANTIATE_TEST_SUITE_P(WindowManager, RuntimeX, ::testing::Values("", "openbox", "icewm"), wmName);

TEST_P(RuntimeX, ShowsTheFormCentredAfterLoadWithItsDesignSize) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  ASSERT_GE(p.lines().size(), 3u);
  EXPECT_EQ(p.lines()[0], "load 312x213");
  EXPECT_EQ(p.lines()[1], "resize 312 213");
  EXPECT_EQ(p.lines()[2], "paint");

  test::Geometry g = x->geometry(w);
  EXPECT_EQ(g.width, 312);
  EXPECT_EQ(g.height, 213);
  test::Geometry o = outer(w);
  if (wm()) {
    EXPECT_GT(o.height, g.height) << "the window manager should have framed the window";
  }
  EXPECT_NEAR(o.x + o.width / 2.0, 1280 / 2.0, 1.0);
  EXPECT_NEAR(o.y + o.height / 2.0, 1024 / 2.0, 1.0);

  std::vector<Window> kids = x->children(w);
  ASSERT_EQ(kids.size(), 1u);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy(), kids[0], &a));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 312);
  EXPECT_EQ(a.height, 213);
  EXPECT_EQ(a.border_width, 0);
}

TEST_P(RuntimeX, SetsTheDesktopProperties) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  EXPECT_EQ(x->property(w, "_NET_WM_NAME"), kTitle);
  XTextProperty text;
  ASSERT_TRUE(XGetWMName(dpy(), w, &text));
  char** list = nullptr;
  int count = 0;
  // Decoded as a desktop in a UTF-8 locale would.
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int decoded = Xutf8TextPropertyToTextList(dpy(), &text, &list, &count);
  setlocale(LC_CTYPE, "C");
  ASSERT_GE(decoded, Success);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0]), kTitle);
  XFreeStringList(list);
  XFree(text.value);

  EXPECT_EQ(x->property(w, "WM_CLASS"), std::string("rt_program\0BrackenfellTest\0", 27));
  EXPECT_EQ(x->cardinals(w, "_NET_WM_PID"), std::vector<long>{p.pid()});
  char host[256] = "";
  gethostname(host, sizeof host);
  EXPECT_EQ(x->property(w, "WM_CLIENT_MACHINE"), host);
  std::vector<long> protocols = x->cardinals(w, "WM_PROTOCOLS");
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), static_cast<long>(atom("WM_DELETE_WINDOW"))),
            protocols.end());

  // Both icon images: width, height, then that many ARGB pixels each.
  std::vector<long> icon = x->cardinals(w, "_NET_WM_ICON");
  std::vector<std::pair<long, long>> sizes;
  for (std::size_t i = 0; i + 2 <= icon.size();) {
    long iw = icon[i], ih = icon[i + 1];
    sizes.emplace_back(iw, ih);
    ASSERT_LE(i + 2 + static_cast<std::size_t>(iw * ih), icon.size());
    // NOTE: Xlib hands format-32 data back sign-extended into long.
    EXPECT_EQ(static_cast<std::uint32_t>(icon[i + 2]), iw == 32 ? 0xFF336699u : 0xFF993366u);
    i += 2 + static_cast<std::size_t>(iw * ih);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<long, long>>{{32, 32}, {16, 16}}));
}

TEST_P(RuntimeX, ResizeFitsThePictureAndComesOnlyForANewSize) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  struct Size {
    int width, height;
  };
  for (Size size : {Size{500, 400}, {200, 150}, {1, 1}, {640, 480}}) {
    const int width = size.width, height = size.height;
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    std::size_t before = p.lines().size();
    XMoveWindow(dpy(), w, 20, 30);  // a move alone is no Resize
    resize(w, width, height);
    std::string line = "resize " + std::to_string(width) + " " + std::to_string(height);
    ASSERT_TRUE(p.waitFor(line));
    for (std::size_t i = before; i < p.lines().size(); ++i)
      if (p.lines()[i].starts_with("resize")) {
        EXPECT_EQ(p.lines()[i], line);
        break;
      }
    Window pic = x->children(w).at(0);
    EXPECT_TRUE(test::XClient::waitUntil([&] {
      test::Geometry g = x->geometry(pic);
      return g.width == width && g.height == height;
    }));
  }
}

TEST_P(RuntimeX, AZeroSizeControlIsUnmappedUntilItGrows) {
  Program p("shrink", server->display());  // the control is one pixel smaller than the client area
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  Window pic = x->children(w).at(0);
  resize(w, 1, 1);
  ASSERT_TRUE(p.waitFor("resize 1 1"));
  EXPECT_TRUE(test::XClient::waitUntil([&] { return !x->geometry(pic).mapped; }));
  resize(w, 100, 80);
  ASSERT_TRUE(p.waitFor("resize 100 80"));
  EXPECT_TRUE(test::XClient::waitUntil([&] {
    test::Geometry g = x->geometry(pic);
    return g.mapped && g.width == 99 && g.height == 79;
  }));
}

// With no window manager, whose own configure events would interleave.
TEST_F(RuntimeBare, ABurstOfExposuresGivesOnePaint) {
  Program p("slowpaint", server->display());  // each Paint takes 200 ms
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  Window pic = x->children(w).at(0);
  // The run time answers a ping only between events: once it has, the
  // first Paint has ended.
  ASSERT_TRUE(x->ping(w)) << "no answer to a ping";
  std::size_t paintsBefore = p.lines().size();
  XClearArea(dpy(), pic, 0, 0, 0, 0, True);
  XSync(dpy(), False);
  ASSERT_TRUE(test::XClient::waitUntil([&] {
    p.waitFor("never", 10ms);
    return p.lines().size() > paintsBefore;
  }));
  // While that Paint runs, five exposures and then a resize queue up.
  std::size_t second = p.lines().size() - 1;
  ASSERT_EQ(p.lines()[second], "paint");
  for (int i = 0; i < 5; ++i) XClearArea(dpy(), pic, i, i, 10, 10, True);
  resize(w, 400, 300);
  ASSERT_TRUE(p.waitFor("resize 400 300"));
  EXPECT_EQ(between(p.lines(), second, "resize 400 300"), std::vector<std::string>{"paint"});
}

TEST_P(RuntimeX, ClosingTheWindowEndsWithStatusZero) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  if (wm()) {
    // Ask the window manager, which sends WM_DELETE_WINDOW itself.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[1] = 2;  // from a pager: the user asked
    XSendEvent(dpy(), DefaultRootWindow(dpy()), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy(), False);
  } else {
    closeRequest(w);
  }
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
  EXPECT_EQ(p.errors(), "");
}

// A message box of each style: its properties, its place, what it draws,
// that the form's events wait while it is open (but pings to the form are
// answered, so no window manager takes it for hung), and Return dismissing
// it.
TEST_P(RuntimeX, MessageBoxIsAModalDialogOverTheForm) {
  for (int style : {rt::vbInformation, rt::vbCritical}) {
    SCOPED_TRACE(testing::Message() << "style " << style);
    Program p(style == rt::vbCritical ? "box16" : "box64", server->display());
    Window form = startProgram(p);
    ASSERT_TRUE(p.waitFor("box-shown"));
    Window box = findWindow("Box title");
    ASSERT_NE(box, None);

    EXPECT_EQ(x->transientFor(box), form);
    std::vector<long> state = x->cardinals(box, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), static_cast<long>(atom("_NET_WM_STATE_MODAL"))), state.end());
    EXPECT_EQ(x->cardinals(box, "_NET_WM_WINDOW_TYPE"),
              std::vector<long>{static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DIALOG"))});
    test::Geometry g = x->geometry(box);
    XSizeHints hints{};
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(dpy(), box, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, g.width);
    EXPECT_EQ(hints.max_width, g.width);
    EXPECT_EQ(hints.min_height, g.height);
    EXPECT_EQ(hints.max_height, g.height);
    test::Geometry o = outer(box), f = outer(form);
    EXPECT_NEAR(o.x + o.width / 2.0, f.x + f.width / 2.0, wm() ? 6.0 : 2.0);
    EXPECT_NEAR(o.y + o.height / 2.0, f.y + f.height / 2.0, wm() ? 12.0 : 2.0);

    // The icon by style, the prompt as dark text.
    test::Masks m = x->masks();
    std::uint32_t blue = m.quantize(0x1E64C8), red = m.quantize(0xD22D2D), black = m.quantize(0);
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(test::XClient::waitUntil([&] {
      pixels = x->grab(g.x, g.y, g.width, g.height);
      return std::count(pixels.begin(), pixels.end(), black) > 100;
    })) << "no text drawn";
    long blues = std::count(pixels.begin(), pixels.end(), blue), reds = std::count(pixels.begin(), pixels.end(), red);
    EXPECT_GT(style == rt::vbCritical ? reds : blues, 300);
    EXPECT_EQ(style == rt::vbCritical ? blues : reds, 0);

    // The form's events wait in the queue until the box is gone.
    resize(form, 400, 300);
    EXPECT_TRUE(x->ping(form)) << "no answer to a ping to the form while the box is open";
    EXPECT_TRUE(x->ping(box)) << "no answer to a ping to the box";
    EXPECT_FALSE(p.logged("resize 400 300"));
    ASSERT_TRUE(waitForFocus(box));
    x->key(XK_Return);
    ASSERT_TRUE(p.waitFor("resize 400 300"));
    auto& lines = p.lines();
    auto dismissed = std::find(lines.begin(), lines.end(), "dismissed");
    auto resized = std::find(lines.begin(), lines.end(), "resize 400 300");
    EXPECT_LT(dismissed, resized);
    EXPECT_TRUE(test::XClient::waitUntil([&] { return x->findByTitle("Box title").empty(); }));
    endProgram(p);
  }
}

// With no fonts for Xft to find, the box falls back to a core font and
// still shows its prompt.
TEST_F(RuntimeBare, MessageBoxTextFallsBackToACoreFont) {
  char dir[] = "/tmp/rt-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string conf = std::string(dir) + "/fonts.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", f);
  std::fclose(f);
  Program p("box64", server->display(), {{"FONTCONFIG_FILE", conf}});
  ASSERT_TRUE(p.waitFor("box-shown"));
  Window box = x->waitForTitle("Box title");
  ASSERT_NE(box, None);
  EXPECT_TRUE(showsText(box)) << "no text drawn";
  ASSERT_TRUE(waitForFocus(box));
  x->key(XK_Return);
  EXPECT_TRUE(p.waitFor("dismissed"));
  std::remove(conf.c_str());
  rmdir(dir);
}

// When Xft finds no room for the text colours (every cell of a colormap
// taken), the box still shows its prompt, in black, and frees only the
// colours it was given: the program runs on a stand-in libXft that
// allocates none and says so on stderr for every colour freed.
TEST_F(RuntimeBare, MessageBoxFreesOnlyTheTextColoursXftAllocated) {
  Program p("box64", server->display(), {{"LD_LIBRARY_PATH", BF_XFT_NO_ROOM_DIR}});
  ASSERT_TRUE(p.waitFor("box-shown"));
  Window form = findWindow(kTitle, p.pid());
  Window box = findWindow("Box title");
  ASSERT_NE(box, None);
  EXPECT_TRUE(showsText(box)) << "no text drawn";
  // Drawn, so the box has loaded its libXft by now.
  std::ifstream maps("/proc/" + std::to_string(p.pid()) + "/maps");
  std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(mapped.find(BF_XFT_NO_ROOM_DIR), std::string::npos) << "the stand-in libXft was not loaded";
  ASSERT_TRUE(waitForFocus(box));
  x->key(XK_Return);
  ASSERT_TRUE(p.waitFor("dismissed"));
  closeRequest(form);
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
  EXPECT_EQ(p.errors(), "");
  endProgram(p);
}

// Every way of dismissing the box, another client destroying it included
// (the program goes on); a press on OK that is released elsewhere does not.
TEST_P(RuntimeX, MessageBoxIsDismissedByItsKeysItsButtonAndItsCloseButton) {
  enum class Way { key, click, close, destroy };
  struct Case {
    const char* name;
    Way way;
    KeySym key;
  };
  for (const Case& c : {Case{"Return", Way::key, XK_Return}, {"KP_Enter", Way::key, XK_KP_Enter},
                        {"space", Way::key, XK_space}, {"Escape", Way::key, XK_Escape}, {"click", Way::click, 0},
                        {"close", Way::close, 0}, {"destroyed by another client", Way::destroy, 0}}) {
    SCOPED_TRACE(c.name);
    Program p("box64", server->display());
    ASSERT_TRUE(p.waitFor("box-shown"));
    Window form = findWindow(kTitle, p.pid());
    Window box = findWindow("Box title");
    ASSERT_NE(box, None);
    ASSERT_TRUE(waitForFocus(box));
    test::Geometry g = x->geometry(box);
    int okX = g.x + g.width / 2, okY = g.y + g.height - 16 - 8;
    switch (c.way) {
      case Way::key: x->key(c.key); break;
      case Way::click:
        // Pressed on OK, released outside it: not yet.
        XTestFakeMotionEvent(dpy(), -1, okX, okY, 0);
        XTestFakeButtonEvent(dpy(), 1, True, 0);
        XTestFakeMotionEvent(dpy(), -1, g.x + 5, g.y + 5, 0);
        XTestFakeButtonEvent(dpy(), 1, False, 0);
        XSync(dpy(), False);
        // Once the box answers a ping sent after the release, it has
        // handled the release.
        ASSERT_TRUE(x->ping(box)) << "the box did not answer a ping";
        EXPECT_FALSE(p.logged("dismissed"));
        x->click(okX, okY);
        break;
      case Way::close: closeRequest(box); break;
      case Way::destroy:
        XDestroyWindow(dpy(), box);
        XSync(dpy(), False);
        break;
    }
    EXPECT_TRUE(p.waitFor("dismissed"));
    closeRequest(form);
    EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
    endProgram(p);
  }
}

TEST_P(RuntimeX, EndInLoadLeavesBeforeTheWindowIsShown) {
  Program p("endload", server->display());
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitEnd));
  EXPECT_EQ(p.lines(), std::vector<std::string>{"load 312x213"});
  EXPECT_TRUE(x->findByTitle(kTitle).empty());
}

TEST_P(RuntimeX, AnUncaughtFailureShowsTheRunTimesBoxThenEnds) {
  Program p("failpaint", server->display());
  Window box = x->waitForTitle("Brackenfell");
  ASSERT_NE(box, None);
  EXPECT_EQ(x->transientFor(box), x->findByTitle(kTitle).at(0));
  ASSERT_TRUE(waitForFocus(box));
  x->key(XK_Escape);
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitUnhandled));
  std::string err = p.errors();
  EXPECT_EQ(lineCount(err), 1) << err;
  EXPECT_NE(err.find("TestPaint failed: E_FAIL"), std::string::npos) << err;
}

TEST_P(RuntimeX, ALostServerEndsTheProgramWithOneLine) {
  Program p("plain", server->display());
  ASSERT_NE(startProgram(p), None);
  x.reset();
  server->kill();
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitLost));
  std::string err = p.errors();
  EXPECT_EQ(lineCount(err), 1) << err;
  EXPECT_NE(err.find("lost the connection to the X server"), std::string::npos) << err;
}

// No server at all: one line naming the display tried, and the no-display
// status.
TEST(RuntimeNoDisplay, SaysWhichDisplayItTriedAndLeaves) {
  struct Case {
    std::optional<std::string> display;
    const char* named;
  };
  for (const Case& c : {Case{std::nullopt, "DISPLAY is not set"}, {":9999", "\":9999\""}}) {
    Program p("plain", c.display);
    EXPECT_TRUE(exitedWith(p.exit(), rt::kExitNoDisplay));
    std::string err = p.errors();
    EXPECT_EQ(lineCount(err), 1) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_TRUE(p.lines().empty());
  }
}

}  // namespace
