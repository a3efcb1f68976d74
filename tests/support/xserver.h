#pragma once
// A private X server for one test: Xvfb on a free display (-displayfd), with
// the screen depth and extra arguments the test asks for, optionally inside
// its own IPC namespace (so our MIT-SHM segments are refused) and with a
// window manager, or a resizable Xephyr nested in an Xvfb. The servers and
// the window manager end with the object.
//
//   test::XServer x({.depth = 16});
//   ASSERT_TRUE(x.ok()) << x.error();
//   setenv("DISPLAY", x.display().c_str(), 1);

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace test {

struct XServerOptions {
  int width = 1280, height = 1024, depth = 24;
  std::vector<std::string> extraArgs;  // e.g. {"-extension", "MIT-SHM"}
  bool unshareIpc = false;             // run Xvfb under `unshare --ipc`
  std::string inNamespace;             // with unshareIpc: a shell command run there first, e.g. "ipcmk -M 4096"
  // e.g. "openbox", "icewm", "twm" (with twmrc), "fluxbox" (with the
  // settings in fluxbox/, under a HOME of its own); empty for none
  std::string windowManager;
  // Xephyr -resizeable nested in an Xvfb of its own instead of Xvfb: a
  // screen RandR can resize (XRRSetScreenConfig to any of its sizes).
  bool resizable = false;
};

class XServer {
 public:
  explicit XServer(const XServerOptions& options = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }
  // Sets $DISPLAY to this server for the calling process.
  void exportDisplay() const;
  // Sets the screen's size through RandR, on a connection of its own, to
  // one of the sizes the server offers (a resizable server offers many).
  // Returns once the server has done it and reported it to every client
  // that follows screen changes; else the reason it could not.
  std::string resize(int width, int height) const;
  // Kills the server at once (SIGKILL) and reaps it.
  void kill();

 private:
  bool makeFluxboxHome();

  std::unique_ptr<XServer> host_;  // Xephyr's Xvfb
  pid_t pid_ = -1;
  pid_t wmPid_ = -1;
  std::string display_;
  std::string error_;
  std::string wmHome_;  // the window manager's HOME, when it has one of ours
};

// A blocking stream to local display ":N" (":N.S" too), reached as Xlib
// reaches it: by its abstract name first, then by its socket file. The file
// alone is not enough: with many servers starting and stopping at once, the
// file of one still running has been seen gone while its abstract name
// stayed. -1, with errno, when neither answers.
int connectLocal(const std::string& display);

// A listening TCP socket on the loopback, at a port the system picks, for
// clients to reach as `display` ("127.0.0.1:N": X display N listens on
// port 6000 + N); `flags` go with SOCK_STREAM (SOCK_CLOEXEC always). -1,
// with errno, when there is none.
int listenLoopback(std::string& display, int flags = 0);

// True when a program is on PATH (tests skip when e.g. openbox is missing).
bool haveProgram(const std::string& name);

}  // namespace test
