// Starts Xvfb (or Xephyr inside an Xvfb of its own) with -displayfd: the
// server writes its display number to a pipe once it accepts connections,
// so there is no polling and no race for a display number.

#include "tests/support/xserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/wait.h"

namespace test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int keepFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: quiet, in its own process group so a kill takes its children
  // too, and killed if the test process dies without cleaning up.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  if (!std::getenv("BF_TEST_VERBOSE")) dup2(devnull, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) ::close(fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool viewableAndFramed(Display* dpy, Window w, Window& frame) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return false;
  if (kids) XFree(kids);
  XWindowAttributes a;
  frame = parent;
  return parent != root && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// A window manager is ready once it manages windows: a probe window of ours
// gets framed and shown. The probe is then destroyed, and the connection
// closed, only once its frame is gone: the server hands the next client the
// same window ids, and a window manager still letting go of the probe
// would act on that client's window.
bool windowManagerReady(const std::string& display) {
  Display* dpy = nullptr;
  // The window manager may still be starting when the display is up; a
  // loaded machine gives each a generous while.
  const auto kStart = std::chrono::seconds(60);
  if (!waitUntil([&] { return (dpy = XOpenDisplay(display.c_str())) != nullptr; }, kStart)) return false;
  XSetWindowAttributes a{};
  Window probe = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 16, 16, 0, CopyFromParent, InputOutput,
                               CopyFromParent, 0, &a);
  XStoreName(dpy, probe, "window manager probe");
  XMapWindow(dpy, probe);
  Window frame = None;
  bool ready = waitUntil([&] { return viewableAndFramed(dpy, probe, frame); }, kStart);
  XDestroyWindow(dpy, probe);
  if (ready) {
    XSync(dpy, False);
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ready = waitUntil(
        [&] {
          XWindowAttributes fa;
          return !XGetWindowAttributes(dpy, frame, &fa);
        },
        kStart);
    XSetErrorHandler(old);
  }
  XCloseDisplay(dpy);
  return ready;
}

}  // namespace

int connectLocal(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  std::string number = display.substr(colon + 1);
  const std::string path = "/tmp/.X11-unix/X" + number.substr(0, number.find('.'));
  int err = ENOENT;
  for (bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(a.sun_path + at, path.c_str(), std::min(path.size(), sizeof a.sun_path - 1 - at));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0) return fd;
    err = errno;
    ::close(fd);
  }
  errno = err;
  return -1;
}

int listenLoopback(std::string& display, int flags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ntohs(address.sin_port) <= 6000) {
    const int err = errno == 0 ? EADDRNOTAVAIL : errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  display = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
  return fd;
}

bool haveProgram(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

XServer::XServer(const XServerOptions& o) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::vector<std::string> argv;
  if (o.unshareIpc) argv = {"unshare", "--ipc"};
  if (o.unshareIpc && !o.inNamespace.empty())
    argv.insert(argv.end(), {"sh", "-c", o.inNamespace + " >/dev/null && exec \"$@\"", "sh"});
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth);
  if (o.resizable) {
    XServerOptions hostOptions;
    hostOptions.width = o.width;
    hostOptions.height = o.height;
    host_ = std::make_unique<XServer>(hostOptions);
    if (!host_->ok()) {
      error_ = "the host of Xephyr: " + host_->error();
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    argv.insert(argv.end(), {"env", "DISPLAY=" + host_->display(), "Xephyr", "-resizeable", "-displayfd",
                             std::to_string(fds[1]), "-screen", size, "-nolisten", "tcp", "-noreset"});
  } else {
    argv.insert(argv.end(), {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp",
                             "-noreset"});
  }
  argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
  pid_ = spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    error_ = o.resizable ? "Xephyr did not start (is it installed?)" : "Xvfb did not start (is it installed?)";
    stop(pid_);
    return;
  }
  display_ = ":" + number;
  if (o.windowManager == "fluxbox" && !makeFluxboxHome()) {
    stop(pid_);
    display_.clear();
    return;
  }
  if (!o.windowManager.empty()) {
    std::string env = "DISPLAY=" + display_;
    std::string home = "HOME=" + wmHome_, rc = wmHome_ + "/.fluxbox/init";
    wmPid_ = fork();
    if (wmPid_ == 0) {
      putenv(const_cast<char*>(env.c_str()));
      if (!wmHome_.empty()) putenv(const_cast<char*>(home.c_str()));
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      // twm and fluxbox read our own settings, never the user's.
      if (o.windowManager == "twm")
        execlp("twm", "twm", "-f", BF_TWMRC, static_cast<char*>(nullptr));
      else if (o.windowManager == "fluxbox")
        execlp("fluxbox", "fluxbox", "-rc", rc.c_str(), static_cast<char*>(nullptr));
      else
        execlp(o.windowManager.c_str(), o.windowManager.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!windowManagerReady(display_)) {
      error_ = o.windowManager + " did not start managing windows";
      stop(wmPid_);
      stop(pid_);
      display_.clear();
    }
  }
}

XServer::~XServer() {
  stop(wmPid_);
  stop(pid_);
  if (!wmHome_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(wmHome_, ignored);
  }
}

// fluxbox reads its settings from ~/.fluxbox, and fills in there what is
// missing from its own defaults (a toolbar, key bindings, a root
// background drawn by another program): a HOME of its own holds our
// settings (tests/support/fluxbox) and an empty file for each of the others.
bool XServer::makeFluxboxHome() {
  char home[] = "/tmp/bf-fluxbox-XXXXXX";
  if (!mkdtemp(home)) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  wmHome_ = home;
  namespace fs = std::filesystem;
  std::error_code e;
  const fs::path dir = fs::path(wmHome_) / ".fluxbox";
  fs::copy(BF_FLUXBOX_DIR, dir, fs::copy_options::recursive, e);
  for (const char* empty : {"keys", "menu", "apps", "windowmenu", "slitlist"})
    if (!e) std::ofstream(dir / empty).close();
  if (e) error_ = "fluxbox's settings: " + e.message();
  return !e;
}

void XServer::exportDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

std::string XServer::resize(int width, int height) const {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return "cannot open " + display_;
  std::string error;
  Window root = DefaultRootWindow(dpy);
  int events = 0, errors = 0;
  XRRScreenConfiguration* config = nullptr;
  if (!XRRQueryExtension(dpy, &events, &errors) || !(config = XRRGetScreenInfo(dpy, root))) {
    XCloseDisplay(dpy);
    return "no RandR";
  }
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(config, &count);
  int wanted = -1;
  for (int i = 0; i < count; ++i)
    if (sizes[i].width == width && sizes[i].height == height) wanted = i;
  XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
  if (wanted < 0)
    error = "no " + std::to_string(width) + "x" + std::to_string(height) + " size offered";
  else if (XRRSetScreenConfig(dpy, config, root, wanted, RR_Rotate_0, CurrentTime) != RRSetConfigSuccess)
    error = "the server refused the new size";
  XRRFreeScreenConfigInfo(config);
  // The server may carry the change out later than it answers (Xephyr
  // waits for its host window to be resized): wait for its report.
  bool changed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (error.empty() && !changed && std::chrono::steady_clock::now() < deadline) {
    if (XPending(dpy) == 0) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, 1000);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == events + RRScreenChangeNotify) {
      const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(ev);
      changed = change.width == width && change.height == height;
    }
  }
  if (error.empty() && !changed) error = "the screen did not change within a minute";
  // A round trip more: every client's report of the change has been sent.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return error;
}

void XServer::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace test
