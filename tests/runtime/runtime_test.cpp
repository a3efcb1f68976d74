// The run time without a display: start-up order, End, the default handling
// of a failure no handler catches, control sizes, on the headless backend;
// and the pure parts of the X backend (text, App.Path, size rounding, the
// message box's wrapping and layout).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/raise.h"
#include "platform/runtime/headless.h"
#include "platform/runtime/msgbox_layout.h"
#include "platform/runtime/text.h"
#include "platform/runtime/x11_desktop.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A form that logs its events and can be told to fail or End in any of them.
class LogForm : public rt::Form {
 public:
  // What a handler does once its event is logged. Each event reads its own field of this type when
  // it fires, so a test sets the field before h.start and leaves the others at none.
  enum class Act { none, end, fail, failCaughtAsStdException };

  LogForm(rt::Runtime& rt, std::vector<std::string>& log)
      : rt::Form(rt, design()), pic(*this, {0, 0, 4860, 3660}, [this] { on("paint", paintAct); }), log_(log) {}

  // The event is logged before the act runs, so it stays in the log even when the act leaves the
  // handler early. The empty name passed to on() keeps it from being logged twice.
  void Form_Load() override {
    log_.push_back("load " + std::to_string(int(ScaleWidth())) + "x" + std::to_string(int(ScaleHeight())));
    on("", loadAct);
  }
  // The control is fitted before the act runs. If a size is refused, the failure leaves from the
  // setter, and neither the lines after it nor resizeAct is reached.
  void Form_Resize() override {
    log_.push_back("resize " + std::to_string(int(ScaleWidth())) + "x" + std::to_string(int(ScaleHeight())));
    pic.setWidth(ScaleWidth() - shrink);
    pic.setHeight(ScaleHeight() - shrink);
    on("", resizeAct);
  }

  Act loadAct = Act::none, resizeAct = Act::none, paintAct = Act::none;
  // Pixels taken off both dimensions of the control: 1 in a 1x1 client area gives a control of
  // size 0, and 400 in a width of 312 gives -88.
  float shrink = 0;
  rt::PictureBox pic;
  using rt::Form::MsgBox;

 private:
  static rt::FormDesign design() {
    rt::FormDesign d;
    d.caption = u"Log";
    d.clientWidth = 4680;  // twips: 312 × 213 pixels at the headless 96 dpi
    d.clientHeight = 3195;
    return d;
  }
  void on(const char* event, Act act) {
    if (*event) log_.push_back(event);
    switch (act) {
      case Act::none: break;
      case Act::end: End();
      case Act::fail: com::check(com::E_OUTOFMEMORY, "CreateThing"); break;
      // A handler that catches everything the standard way must still not
      // swallow End.
      case Act::failCaughtAsStdException:
        try {
          End();
        } catch (const std::exception&) {
          log_.push_back("swallowed");
        }
        break;
    }
  }
  std::vector<std::string>& log_;
};

// The order of the members matters: the form refers to the log and to the headless run time, so it
// is built last and destroyed first. Building it fires no events; those begin with h.start.
class Runtime : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  rt::Headless h;
  LogForm form{h.runtime(), log};
};

TEST_F(Runtime, StartsWithLoadThenResizeThenPaint) {
  h.start(form);
  EXPECT_THAT(log, ElementsAre("load 312x213", "resize 312x213", "paint"));
  EXPECT_FALSE(h.ended());
  auto g = h.geometry(form.pic.hWnd());
  // The control was created 324x244, so 312x213 here shows that the Resize handler ran and its
  // sizes reached the window.
  EXPECT_EQ(g.width, 312);
  EXPECT_EQ(g.height, 213);
  EXPECT_TRUE(g.visible);
}

TEST_F(Runtime, HandlesAreDistinctAndNonZero) {
  EXPECT_NE(form.hWnd(), 0);
  EXPECT_NE(form.pic.hWnd(), 0);
  EXPECT_NE(form.hWnd(), form.pic.hWnd());
}

TEST_F(Runtime, ResizeComesOnlyForANewSize) {
  h.start(form);
  // The same size as at the start, so it must add no event to the log.
  h.resize(312, 213);
  h.resize(640, 480);
  h.resize(1, 1);
  EXPECT_THAT(log, ElementsAre("load 312x213", "resize 312x213", "paint", "resize 640x480", "resize 1x1"));
  EXPECT_EQ(h.geometry(form.pic.hWnd()).width, 1);
}

TEST_F(Runtime, AZeroSizeControlKeepsItsSizeHiddenAndShowsAgainWhenItGrows) {
  // At 1x1 the handler asks for 1 - 1 = 0 in both directions, which is accepted and hides the
  // control. At 100x80 it asks for 99x79, and the control must come back without being shown
  // explicitly.
  form.shrink = 1;
  h.start(form);
  h.resize(1, 1);
  auto g = h.geometry(form.pic.hWnd());
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 0);
  EXPECT_FALSE(g.visible);
  EXPECT_EQ(form.pic.Width(), 0.0f);
  h.resize(100, 80);
  g = h.geometry(form.pic.hWnd());
  EXPECT_EQ(g.width, 99);
  EXPECT_TRUE(g.visible);
}

// End, wherever it comes from, stops every later handler, including the
// rest of the start-up, and gives the End status.
TEST_F(Runtime, EndStopsEveryLaterHandler) {
  struct Case {
    // A pointer to the field to set, so one loop can place End in each of the three handlers.
    LogForm::Act LogForm::*where;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{&LogForm::loadAct, {"load 312x213"}},
                        Case{&LogForm::resizeAct, {"load 312x213", "resize 312x213"}},
                        Case{&LogForm::paintAct, {"load 312x213", "resize 312x213", "paint"}}}) {
    std::vector<std::string> events;
    rt::Headless hl;
    LogForm f(hl.runtime(), events);
    f.*c.where = LogForm::Act::end;
    hl.start(f);
    // Both calls would log an event in a running program; after End neither may reach the form.
    hl.paint(f.pic.hWnd());
    hl.resize(500, 500);
    EXPECT_EQ(events, c.expected);
    EXPECT_TRUE(hl.ended());
    EXPECT_EQ(hl.exitStatus(), rt::kExitEnd);
    EXPECT_TRUE(hl.messages().empty());
  }
}

TEST_F(Runtime, EndCannotBeCaughtAsAStandardException) {
  form.paintAct = LogForm::Act::failCaughtAsStdException;
  h.start(form);
  EXPECT_THAT(log, ElementsAre("load 312x213", "resize 312x213", "paint"));
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.exitStatus(), rt::kExitEnd);
}

TEST_F(Runtime, AnUncaughtFailureIsReportedThenEndsTheProgram) {
  form.resizeAct = LogForm::Act::fail;
  h.start(form);
  EXPECT_THAT(log, ElementsAre("load 312x213", "resize 312x213"));  // no Paint after it
  ASSERT_EQ(h.messages().size(), 1u);
  const rt::RecordedMessage& m = h.messages()[0];
  EXPECT_EQ(m.owner, form.hWnd());
  EXPECT_EQ(m.style, rt::vbCritical);
  EXPECT_EQ(m.title, rt::kRuntimeTitle);
  // The prompt must carry the name given to com::check and the failure code, both as a symbol and
  // in hex.
  EXPECT_NE(m.prompt.find(u"CreateThing failed: E_OUTOFMEMORY (0x8007000E)"), std::u16string::npos);
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.exitStatus(), rt::kExitUnhandled);
}

TEST_F(Runtime, ANegativeControlSizeIsAnInvalidArgumentFailure) {
  // The height would be negative too (213 - 400), but the width is set first and its failure
  // leaves the handler, so the report names PictureBox.Width.
  form.shrink = 400;  // 312 - 400 < 0
  h.start(form);
  ASSERT_EQ(h.messages().size(), 1u);
  EXPECT_NE(h.messages()[0].prompt.find(u"PictureBox.Width failed: E_INVALIDARG"), std::u16string::npos);
  EXPECT_EQ(h.exitStatus(), rt::kExitUnhandled);
}

TEST_F(Runtime, MessageBoxesAreRecordedAndTheProgramGoesOn) {
  h.start(form);
  EXPECT_EQ(form.MsgBox(u"hello", rt::vbInformation, u"error"), rt::vbOK);
  ASSERT_EQ(h.messages().size(), 1u);
  EXPECT_EQ(h.messages()[0].prompt, u"hello");
  EXPECT_EQ(h.messages()[0].title, u"error");
  // The literal pins the numeric value of the style, which a comparison with rt::vbInformation
  // would not.
  EXPECT_EQ(h.messages()[0].style, 64);
  EXPECT_FALSE(h.ended());
}

TEST_F(Runtime, ClosingEndsWithStatusZero) {
  h.start(form);
  h.close();
  h.paint(form.pic.hWnd());
  EXPECT_THAT(log, ElementsAre("load 312x213", "resize 312x213", "paint"));
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.exitStatus(), rt::kExitClosed);
}

TEST(RuntimeLifetime, DestroyingTheFormDestroysItsWindows) {
  rt::Headless h;
  // Copied out of the scope below so that the handles can still be looked up after the form is
  // gone.
  rt::HWND form, pic;
  {
    std::vector<std::string> log;
    LogForm f(h.runtime(), log);
    form = f.hWnd();
    pic = f.pic.hWnd();
    EXPECT_TRUE(h.exists(form));
    EXPECT_TRUE(h.exists(pic));
  }
  EXPECT_FALSE(h.exists(form));
  EXPECT_FALSE(h.exists(pic));
}

// --- pure helpers ------------------------------------------------------------

TEST(PixelSize, RoundsToTheNearestPixelAndRejectsWhatXCannotCarry) {
  struct Case {
    float in;
    std::optional<int> out;
  };
  // The range is checked after rounding: -0.4 rounds to 0 and passes, while -0.6 rounds to -1 and
  // is refused. The last width accepted is 32767, the largest signed 16-bit value. NaN has its own
  // row because every ordered comparison with it is false.
  for (const Case& c : {Case{0.0f, 0}, {312.0f, 312}, {99.4f, 99}, {99.5f, 100}, {-0.4f, 0}, {-0.6f, std::nullopt},
                        {-1.0f, std::nullopt}, {32767.0f, 32767}, {32768.0f, std::nullopt},
                        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
                        {std::numeric_limits<float>::infinity(), std::nullopt}})
    EXPECT_EQ(rt::detail::pixelSize(c.in), c.out) << c.in;
}

// 1440 twips to the inch: 15 to the pixel at 96 dpi, 10 at 144, 7.5 at 192.
TEST(TwipsToPixels, FollowsTheResolutionToTheNearestPixel) {
  struct Case {
    int twips;
    double dpi;
    int pixels;
  };
  for (const Case& c : {Case{4680, 96, 312}, {3195, 96, 213}, {4860, 96, 324}, {3660, 96, 244}, {4680, 144, 468},
                        {3195, 144, 320}, {3660, 144, 366}, {4680, 192, 624}, {3195, 192, 426}, {4860, 192, 648},
                        {3660, 192, 488}, {7, 96, 0}, {8, 96, 1}, {0, 480, 0}, {-15, 96, 0},
                        {1 << 30, 480, rt::detail::kMaxWindowSide}})
    EXPECT_EQ(rt::detail::twipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi << " dpi";
}

TEST(AppPath, IsTheExecutablesDirectoryWithoutATrailingSeparator) {
  struct Case {
    const char* exe;
    const char* dir;
  };
  // A program directly under the root gives "/", not an empty string. Linux adds " (deleted)" to
  // the link of a running executable whose file was removed; it must not show in the result, while
  // spaces inside folder names stay.
  for (const Case& c : {Case{"/opt/brackenfell/brackenfell", "/opt/brackenfell"}, {"/brackenfell", "/"},
                        {"/usr/lib/x/bin/prog (deleted)", "/usr/lib/x/bin"}, {"/a b/c d/prog", "/a b/c d"}})
    EXPECT_EQ(rt::detail::directoryOf(c.exe), c.dir) << c.exe;
}

// Every character is 7 pixels wide, as in a fixed font.
int fixed7(std::u32string_view s) { return 7 * static_cast<int>(s.size()); }

TEST(WrapText, BreaksAtSpacesThenInsideWordsAndKeepsLineBreaks) {
  struct Case {
    std::u32string text;
    int width;
    std::vector<std::u32string> lines;
  };
  // With 7 pixels a character, "three four" takes exactly 70: it fits in 70, and one pixel less
  // splits it. A word of 16 letters at 35 pixels is cut into 5, 5, 5 and 1. Spaces at a break are
  // dropped, "\r\n" counts as one break, two "\n" leave an empty line, and empty text still gives
  // one line.
  for (const Case& c : std::vector<Case>{
           {U"short", 70, {U"short"}},
           {U"one two three four", 70, {U"one two", U"three four"}},  // 10 characters fit
           {U"one two three four", 69, {U"one two", U"three", U"four"}},
           {U"abcdefghijklmnop", 35, {U"abcde", U"fghij", U"klmno", U"p"}},
           {U"a   b", 7, {U"a", U"b"}},
           {U"line\r\nnext\rthird\n\nlast", 700, {U"line", U"next", U"third", U"", U"last"}},
           {U"", 70, {U""}},
           {U"x", 1, {U"x"}},  // nothing fits: one character per line anyway
       })
    EXPECT_EQ(rt::detail::wrapText(c.text, c.width, fixed7), c.lines) << c.width;
}

// The box's lengths at 96 dpi, as designed: a margin of 16 around the
// content, a 32-pixel icon 12 from the text, 16 between the text and the
// button, at least 180 wide, lines wrapped at 480 on a large screen.
TEST(LayoutBox, PlacesIconTextAndACentredButtonInsideTheBox) {
  std::u32string prompt(200, U'w');
  for (std::size_t i = 9; i < prompt.size(); i += 10) prompt[i] = U' ';
  for (bool icon : {false, true})
    for (int caption : {0, 21}) {
      rt::detail::BoxInput in{prompt, U"Title", U"OK", icon, 15, caption, 1280};
      rt::detail::BoxLayout b = rt::detail::layoutBox(in, fixed7);
      SCOPED_TRACE(testing::Message() << "icon " << icon << " caption " << caption);
      EXPECT_LE(b.text.width, 480);
      EXPECT_GT(b.lines.size(), 1u);
      EXPECT_EQ(b.text.height, 15 * static_cast<int>(b.lines.size()));
      EXPECT_GE(b.text.x, (icon ? b.icon.x + b.icon.width : 0) + 16 - (icon ? 4 : 0));
      EXPECT_LE(b.text.x + b.text.width, b.width - 16);
      EXPECT_GE(b.text.y, caption + 16);
      EXPECT_NEAR(b.button.x * 2 + b.button.width, b.width, 1);  // centred
      EXPECT_EQ(b.button.y, b.text.y + b.text.height + 16);
      EXPECT_EQ(b.button.y + b.button.height + 16, b.height);
      EXPECT_EQ(b.caption.height, caption);
      EXPECT_EQ(b.icon.width, icon ? 32 : 0);
    }
}

TEST(LayoutBox, AShortPromptGetsTheMinimumWidthAndIsCentredOnTheIcon) {
  rt::detail::BoxInput in{U"Hi", U"", U"OK", true, 15, 0, 1280};
  rt::detail::BoxLayout b = rt::detail::layoutBox(in, fixed7);
  EXPECT_EQ(b.width, 180);
  EXPECT_NEAR(2 * b.text.y + b.text.height, 2 * b.icon.y + b.icon.height, 1);
}

TEST(LayoutBox, AWideTitleWidensTheBoxOnlyWhenTheBoxDrawsIt) {
  std::u32string title(60, U'T');
  rt::detail::BoxInput in{U"Hi", title, U"OK", false, 15, 0, 1280};
  EXPECT_EQ(rt::detail::layoutBox(in, fixed7).width, 180);
  in.captionHeight = 21;
  EXPECT_EQ(rt::detail::layoutBox(in, fixed7).width, 60 * 7 + 2 * 16);
}

TEST(LayoutBox, TheWrappingWidthShrinksOnASmallScreen) {
  EXPECT_EQ(rt::detail::textWidthFor(1920, true), 480);
  int small = rt::detail::textWidthFor(400, true);
  EXPECT_LT(small, 480);
  EXPECT_LE(small + 2 * 16 + 32 + 12, 400 - 400 / 5);
}

// A screen too small for the box as designed: the box keeps to it, its
// button inside. Too low, the prompt is wrapped to the screen's width (less
// the margins), then the vertical spacing narrows (to 4), then the lines
// that still do not fit are left out, the last kept ending with an ellipsis
// (characters giving way to it at the end of a full line).
TEST(LayoutBox, KeepsToAScreenTooSmallForIt) {
  struct Case {
    const char* what;
    std::u32string prompt;
    int caption;  // with a caption, the box draws a title of 60 characters
    int screenWidth, screenHeight;
    std::vector<std::u32string> lines;
    int width, height, spacing;  // spacing: above the text, above the button and below it
  };
  const std::u32string words = U"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd";
  const std::vector<std::u32string> four{U"aaaaaaaaaa", U"bbbbbbbbbb", U"cccccccccc", U"dddddddddd"};
  const std::vector<std::u32string> two{U"aaaaaaaaaa bbbbbbbbbb", U"cccccccccc dddddddddd"};
  const std::u32string full(24, U'a');  // 168 pixels: the screen's width less the margins
  for (const Case& c : std::vector<Case>{
           {"as designed", words, 0, 200, 133, four, 180, 133, 16},
           {"wrapped to the screen's width", words, 0, 200, 120, two, 180, 103, 16},
           {"and narrower spacing", words, 0, 200, 90, two, 180, 88, 11},
           {"with a caption, its title cut", words, 21, 200, 111, two, 200, 109, 11},
           {"and lines left out", words, 0, 200, 60, {U"aaaaaaaaaa bbbbbbbbbb\u2026"}, 186, 52, 4},
           {"a full line giving way to the ellipsis", full + U" bbb", 0, 200, 60,
            {std::u32string(23, U'a') + U"\u2026"}, 200, 52, 4},
           {"narrower than the least width", U"Hi", 21, 150, 0, {U"Hi"}, 150, 21 + 16 + 15 + 16 + 25 + 16, 16},
       }) {
    const std::u32string title = c.caption > 0 ? std::u32string(60, U'T') : U"";
    SCOPED_TRACE(c.what);
    rt::detail::BoxInput in{c.prompt, title, U"OK", false, 15, c.caption, c.screenWidth, 96, c.screenHeight};
    const rt::detail::BoxLayout b = rt::detail::layoutBox(in, fixed7);
    EXPECT_EQ(b.lines, c.lines);
    EXPECT_EQ(std::make_pair(b.width, b.height), std::make_pair(c.width, c.height));
    EXPECT_EQ(b.text.y, c.caption + c.spacing);
    EXPECT_EQ(b.button.y, b.text.y + b.text.height + c.spacing);
    EXPECT_EQ(b.button.y + b.button.height + c.spacing, b.height);
    EXPECT_LE(b.width, c.screenWidth);
    for (const std::u32string& line : b.lines) EXPECT_LE(fixed7(line), b.width - 2 * 16);
  }
}

}  // namespace

// At twice the resolution, with a font twice as large, every rectangle of the
// box is twice as large, on a screen twice as wide.
TEST(LayoutBox, AtTwiceTheResolutionEveryDimensionDoubles) {
  std::u32string prompt(120, U'w');
  for (std::size_t i = 9; i < prompt.size(); i += 10) prompt[i] = U' ';
  // Characters and wrapping width double together, so the lines must break at the same places.
  auto fixed14 = [](std::u32string_view s) { return 14 * static_cast<int>(s.size()); };
  for (bool icon : {false, true})
    for (int caption : {0, 21}) {
      SCOPED_TRACE(testing::Message() << "icon " << icon << " caption " << caption);
      rt::detail::BoxInput in{prompt, U"Title", U"OK", icon, 15, caption, 1280};
      const rt::detail::BoxLayout b = rt::detail::layoutBox(in, fixed7);
      // Line height, caption and screen width are doubled by hand; the last value, 192, is left at
      // its default in the first input. The comparisons are exact, so a dimension rounded
      // differently at the larger scale fails.
      rt::detail::BoxInput twice{prompt, U"Title", U"OK", icon, 30, 2 * caption, 2560, 192};
      const rt::detail::BoxLayout d = rt::detail::layoutBox(twice, fixed14);
      EXPECT_EQ(d.lines, b.lines);
      EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(2 * b.width, 2 * b.height));
      for (auto [small, large] : {std::pair{b.caption, d.caption}, {b.icon, d.icon}, {b.text, d.text}, {b.button, d.button}})
        EXPECT_EQ((std::vector<int>{large.x, large.y, large.width, large.height}),
                  (std::vector<int>{2 * small.x, 2 * small.y, 2 * small.width, 2 * small.height}));
    }
}

// Where a window goes: its frame centred on the area and kept on the
// monitor; a frame that cannot fit on the monitor with the window (another
// client's claim, up to the largest values an int holds) counts as none on
// that axis, and no sum overflows.
TEST(CentreOn, CentresTheFrameAndTakesOneThatCannotFitForNone) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  const rt::detail::Rect screen{0, 0, 1280, 1024}, right{640, 300, 640, 600};
  struct Case {
    const char* what;
    rt::detail::Rect monitor;
    int width, height;
    rt::x11detail::Extents frame;  // left, right, top, bottom
    int x, y;
  };
  for (const Case& c : {
           Case{"no frame", screen, 312, 213, {}, 484, 405},
           {"a frame", screen, 312, 213, {3, 3, 20, 3}, 481, 394},
           {"a frame on a monitor of its own", right, 312, 213, {3, 3, 20, 3}, 801, 482},
           {"sides as large as the screen", screen, 312, 213, {1280, 1280, 1024, 1024}, 484, 405},
           {"the largest sides", screen, 312, 213, {kMax, kMax, kMax, kMax}, 484, 405},
           {"the largest sides on a monitor of its own", right, 312, 213, {kMax, kMax, kMax, kMax}, 804, 493},
           {"negative sides", screen, 312, 213, {-5, kMin, -5, kMin}, 484, 405},
           {"a frame too tall only", screen, 312, 213, {3, 3, 1000, 100}, 481, 405},
           {"a window larger than the monitor", screen, 2000, 1500, {3, 3, 20, 3}, 0, 0},
           {"the largest window and sides", right, kMax, kMax, {kMax, kMax, kMax, kMax}, 640, 300},
       }) {
    SCOPED_TRACE(c.what);
    int x = -1, y = -1;
    rt::x11detail::centreOn(c.monitor, c.monitor, c.width, c.height, c.frame, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.x, c.y));
  }
}
