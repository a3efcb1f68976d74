// Whatever is found at the picture's path, the program shows the set-up
// message quickly, says why on stderr, and ends with a non-zero status
// after OK, with its memory bounded: directories, FIFOs, devices, files it
// may not read, empty, huge sparse and truncated files, small files that
// claim huge pictures. Nothing there sees an open for reading unless it is a
// regular file.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/fixture.h"
#include "tests/support/program.h"
#include "tests/support/bmp1.h"
#include "tests/support/proc.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace {

struct Hostile {
  std::string name;
  std::function<void(const std::string& path)> make;  // puts the thing at the path
  const char* reason;                                // expected on stderr
  long fileBytes = 0;  // what the program may read whole (a valid picture's file)
};

// Test names and failure messages show the case by its name.
[[maybe_unused]] void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

std::vector<std::uint8_t> palettePicture() {
  // 8-bit, 256-entry palette: header 54 bytes, palette 1024, pixels after.
  std::vector<std::uint8_t> b = test::makeBmp24(16, 8, test::patternColour);
  std::vector<std::uint8_t> out(b.begin(), b.begin() + 54);
  out[28] = 8;
  std::uint32_t off = 54 + 1024, size = off + 16 * 8;
  for (int i = 0; i < 4; ++i) {
    out[static_cast<size_t>(10 + i)] = static_cast<std::uint8_t>(off >> (8 * i));
    out[static_cast<size_t>(2 + i)] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  out.resize(size, 7);
  return out;
}

// A 1-bit picture of w × h pixels on a sparse file: headers, then zeros.
void bomb1bpp(const std::string& path, std::int32_t w, std::int32_t h) {
  const std::vector<std::uint8_t> b = test::bmp1Headers(w, h);
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  truncate(path.c_str(), off_t(test::bmp1FileSize(w, h)));
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<Hostile> cases() {
  std::vector<Hostile> all = {
      {"directory", [](const std::string& p) { unlink(p.c_str()); mkdir(p.c_str(), 0755); }, "regular file"},
      {"fifo", [](const std::string& p) { unlink(p.c_str()); mkfifo(p.c_str(), 0644); }, "regular file"},
      {"dev-zero", [](const std::string& p) { unlink(p.c_str()); symlink("/dev/zero", p.c_str()); }, "regular file"},
      {"dev-urandom", [](const std::string& p) { unlink(p.c_str()); symlink("/dev/urandom", p.c_str()); },
       "regular file"},
      {"dangling-link", [](const std::string& p) { unlink(p.c_str()); symlink("/nonexistent/x.bmp", p.c_str()); },
       "No such file"},
      {"empty", [](const std::string& p) { writeBytes(p, {}); }, ""},
      {"sparse-4GiB",
       [](const std::string& p) {
         writeBytes(p, test::makeBmp24(4, 4, test::patternColour));
         truncate(p.c_str(), 4LL << 30);
       },
       "large"},
      // Decoded, each would be over a surface's 256 MiB (1 and 4 GiB).
      {"bomb-1bpp-16384x16384", [](const std::string& p) { bomb1bpp(p, 16384, 16384); }, "a surface may have",
       long(test::bmp1FileSize(16384, 16384))},
      {"bomb-1bpp-32767x32767", [](const std::string& p) { bomb1bpp(p, 32767, 32767); }, "a surface may have",
       long(test::bmp1FileSize(32767, 32767))},
  };
  // Truncated at every header boundary of a 24-bit and an 8-bit picture.
  std::vector<std::uint8_t> rgb = test::makeBmp24(16, 8, test::patternColour);
  for (size_t cut : {size_t{1}, size_t{2}, size_t{6}, size_t{10}, size_t{14}, size_t{18}, size_t{26}, size_t{30},
                     size_t{53}, size_t{54}, size_t{54 + 48 * 3}})
    all.push_back({"rgb24-cut-" + std::to_string(cut),
                   [rgb, cut](const std::string& p) { writeBytes(p, {rgb.begin(), rgb.begin() + static_cast<long>(cut)}); },
                   ""});
  std::vector<std::uint8_t> pal = palettePicture();
  for (size_t cut : {size_t{54}, size_t{54 + 4}, size_t{54 + 1023}, size_t{54 + 1024}, size_t{54 + 1024 + 100}})
    all.push_back({"pal8-cut-" + std::to_string(cut),
                   [pal, cut](const std::string& p) { writeBytes(p, {pal.begin(), pal.begin() + static_cast<long>(cut)}); },
                   ""});
  return all;
}

class HostileFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFile, ShowsTheSetUpMessageQuicklyAndEnds) {
  test::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  test::XClient x(server.display());
  test::Program program(test::makeBmp24(2, 2, test::patternColour));
  GetParam().make(program.picturePath());
  program.start(server.display());
  Window box = x.waitForTitle("error");
  ASSERT_NE(box, 0u) << program.errors();
  // Quickly, without reading what is there: at most what starting up and
  // talking to the server read, and a valid picture's file once.
  EXPECT_LT(test::bytesRead(program.pid()), (4 << 20) + GetParam().fileBytes);
  if (!test::kSanitized) {
    EXPECT_LT(test::procStatus(program.pid(), "VmHWM:"), 64 * 1024 + GetParam().fileBytes / 1024);
  }
  ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
  EXPECT_GT(program.wait(), 0);
  std::string err = program.errors();
  EXPECT_NE(err.find("CreateSurfaceFromFile"), std::string::npos) << err;
  EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(AtThePicturePath, HostileFile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Hostile>& param) {
                           std::string n = param.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A writer waiting in open(O_WRONLY) on a FIFO at the picture's path: the
// program refuses the FIFO without opening it, so the writer is not released
// (it would then write to a FIFO nobody reads and die of SIGPIPE).
TEST(HostileFifo, AWriterWaitingOnItKeepsWaiting) {
  test::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  test::XClient x(server.display());
  test::Program program(test::makeBmp24(2, 2, test::patternColour));
  const std::string fifo = program.picturePath();
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Ends as soon as its open returns, so it never sleeps in open again.
    ::open(fifo.c_str(), O_WRONLY);
    _exit(0);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{writer};
  ASSERT_TRUE(test::waitUntilSleepingIn(writer, SYS_openat));
  program.start(server.display());
  Window box = x.waitForTitle("error");
  ASSERT_NE(box, 0u) << program.errors();
  EXPECT_TRUE(test::sleepingIn(writer, SYS_openat)) << "the writer was released";
  ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
  EXPECT_GT(program.wait(), 0);
  EXPECT_NE(program.errors().find("not a regular file"), std::string::npos) << program.errors();
}

TEST(HostileFileAsUser, AFileThatMayNotBeReadIsRefused) {
  test::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  test::XClient x(server.display());
  test::Program program(test::makeBmp24(2, 2, test::patternColour));
  chmod(program.picturePath().c_str(), 0);
  // Root reads any file, so as root the program runs as "nobody".
  if (geteuid() == 0) program.runAs(65534, 65534);
  program.start(server.display());
  Window box = x.waitForTitle("error");
  ASSERT_NE(box, 0u);
  ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
  EXPECT_GT(program.wait(), 0);
  EXPECT_NE(program.errors().find("Permission denied"), std::string::npos) << program.errors();
}

}  // namespace
