#pragma once
// The fixture of the whole-program X tests: a private X server (with the
// options the test asks for), a second client to look at it, the program
// in its own folder, and the checks that read picBox back from the screen.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/proc.h"
#include "tests/support/program.h"
#include "tests/support/x_test.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace test {

inline constexpr const char* kTitle = "Directdraw Windowed Mode Example";

// True in the ASan build, whose allocator keeps freed memory in quarantine
// and shadows all of it: there memory figures say nothing about the program,
// and everything runs a few times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The picture sw × sh as it should appear stretched over dw × dh: each
// destination pixel shows the source pixel under its centre (ties to the
// top-left).
std::vector<std::uint32_t> stretched(int sw, int sh, int dw, int dh, std::uint32_t (*colour)(int, int));

// What differs between the pixels read and those wanted, for a failure
// message: counts, the first difference, and a shift or the main colours
// when one of those explains it.
std::string describeMismatch(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want, int width,
                             int height);

// A server without MIT-SHM, as one across a network is to the program.
inline XServerOptions withoutShm() {
  XServerOptions o;
  o.extraArgs = {"-extension", "MIT-SHM"};
  return o;
}

class ProgramFixture : public ::testing::Test {
 protected:
  explicit ProgramFixture(const XServerOptions& options = {});
  void SetUp() override;
  // After a failure: the program's stderr and every window on the server.
  void TearDown() override;

  // Makes the program's folder with `picture` and starts it.
  void launch(const std::vector<std::uint8_t>& picture, std::vector<std::string> wrapper = {});
  // Waits for the main window of this program to be shown; sets form and pic.
  void waitForWindow();
  // Waits for a viewable window of that title (a message box), kept for
  // endProgram; None when none came.
  Window waitForBox(const std::string& title = "error");
  // Ends the program and waits until its windows and their frames are gone,
  // so that the next program on this server starts on a clean desk.
  void endProgram();
  // Waits until picBox shows `want`, each colour as the screen shows it.
  // A picBox of another visual than the screen's default is read from the
  // window itself, in its own visual's format.
  ::testing::AssertionResult shows(const std::vector<std::uint32_t>& want);
  ::testing::AssertionResult showsInOwnVisual(const std::vector<std::uint32_t>& want, const XWindowAttributes& attributes);
  // Moves the window to (10, 10) with that client size, so it fits on screen.
  void resizeForm(int w, int h);
  // Waits for picBox to have that size.
  bool picBoxIs(int w, int h);
  // Exposes picBox `times` times, each time waiting until the program has
  // opened the picture, so that no two exposures are coalesced.
  bool repaint(OpenCounter& opens, int times);
  // Waits until the program has handled every event sent to it so far (it
  // answers a ping to the form after them) and waits for events again: a
  // repaint seen to open the picture is then over, the file closed and its
  // objects gone. What picBox shows cannot tell, when the repaint draws the
  // picture it already shows.
  bool settled();
  // Dismisses the "error" box with Return; the program's exit status.
  int dismissError();

  XServer server;
  XClient x;
  std::unique_ptr<Program> program;
  Window form = 0, pic = 0;
};

// The same, once with no window manager and once under each one named by
// the test's parameter (empty for none); skipped when that one is missing.
class ManagedProgramFixture : public ProgramFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  ManagedProgramFixture() : ProgramFixture(options()) {}
  static XServerOptions options() {
    XServerOptions o;
    o.windowManager = GetParam();
    return o;
  }
  void SetUp() override {
    skipWithoutWindowManager(GetParam());
    if (IsSkipped()) return;
    ProgramFixture::SetUp();
  }
  static bool managed() { return *GetParam() != 0; }
};

}  // namespace test
