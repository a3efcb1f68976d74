#pragma once
// The headless backend: forms and controls without windows, for testing the
// program's logic with no display. The test raises the events itself;
// message boxes are recorded and answered OK at once; End is observable.
//
//   rt::Headless h;
//   frmMain form(h.runtime());
//   h.start(form);               // Load, show: Resize, Paint
//   h.resize(640, 480);          // Resize
//   h.paint(form.picBox.hWnd()); // Paint
//   EXPECT_TRUE(h.ended());

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"

namespace rt {

struct RecordedMessage {
  HWND owner;
  std::u16string prompt;
  int style;
  std::u16string title;
};

class HeadlessBackend;

class Headless {
 public:
  Headless();
  ~Headless();

  Runtime& runtime() { return runtime_; }

  // Load, then the form is "shown": Resize, then Paint of every control.
  // Does not loop; returns after those events.
  void start(Form& form);
  // Changes the client size of the form and raises Resize (if it changed).
  void resize(int width, int height);
  // Raises Paint of the control.
  void paint(HWND control);
  // The close button: ends the program with status 0.
  void close();

  bool ended() const { return runtime_.ended(); }
  int exitStatus() const { return runtime_.exitStatus(); }
  const std::vector<RecordedMessage>& messages() const;
  void clearMessages();

  // Returned by App.Path; "/opt/brackenfell" unless set.
  void setAppPath(std::u16string path);
  // Geometry of a window as the backend holds it (controls: size; forms:
  // client size). visible is false for a zero-size control.
  struct Geometry { int left, top, width, height; bool visible; };
  Geometry geometry(HWND window) const;
  // False once the window has been destroyed (with its form, say).
  bool exists(HWND window) const;
  // Called for every message box, before it is recorded and answered; a
  // test may use it to act while a box is open.
  void onMessageBox(std::function<void(const RecordedMessage&)> hook);

 private:
  HeadlessBackend* backend_;  // owned by runtime_
  Runtime runtime_;
  Form* form_ = nullptr;
};

}  // namespace rt
