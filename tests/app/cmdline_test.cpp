// The real program's command line and standard descriptors: --version and
// -h/--help answer with no display, a wrong command line is named on stderr
// with status 2, a help that cannot be written is an error, no arguments
// still runs the program; and started with its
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

// What a refused command line prints: the fault, then where help is.
std::string refused(const std::string& fault) {
  return "brackenfell: " + fault + "\nTry 'brackenfell --help' for more information.\n";
}

TEST(CommandLine, AnswersWithoutADisplayAndRefusesWhatItDoesNotTake) {
  using ::testing::Eq;
  using ::testing::HasSubstr;
  using ::testing::IsEmpty;
  using ::testing::StartsWith;
  struct Case {
    const char* args;
    int status;
    ::testing::Matcher<const std::string&> out, err;
    // Where stdout goes; by default a file the case reads back.
    const char* stdoutTo = ">\"${0%/*}/stdout.txt\"";
  };
  const auto help = StartsWith("Usage: brackenfell [OPTION]\n");
  const Case cases[] = {
      {"--version", 0, Eq("brackenfell " BF_VERSION "\n"), IsEmpty()},
      {"--help", 0, HasSubstr("background.bmp from the executable's own\ndirectory"), IsEmpty()},
      // The statuses the manual gives.
      {"--help", 0,
       HasSubstr("Exit status: 0 when the window was closed, 1\n"
                 "after the set-up failed (the picture could not be read) or when this help or\n"
                 "the version could not be written, 2 after an unexpected failure or a wrong\n"
                 "command line, 3 when the display could not be opened, 4 when the connection\n"
                 "to the X server was lost.\n"),
       IsEmpty()},
      {"--help", 0, HasSubstr("  -h, --help     print this help and exit\n"), IsEmpty()},
      {"-h", 0, help, IsEmpty()},
      {"--he", 0, help, IsEmpty()},  // a long option may be shortened
      {"--vers", 0, Eq("brackenfell " BF_VERSION "\n"), IsEmpty()},
      // Options act in order: the first that answers ends the program.
      {"--version --help", 0, Eq("brackenfell " BF_VERSION "\n"), IsEmpty()},
      {"-h --bogus", 0, help, IsEmpty()},
      {"picture.bmp --help", 0, help, IsEmpty()},
      {"--bogus", 2, IsEmpty(), Eq(refused("unrecognized option '--bogus'"))},
      {"--bogus --help", 2, IsEmpty(), Eq(refused("unrecognized option '--bogus'"))},
      {"-x", 2, IsEmpty(), Eq(refused("invalid option -- 'x'"))},
      {"--help=all", 2, IsEmpty(), Eq(refused("option '--help' doesn't allow an argument"))},
      {"picture.bmp", 2, IsEmpty(), Eq(refused("extra operand 'picture.bmp'"))},
      {"-", 2, IsEmpty(), Eq(refused("extra operand '-'"))},
      // "--" ends the options: what follows is an operand, which is refused.
      {"-- --help", 2, IsEmpty(), Eq(refused("extra operand '--help'"))},
      // No arguments, or only "--": the program runs, so here it finds no display.
      {"", 3, IsEmpty(), HasSubstr("cannot open X display")},
      {"--", 3, IsEmpty(), HasSubstr("cannot open X display")},
      // Text that cannot be written is an error, said on stderr.
      {"--help", 1, IsEmpty(), Eq("brackenfell: write error: No space left on device\n"), ">/dev/full"},
      {"--version", 1, IsEmpty(), Eq("brackenfell: write error: No space left on device\n"), ">/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.stdoutTo);
    test::Program program({});
    // The arguments and stdout's destination, through a shell that gets
    // the executable as $0.
    program.setWrapper({"sh", "-c", std::string("exec \"$0\" ") + c.args + " " + c.stdoutTo});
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
