// The display logic of frmMain on the headless run time against the
// recording DirectX 7: the exact platform calls on Load, Resize and Paint,
// and what each failure does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frmMain.h"
#include "platform/runtime/headless.h"
#include "tests/display/recording_dx7.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::u16string kSetUpMessage = u"Unable to initialize DirectDraw - Closing program";
const std::u16string kRedrawMessage = u"There was an error whilst redrawing the screen.";

class Display : public ::testing::Test {
 protected:
  test::RecordingDx7 dx;
  rt::Headless h;
  frmMain form{h.runtime()};

  test::DxRecorder& rec() { return dx.rec(); }
  // The window handles as the log writes them.
  std::string formWindow() const { return std::to_string(form.hWnd()); }
  std::string pictureWindow() const { return std::to_string(form.picBox.hWnd()); }

  // The calls of one set-up on device n, with surfaces s and s+1, clipper c.
  std::vector<std::string> setUp(int n, int s, int c) const {
    std::string dev = "device#" + std::to_string(n);
    std::string screen = "surface#" + std::to_string(s), image = "surface#" + std::to_string(s + 1);
    std::string clip = "clipper#" + std::to_string(c);
    return {"DirectDrawCreate(\"\") -> " + dev,
            "SetCooperativeLevel(" + dev + ", " + formWindow() + ", 8)",
            "CreateSurface(" + dev + ", 1, 512) -> " + screen,
            "CreateSurfaceFromFile(" + dev + ", \"/opt/brackenfell\\background.bmp\", 1, 64) -> " + image,
            "CreateClipper(" + dev + ", 0) -> " + clip,
            "SetHWnd(" + clip + ", " + pictureWindow() + ")",
            "SetClipper(" + screen + ", " + clip + ")"};
  }
  std::vector<std::string> present(int s) const {
    return {"GetWindowRect(" + pictureWindow() + ")",
            "Blt(surface#" + std::to_string(s) + ", (10,20,330,260), surface#" + std::to_string(s + 1) +
                ", (0,0,320,240), 16777216)"};
  }
  static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  std::vector<std::u16string> prompts() const {
    std::vector<std::u16string> out;
    for (const auto& m : h.messages()) out.push_back(m.prompt);
    return out;
  }
};

TEST_F(Display, StartUpCallsEveryOperationInOrderWithItsArguments) {
  h.start(form);
  // Load: set-up ending with a presentation; Resize: present; Paint: restore,
  // a whole new set-up with its presentation, and one more presentation.
  std::vector<std::string> expected = join({{"CreateRoot"}, setUp(1, 1, 1), present(1),  // Load
                                            present(1),                                // Resize
                                            {"RestoreAllSurfaces(device#1)"}, setUp(2, 3, 2), present(3),
                                            present(3)});                              // Paint
  EXPECT_THAT(rec().log, ElementsAreArray(expected));
  EXPECT_TRUE(h.messages().empty());
  EXPECT_FALSE(h.ended());
  EXPECT_EQ(form.surfacesReady, -1);
  EXPECT_EQ(form.imageDesc.lWidth, 320);
  EXPECT_EQ(form.imageDesc.lHeight, 240);
}

TEST_F(Display, ResizeFitsPicBoxToTheClientAreaThenPresents) {
  h.start(form);
  for (auto [w, hgt] : std::vector<std::pair<int, int>>{{640, 480}, {100, 900}, {1, 1}, {0, 50}, {312, 0}}) {
    rec().log.clear();
    h.resize(w, hgt);
    auto g = h.geometry(form.picBox.hWnd());
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.width, w);
    EXPECT_EQ(g.height, hgt);
    EXPECT_EQ(form.picBox.Width(), static_cast<float>(w));
    EXPECT_EQ(form.picBox.Height(), static_cast<float>(hgt));
    EXPECT_THAT(rec().log, ElementsAreArray(present(3)));  // the empty area goes to Blt unchanged
  }
}

TEST_F(Display, PresentingBeforeTheFirstSetUpDoesNothingAtAll) {
  form.blt();
  form.Form_Resize();
  EXPECT_TRUE(rec().log.empty());
  EXPECT_EQ(form.dxRoot.get(), nullptr);
  EXPECT_TRUE(h.messages().empty());
}

TEST_F(Display, AppPathIsUsedExactlyAsGiven) {
  h.setAppPath(u"/srv/pictures/");
  h.start(form);
  EXPECT_THAT(rec().log[4], HasSubstr("\"/srv/pictures/\\background.bmp\""));
}

// A set-up step that fails on Load: the set-up message once, the program
// ends, nothing after the failed step runs.
class SetUpFailure : public Display, public ::testing::WithParamInterface<const char*> {};

TEST_P(SetUpFailure, OnLoadShowsTheMessageOnceAndEnds) {
  rec().failOn(GetParam());
  h.start(form);
  ASSERT_EQ(h.messages().size(), 1u);
  EXPECT_EQ(h.messages()[0].prompt, kSetUpMessage);
  EXPECT_EQ(h.messages()[0].title, u"error");
  EXPECT_EQ(h.messages()[0].style, 64);
  EXPECT_TRUE(h.ended());
  EXPECT_NE(h.exitStatus(), 0);
  EXPECT_THAT(rec().log.back(), HasSubstr("FAILS"));
  EXPECT_EQ(rec().log.back().rfind(GetParam() == std::string("CreateRoot") ? "CreateRoot" : GetParam(), 0), 0u);
  EXPECT_EQ(form.surfacesReady, 0);
  size_t calls = rec().log.size();
  h.resize(500, 500);  // after End no handler runs
  h.paint(form.picBox.hWnd());
  EXPECT_EQ(rec().log.size(), calls);
}

INSTANTIATE_TEST_SUITE_P(EachStep, SetUpFailure,
                         ::testing::Values("CreateRoot", "DirectDrawCreate", "SetCooperativeLevel", "CreateSurface",
                                           "CreateSurfaceFromFile", "CreateClipper", "SetHWnd", "SetClipper"));

// The same on the set-up of a repaint (the root is made once, on Load).
class RepaintSetUpFailure : public Display, public ::testing::WithParamInterface<const char*> {};

TEST_P(RepaintSetUpFailure, ShowsTheMessageAndEnds) {
  rec().failOn(GetParam(), 2);
  h.start(form);
  EXPECT_EQ(prompts(), std::vector<std::u16string>{kSetUpMessage});
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(rec().log.back().rfind(GetParam(), 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachStep, RepaintSetUpFailure,
                         ::testing::Values("DirectDrawCreate", "SetCooperativeLevel", "CreateSurface",
                                           "CreateSurfaceFromFile", "CreateClipper", "SetHWnd", "SetClipper"));

// A presentation step that fails: the redraw message, the program goes on,
// the state is as it was and the next trigger tries again.
class PresentFailure : public Display, public ::testing::WithParamInterface<const char*> {};

TEST_P(PresentFailure, ShowsTheRedrawMessageAndGoesOn) {
  h.start(form);
  auto* device = form.drawDevice.get();
  auto* screen = form.screenSurface.get();
  auto* image = form.imageSurface.get();
  auto* clipper = form.viewClipper.get();
  rec().failOn(GetParam(), rec().uses[GetParam()] + 1);
  rec().log.clear();
  h.resize(400, 300);
  EXPECT_EQ(prompts(), std::vector<std::u16string>{kRedrawMessage});
  EXPECT_EQ(h.messages()[0].style, 16);
  EXPECT_EQ(h.messages()[0].title, u"error");
  EXPECT_FALSE(h.ended());
  EXPECT_EQ(form.drawDevice.get(), device);
  EXPECT_EQ(form.screenSurface.get(), screen);
  EXPECT_EQ(form.imageSurface.get(), image);
  EXPECT_EQ(form.viewClipper.get(), clipper);
  EXPECT_EQ(form.surfacesReady, -1);
  rec().log.clear();
  h.resize(410, 300);  // tried again, and now it works
  EXPECT_THAT(rec().log, ElementsAreArray(present(3)));
  EXPECT_EQ(h.messages().size(), 1u);
}

TEST_P(PresentFailure, InsideASetUpShowsTheRedrawMessageNotTheSetUpOne) {
  rec().failOn(GetParam(), 0);  // every presentation fails
  h.start(form);
  // Load's, Resize's, and the two of Paint.
  EXPECT_EQ(prompts(), std::vector<std::u16string>(4, kRedrawMessage));
  EXPECT_FALSE(h.ended());
}

INSTANTIATE_TEST_SUITE_P(EachStep, PresentFailure, ::testing::Values("GetWindowRect", "Blt"));

TEST_F(Display, RepaintsReplaceAndReleaseEveryObjectButTheRoot) {
  h.start(form);
  for (int i = 0; i < 50; ++i) h.paint(form.picBox.hWnd());
  EXPECT_EQ(rec().roots, 1);
  EXPECT_EQ(rec().devices, 52);
  EXPECT_EQ(rec().alive["root"], 1);
  EXPECT_EQ(rec().alive["device"], 1);
  EXPECT_EQ(rec().alive["surface"], 2);
  EXPECT_EQ(rec().alive["clipper"], 1);
}

TEST(DisplayLifetime, TheWindowReleasesEveryObjectWhenDestroyed) {
  test::RecordingDx7 dx;
  {
    rt::Headless h;
    frmMain form(h.runtime());
    h.start(form);
    EXPECT_EQ(dx.rec().liveObjects(), 5);
  }
  EXPECT_EQ(dx.rec().liveObjects(), 0);
}

TEST_F(Display, AFailedRestoreGoesToTheDefaultHandling) {
  h.start(form);
  rec().failOn("RestoreAllSurfaces", 0, dx7::DDERR_SURFACELOST);
  rec().log.clear();
  h.paint(form.picBox.hWnd());
  EXPECT_EQ(rec().log, std::vector<std::string>{"RestoreAllSurfaces(device#2) FAILS"});  // no init, no blt
  ASSERT_EQ(h.messages().size(), 1u);
  EXPECT_NE(h.messages()[0].prompt.find(u"RestoreAllSurfaces"), std::u16string::npos);
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.exitStatus(), rt::kExitUnhandled);
}

TEST_F(Display, ClosingEndsWithStatusZeroAndNoMessage) {
  h.start(form);
  h.close();
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.exitStatus(), 0);
  EXPECT_TRUE(h.messages().empty());
}

}  // namespace
