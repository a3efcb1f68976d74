// The DirectX 7 objects short of memory, against a private Xvfb: whichever
// allocation of a set-up and its blits fails, the call that met it returns
// DDERR_OUTOFMEMORY with its line on stderr, and nothing is thrown out of
// a call.

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "tests/dx7/x11_fixture.h"
#include "tests/support/failing_new.h"

namespace {

using namespace dx7x;

TEST_F(X11Test, AnAllocationThatFailsInAnyCallIsThatCallsStatus) {
  const Window form = window(0, 0, 64, 48);
  const std::u16string path = picture16();
  // The connection is open before the first call, as the run time opens
  // it in the program: its start-up is not the objects' work.
  ASSERT_NE(x11::display(), nullptr);
  bool reachedTheEnd = false;
  for (std::size_t n = 1; !reachedTheEnd; ++n) {
    ASSERT_LT(n, 100000u) << "the failure is never met";
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    Ptr<DirectX7> root = com::create<DirectX7>(kDirectX7Class);
    Ptr<DirectDraw7> device;
    Ptr<DirectDrawSurface7> primary, image;
    Ptr<DirectDrawClipper> clipper;
    DDSURFACEDESC2 screenDesc, imageDesc;
    screenDesc.lFlags = imageDesc.lFlags = DDSD_CAPS;
    screenDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
    imageDesc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    RECT dest, src{0, 0, kPicW, kPicH};
    // A repaint as the program makes it, then the same blit again: the
    // first frame goes through the socket, the second through the pixmap
    // the first made.
    const std::function<HRESULT()> calls[] = {
        [&] { return root->DirectDrawCreate(u"", device.put()); },
        [&] { return device->SetCooperativeLevel(HWND(form), DDSCL_NORMAL); },
        [&] { return device->CreateSurface(screenDesc, primary.put()); },
        [&] { return device->CreateSurfaceFromFile(path, imageDesc, image.put()); },
        [&] { return device->CreateClipper(0, clipper.put()); },
        [&] { return clipper->SetHWnd(HWND(form)); },
        [&] { return primary->SetClipper(clipper.get()); },
        [&] { return root->GetWindowRect(HWND(form), dest); },
        [&] { return primary->Blt(dest, image.get(), src, DDBLT_WAIT, nullptr); },
        [&] { return primary->Blt(dest, image.get(), src, DDBLT_WAIT, nullptr); },
    };
    std::vector<HRESULT> statuses;
    statuses.reserve(std::size(calls));
    bool threw = false, met = false;
    testing::internal::CaptureStderr();
    {
      test::FailingAllocation failing(n);
      try {
        for (const auto& call : calls) {
          statuses.push_back(call());
          if (failed(statuses.back())) break;
        }
      } catch (...) {
        threw = true;
      }
      met = failing.happened();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(threw) << "an exception left call " << statuses.size() + 1;
    if (!met) {
      // Past the last allocation: the whole set-up was made.
      EXPECT_EQ(statuses, std::vector<HRESULT>(std::size(calls), S_OK)) << err;
      reachedTheEnd = true;
      continue;
    }
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), DDERR_OUTOFMEMORY) << "call " << statuses.size() << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(": E_OUTOFMEMORY: "), std::string::npos) << err;  // DDERR_OUTOFMEMORY by its name
  }
}

}  // namespace
