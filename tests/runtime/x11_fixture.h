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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace rtx {

using namespace std::chrono_literals;

inline const std::string kTitle = "Runtime test \xe2\x80\x93 caf\xc3\xa9";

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

  // The lines logged by now: what stdout holds is read first, so a line
  // written before the program answered a ping is among them.
  const std::vector<std::string>& linesNow() {
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && readOut()) {
    }
    return lines_;
  }

  // Whether `line` has been logged by now.
  bool logged(const std::string& line) {
    const std::vector<std::string>& lines = linesNow();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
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
  void endProgram(Program& p) {
    p.kill();
    for (Window f : x->waitKeptGone()) ADD_FAILURE() << "window 0x" << std::hex << f << " outlived its program";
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
};

class RuntimeX : public RuntimeBare, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string windowManager() const override { return GetParam(); }
};

inline std::string wmName(const testing::TestParamInfo<std::string>& param) {
  return param.param.empty() ? std::string("none") : param.param;
}

}  // namespace rtx
