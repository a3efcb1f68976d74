// The counting proxy reaches its server as Xlib does. With many test
// servers starting and stopping at once, the socket file of one still
// running has been seen gone, while it went on serving on its abstract
// name. A proxy that dialled only the file dropped every client of that
// server, whose programs then could not open their display.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <string>

#include "tests/support/xproxy.h"
#include "tests/support/xserver.h"

namespace {

TEST(XProxy, ReachesAServerWhoseSocketFileIsGone) {
  test::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string file = "/tmp/.X11-unix/X" + server.display().substr(1);
  ASSERT_EQ(::unlink(file.c_str()), 0) << file;

  test::XProxy proxy(server.display());
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  Display* dpy = XOpenDisplay(proxy.display().c_str());
  ASSERT_NE(dpy, nullptr) << "no connection through " << proxy.display();
  XSync(dpy, False);
  EXPECT_EQ(proxy.counts().replies(X_GetInputFocus), 1);
  XCloseDisplay(dpy);
}

}  // namespace
