// The real program's command line and standard descriptors: --version and
// --help answer with no display, a wrong command line gets a usage line and
// status 2, no arguments still runs the program; and started with its
// standard descriptors closed (as some launchers do) it still shows the
// set-up message and ends, instead of writing its error line into the X
// connection, which would take the number of the closed stderr.

#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kUsage = "usage: brackenfell [--help | --version]\n";

TEST(CommandLine, AnswersWithoutADisplayAndRefusesWhatItDoesNotTake) {
  using ::testing::Eq;
  using ::testing::HasSubstr;
  using ::testing::IsEmpty;
  struct Case {
    const char* args;
    int status;
    ::testing::Matcher<const std::string&> out, err;
  };
  const Case cases[] = {
      {"--version", 0, Eq("brackenfell " BF_VERSION "\n"), IsEmpty()},
      {"--help", 0, HasSubstr("background.bmp from the executable's own\ndirectory"), IsEmpty()},
      {"--help", 0, HasSubstr("Exit status: 0 when the window was closed, 1\nafter the set-up failed"), IsEmpty()},
      {"--frobnicate", 2, IsEmpty(), Eq(kUsage)},
      {"-h", 2, IsEmpty(), Eq(kUsage)},
      {"--version --help", 2, IsEmpty(), Eq(kUsage)},
      {"picture.bmp", 2, IsEmpty(), Eq(kUsage)},
      // No arguments: the program runs as before, so here it finds no display.
      {"", 3, IsEmpty(), HasSubstr("cannot open X display")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::Program program({});
    // The arguments and a stdout kept beside stderr, through a shell that
    // gets the executable as $0.
    program.setWrapper({"sh", "-c", std::string("exec \"$0\" ") + c.args + " >\"${0%/*}/stdout.txt\""});
    program.start("");  // no DISPLAY
    EXPECT_EQ(program.wait(), c.status);
    EXPECT_THAT(slurp(program.dir() + "/stdout.txt"), c.out);
    EXPECT_THAT(program.errors(), c.err);
  }
}

class ClosedDescriptors : public test::ProgramFixture {};

TEST_F(ClosedDescriptors, TheSetUpMessageStillAppearsAndTheProgramEnds) {
  for (const char* closing : {"2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    program = std::make_unique<test::Program>(std::vector<std::uint8_t>{});
    unlink(program->picturePath().c_str());
    program->setWrapper({"sh", "-c", std::string("exec \"$0\" ") + closing});
    program->start(server.display());
    EXPECT_EQ(dismissError(), 1);  // End after the failed set-up
  }
}

}  // namespace
