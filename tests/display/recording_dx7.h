#pragma once
// A recording DirectX 7: registered under the root class id in place of the
// X11 one, it writes every call with its arguments to a log, can fail any
// operation on its n-th use, and counts the objects alive, so the display
// logic can be checked with no display.

#include <map>
#include <string>
#include <vector>

#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"

namespace test {

struct DxRecorder {
  std::vector<std::string> log;
  // Operation name -> which use fails (1 = the first; 0 = every use) and with what.
  struct Fault { int use; com::HRESULT status; };
  std::map<std::string, Fault> faults;
  std::map<std::string, int> uses;
  std::map<std::string, int> alive;  // "device", "surface", "clipper", "root"
  int roots = 0, devices = 0, surfaces = 0, clippers = 0;  // ever made
  dx7::RECT windowRect{10, 20, 330, 260};
  int pictureWidth = 320, pictureHeight = 240;

  // Logs `entry` and returns the status the operation should give.
  com::HRESULT call(const std::string& op, const std::string& entry);
  void failOn(const std::string& op, int use = 1, com::HRESULT status = com::E_FAIL) { faults[op] = {use, status}; }
  int liveObjects() const;
};

// The recorder the registered class writes to; one per test.
DxRecorder& recorder();

// Registers the recording class for its lifetime and resets the recorder.
class RecordingDx7 {
 public:
  RecordingDx7();
  DxRecorder& rec() { return recorder(); }

 private:
  com::ScopedClass registration_;
};

}  // namespace test
