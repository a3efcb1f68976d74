// The program finds its picture in its own folder, whatever bytes the
// folder's name holds, and when its folder cannot be known it says so and
// ends through the set-up message, never reading a picture from the
// working directory instead.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/fixture.h"

namespace {

using test::stretched;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }
std::uint32_t teal(int, int) { return 0x00808F; }

class ProgramFolder : public test::ProgramFixture {};

TEST_F(ProgramFolder, ThePictureIsFoundInAFolderWhateverBytesItsNameHolds) {
  struct Case {
    const char* what;
    std::string folder;
  };
  for (const Case& c : {Case{"a backslash", "a\\b"}, Case{"a byte that is not UTF-8", "caf\xE9"},
                        Case{"UTF-8", "caf\xC3\xA9"}}) {
    SCOPED_TRACE(c.what);
    program = std::make_unique<test::Program>(test::makeBmp24(40, 30, pattern), c.folder);
    program->start(server.display());
    waitForWindow();
    // picBox takes the form's size on the first Resize; before it, it has
    // its design size.
    ASSERT_TRUE(picBoxIs(312, 213)) << program->errors();
    EXPECT_TRUE(shows(stretched(40, 30, 312, 213, pattern)));
    endProgram();
  }
}

// A mount namespace of its own, as root in it (a user namespace too when
// the test is not root), where the wrapped command covers /proc.
std::vector<std::string> ownMounts() {
  std::vector<std::string> w{"unshare", "--mount"};
  if (geteuid() != 0) w.push_back("--map-root-user");
  return w;
}

// Runs the program with an empty /proc from a working directory that holds
// a picture of its own.
std::vector<std::string> withoutProc(const std::string& workingDir) {
  std::vector<std::string> w = ownMounts();
  // The program's path comes last, as $1; the working directory is $0.
  for (const char* a : {"sh", "-c", "mount -t tmpfs none /proc && cd \"$0\" && exec \"$1\""}) w.push_back(a);
  w.push_back(workingDir);
  return w;
}

TEST_F(ProgramFolder, WithoutProcTheProgramSaysItsFolderIsUnknownAndEndsThroughTheSetUpMessage) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers' run time itself needs /proc (its stack bounds, its maps)";
  std::string probe;
  for (const std::string& a : ownMounts()) probe += a + " ";
  if (std::system((probe + "sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "this machine does not allow a mount namespace with /proc covered (" << probe << ")";
  // The working directory holds a picture too: it must never be read.
  test::Program elsewhere(test::makeBmp24(20, 20, teal));
  test::OpenCounter opens(elsewhere.dir());
  program = std::make_unique<test::Program>(test::makeBmp24(40, 30, pattern));
  program->setWrapper(withoutProc(elsewhere.dir()));
  program->start(server.display());
  Window box = waitForBox();
  ASSERT_NE(box, 0u) << program->errors();
  ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
  EXPECT_GT(program->wait(), 0);
  EXPECT_NE(program->errors().find("brackenfell: App.Path: the program's directory cannot be known"),
            std::string::npos)
      << program->errors();
  EXPECT_EQ(opens.count(), 0) << "the picture in the working directory was opened";
  endProgram();
}

}  // namespace
