#pragma once
// What the X test fixtures share, with GoogleTest: the window manager a test
// runs under as its parameter (skipped when that one is missing, named in
// the test's name), and the end of a program that leaves a clean desk.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <string>

#include "tests/support/program.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace test {

// Skips the running test (called from its fixture's SetUp, which then
// checks IsSkipped()) when window manager `name` is named but not installed;
// an empty name is none.
inline void skipWithoutWindowManager(const std::string& name) {
  if (!name.empty() && !haveProgram(name)) GTEST_SKIP() << name << " is not installed";
}

// The window-manager parameter in test names: its name, or "none". An
// object, so that INSTANTIATE_TEST_SUITE_P takes it for any type of name.
struct WindowManagerName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& p) const {
    const std::string name(p.param);
    return name.empty() ? std::string("none") : name;
  }
};
inline constexpr WindowManagerName windowManagerName;

// Ends the program and waits until the windows `x` kept of it and their
// frames are gone, so that the next program on this server starts on a
// clean desk (the server gives it the same window ids, and a window manager
// still letting go of an old window would act on the new one).
inline void endProgram(Program& program, XClient& x) {
  program.kill();
  for (Window f : x.waitKeptGone()) ADD_FAILURE() << "window 0x" << std::hex << f << " outlived its program";
}

}  // namespace test
