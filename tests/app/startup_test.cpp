// The program's start-up over a slow link: how many times it waits for the
// X server from launch to the first Paint's blits, counted by a preload
// library (tests/support/reply_waits.cpp) from the order of its requests
// and waits, so the figure does not depend on the server's speed. With no
// window manager and under openbox, and on a server without MIT-SHM, as
// over a network.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/fixture.h"

namespace {

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }

// What the program did, line by line, as the preload library writes it.
struct Step {
  char kind;      // W round trip, V event wait, E event taken, P image sent
  int event = 0;  // for E, the event's type
};

std::vector<Step> readSteps(const std::string& path) {
  std::vector<Step> steps;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Step s{};
    fields >> s.kind >> s.event;
    steps.push_back(s);
  }
  return steps;
}

// Where the first Paint's blits end: the second round trip (the second
// Blt's own wait) from the second image sent. No image goes out before the
// form is mapped (SendsNoImageBeforeTheFormIsMapped); the first is the
// Resize's of the first map, the second the first Paint's, whenever the
// Expose that started it was read (XCB may read it with the map's events).
// (Without MIT-SHM the second Blt copies the frame the first sent, and
// sends no image.) npos until the program has got that far.
std::size_t firstPaintEnd(const std::vector<Step>& steps) {
  int images = 0, trips = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind == 'P') ++images;
    if (steps[i].kind == 'W' && images >= 2 && ++trips == 2) return i;
  }
  return std::string::npos;
}

template <class Fixture>
class Counted : public Fixture {
 protected:
  using Fixture::Fixture;
  using Fixture::program;
  using Fixture::server;

  // Starts the program with the counting library and waits until it has
  // done its first Paint's blits; the steps up to their end.
  std::vector<Step> startCounted() {
    // The program may be built with ASan, which otherwise insists on being
    // the first library loaded.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    std::vector<Step> steps;
    program = std::make_unique<test::Program>(test::makeBmp24(64, 48, pattern));
    const std::string log = program->dir() + "/waits.log";
    program->setWrapper({"env", std::string("LD_PRELOAD=") + BF_REPLY_WAITS, "BF_WAITS_LOG=" + log,
                         "ASAN_OPTIONS=" + asanOptions});
    program->start(server.display());
    this->waitForWindow();
    std::size_t end = std::string::npos;
    EXPECT_TRUE(test::XClient::waitUntil([&] {
      steps = readSteps(log);
      end = firstPaintEnd(steps);
      return end != std::string::npos;
    })) << "the program did not paint; stderr: " << program->errors();
    if (end != std::string::npos) steps.resize(end + 1);
    return steps;
  }
};

// The waits among `steps` (none when the log is empty: the program never
// connected, or the library was not loaded).
int roundTrips(const std::vector<Step>& steps) {
  return int(std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.kind == 'W'; }));
}

class StartUp : public Counted<test::ManagedProgramFixture> {};

// The bound is what the start-up takes now, every wait named:
//   5  the connection: its set-up, BIG-REQUESTS (two), the resource
//      database, then the atoms, XCB's MIT-SHM and RandR asked for together
//   1  MIT-SHM's version for the drawing layer (whether it takes
//      descriptors), asked through XCB: Xlib's MIT-SHM would set the
//      extension up again, and the Generic Event extension with it
//   0  Load: the windows are the run time's own, known without asking,
//      and its Blt goes to a window not yet shown, so it waits for nothing
//   0  the show without a window manager: the monitor and the window
//      manager were asked for with the form's creation, and came back with
//      MIT-SHM's version. Under one, 2: whether it still runs and the
//      frame it has told by then, read together (never waited for beyond
//      that), and, when it had not told it yet, the frame once framed
//   1  the Resize of the first map: the Blt's wait (its image goes
//      through the socket: no segment is made for a first frame)
//   3  the first Paint: the segment's attachment, each Blt's wait
int bound(bool managed) { return managed ? 12 : 10; }

TEST_P(StartUp, WaitsForTheServerAtMostAsOftenAsItsStepsNeed) {
  const int trips = roundTrips(startCounted());
  std::printf("round trips from launch to the first Paint's blits (%s): %d\n", managed() ? GetParam() : "no WM",
              trips);
  EXPECT_LE(trips, bound(managed()));
  EXPECT_TRUE(shows(test::stretched(64, 48, 312, 213, pattern)));
}

// Load's blit comes before the form is ever shown, when nothing it drew
// could appear: no image goes to the server until the form is mapped.
TEST_P(StartUp, SendsNoImageBeforeTheFormIsMapped) {
  std::vector<Step> steps = startCounted();
  for (const Step& s : steps) {
    if (s.kind == 'E' && s.event == 19) break;  // MapNotify, of the form (the only window it is selected on)
    EXPECT_NE(s.kind, 'P') << "an image was sent before the form was mapped";
  }
}

// A server without MIT-SHM, as one across a network is to the program,
// with no window manager. The bound, every wait named:
//   5  the connection, as above
//   0  the drawing layer: no extension to ask about
//   0  Load, as above
//   1  the show: the monitor and the window manager, asked for with the
//      form's creation, which no wait of the drawing layer's has brought
//   1  the Resize of the first map: the Blt's wait, which also says
//      whether the pixmap that keeps the frame was made
//   2  the first Paint: each Blt's wait
class NetworkStartUp : public Counted<test::ProgramFixture> {
 protected:
  NetworkStartUp() : Counted(test::withoutShm()) {}
};

TEST_F(NetworkStartUp, WaitsForTheServerAtMostAsOftenAsItsStepsNeed) {
  const int trips = roundTrips(startCounted());
  std::printf("round trips from launch to the first Paint's blits (no MIT-SHM): %d\n", trips);
  EXPECT_LE(trips, 9);
  EXPECT_TRUE(shows(test::stretched(64, 48, 312, 213, pattern)));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, StartUp, ::testing::Values("", "openbox"), test::windowManagerName);

}  // namespace
