// frmMain's set-up on the headless run time against the real DirectX 7
// objects on a private Xvfb, short of memory: the device that cannot be
// made is a failed set-up, with its message, not the run time's error box.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frmMain.h"
#include "platform/dx7/x11_classes.h"
#include "platform/dx7/x11_objects.h"
#include "platform/runtime/headless.h"
#include "platform/x11/connection.h"
#include "tests/support/failing_new.h"
#include "tests/support/xserver.h"

namespace {

TEST(DisplayShortOfMemory, NoMemoryForTheDeviceIsAFailedSetUp) {
  test::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.exportDisplay();
  dx7::registerX11Classes();
  rt::Headless h;
  frmMain form{h.runtime()};
  bool met = false;
  {
    test::FailingAllocation failing(1, sizeof(dx7::detail::Device));
    h.start(form);
    met = failing.happened();
  }
  EXPECT_TRUE(met) << "no allocation of a device's size";
  std::vector<std::u16string> prompts;
  for (const auto& m : h.messages()) prompts.push_back(m.prompt);
  EXPECT_EQ(prompts, std::vector<std::u16string>{u"Unable to initialize DirectDraw - Closing program"});
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.exitStatus(), rt::kExitEnd);
  x11::close();
}

}  // namespace
