// A small program on the real run time, for the X tests that need a process
// of their own (closing, no display, a lost server, message boxes). It logs
// each event on stdout, one line each, flushed at once:
//
//   load 312x213 | resize W H | paint | box-shown | dismissed
//
// The mode (first argument) picks what it does besides fitting its picture
// control to the client area on every Resize:
//   plain       nothing more
//   shrink      fits the control one pixel smaller than the client area
//   slowpaint   each Paint takes 200 ms (so exposures pile up behind it)
//   box16/64    after the first Paint shows a message box of that style
//   boxlines    after the first Paint shows an information box whose
//               prompt is three equal lines, "Line pitch"
//   boxsmall    the same with a prompt of three equal phrases, "Wrapped to
//               width", for a screen as narrow as one a line
//   boxes       after the first Paint shows information boxes one after
//               another, each as soon as the last is dismissed, for good
//   endload     Ends in Load
//   failpaint   the first Paint raises a failure that nobody catches

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/raise.h"
#include "platform/runtime/x11_start.h"

namespace {

std::string mode;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A 2-colour icon image of the given size, so both sizes are told apart.
const std::vector<std::uint32_t>& iconPixels(int size) {
  static std::vector<std::uint32_t> big(32 * 32, 0xFF336699u), small(16 * 16, 0xFF993366u);
  return size == 32 ? big : small;
}

rt::FormDesign design() {
  rt::FormDesign d;
  d.caption = u"Runtime test \u2013 caf\u00e9";
  d.clientWidth = 4680;  // twips: 312 × 213 pixels at 96 dpi
  d.clientHeight = 3195;
  d.icons = {{32, 32, iconPixels(32).data()}, {16, 16, iconPixels(16).data()}};
  d.className = "BrackenfellTest";
  return d;
}

class TestForm : public rt::Form {
 public:
  explicit TestForm(rt::Runtime& rt) : rt::Form(rt, design()), pic(*this, {0, 0, 4860, 3660}, [this] { paint(); }) {}

  void Form_Load() override {
    say("load " + std::to_string(static_cast<int>(ScaleWidth())) + "x" +
        std::to_string(static_cast<int>(ScaleHeight())));
    if (mode == "endload") End();
  }

  void Form_Resize() override {
    say("resize " + std::to_string(static_cast<int>(ScaleWidth())) + " " +
        std::to_string(static_cast<int>(ScaleHeight())));
    float shrink = mode == "shrink" ? 1.0f : 0.0f;
    pic.setWidth(ScaleWidth() - shrink);
    pic.setHeight(ScaleHeight() - shrink);
  }

  void paint() {
    say("paint");
    ++paints_;
    if (mode == "slowpaint") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (mode == "failpaint") com::check(com::E_FAIL, "TestPaint");
    if ((mode == "box16" || mode == "box64") && paints_ == 1) {
      say("box-shown");
      MsgBox(u"The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.",
             mode == "box16" ? rt::vbCritical : rt::vbInformation, u"Box title");
      say("dismissed");
    }
    // Once the file $BF_BOX_AFTER names exists: the test has drawn into the
    // control what the box is to be shown over.
    const char* after = std::getenv("BF_BOX_AFTER");
    if (mode == "boxlater" && !boxShown_ && after && access(after, F_OK) == 0) {
      boxShown_ = true;
      say("box-shown");
      MsgBox(u"Shown over what the form shows.", rt::vbInformation, u"Box title");
      say("dismissed");
    }
    if (mode == "boxsmall" && paints_ == 1) {
      say("box-shown");
      MsgBox(u"Wrapped to width Wrapped to width Wrapped to width", rt::vbInformation, u"Box title");
      say("dismissed");
    }
    while (mode == "boxes" && paints_ == 1) {
      say("box-shown");
      MsgBox(u"The quick brown fox jumps over the lazy dog.", rt::vbInformation, u"Box title");
      say("dismissed");
    }
    if (mode == "boxlines" && paints_ == 1) {
      say("box-shown");
      MsgBox(u"Line pitch\nLine pitch\nLine pitch", rt::vbInformation, u"Box title");
      say("dismissed");
    }
  }

  rt::PictureBox pic;

 private:
  int paints_ = 0;
  bool boxShown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "plain";
  return rt::run<TestForm>(argc, argv);
}
