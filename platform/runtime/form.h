#pragma once
// The windowing run time as the program sees it: a form with picture
// controls built from a design, their events, and the services the program
// calls (MsgBox, End, App.Path). Which backend stands behind it (X11, or the
// headless one for tests) is chosen by whoever starts the run time: see
// runtime.h, x11_start.h and headless.h. Start reading at Form.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hwnd.h"

namespace rt {

class Runtime;
class Form;

using com::HWND;

// MsgBox styles and result.
inline constexpr int vbOKOnly = 0;
inline constexpr int vbCritical = 16;
inline constexpr int vbInformation = 64;
inline constexpr int vbOK = 1;

enum class StartUpPosition { manual, centerScreen };
enum class ScaleMode { pixels };

// One icon image: width × height pixels, 0xAARRGGBB, rows top first.
struct IconImage {
  int width = 0, height = 0;
  const std::uint32_t* pixels = nullptr;
};

// A design's lengths are in twips, 1440 to the inch, as a form designer
// writes them; the run time lays them out in pixels at the desktop's
// resolution (15 twips to the pixel at 96 dpi), so that a form keeps its size
// on the screen at any resolution. The program works in its scale unit.
struct FormDesign {
  std::u16string caption;
  int clientWidth = 0, clientHeight = 0;  // twips
  StartUpPosition startUpPosition = StartUpPosition::centerScreen;
  ScaleMode scaleMode = ScaleMode::pixels;
  std::vector<IconImage> icons;
  std::string className;  // WM_CLASS class; the instance name is the program's name
};

struct PictureDesign {
  int left = 0, top = 0, width = 0, height = 0;  // twips, in the form's client area
};

// A picture control: a child window of its form, with no border and no
// background (nothing is cleared under what the program draws).
class PictureBox {
 public:
  // Creates the control's window (unmapped until the form is shown). `paint`
  // runs whenever part of the control must be drawn again.
  PictureBox(Form& parent, const PictureDesign& design, std::function<void()> paint);
  ~PictureBox();
  PictureBox(const PictureBox&) = delete;
  PictureBox& operator=(const PictureBox&) = delete;

  HWND hWnd() const { return window_; }
  float Left() const { return static_cast<float>(left_); }
  float Top() const { return static_cast<float>(top_); }
  float Width() const { return static_cast<float>(width_); }
  float Height() const { return static_cast<float>(height_); }
  // New size in the form's scale unit, rounded to whole pixels (negative
  // values raise E_INVALIDARG). The position does not change. A zero width
  // or height is kept as the control's size; X cannot show such a window, so
  // it is hidden until it grows again.
  void setWidth(float width);
  void setHeight(float height);

 private:
  friend class Runtime;
  Form& parent_;
  HWND window_ = 0;
  int left_, top_, width_, height_;
  std::function<void()> paint_;
};

// The program-wide App object: App.Path.
class AppObject {
 public:
  explicit AppObject(Runtime& rt) : rt_(rt) {}
  // The directory that holds the executable, with no trailing separator
  // except for the root itself. Its bytes that UTF-16 cannot carry as text
  // (a `\` inside a folder's name, bytes that are not UTF-8) are lone
  // surrogates, U+DC00 + byte, which the drawing layer's file names take
  // back. Raises com::Failure when the directory cannot be known.
  std::u16string Path() const;

 private:
  Runtime& rt_;
};

// A top-level window built from a design. The program derives its window
// class from it and overrides the event handlers it uses.
class Form {
 public:
  Form(Runtime& rt, const FormDesign& design);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  HWND hWnd() const { return window_; }
  // Client area size in the scale unit (pixels), single precision.
  float ScaleWidth() const;
  float ScaleHeight() const;

  // Events. Load: once, after the form and its controls exist and before the
  // form is first shown. Resize: when the form is first shown and whenever
  // its client size changes.
  virtual void Form_Load() {}
  virtual void Form_Resize() {}

 protected:
  // A modal message box with one OK button, owned by this form; style 64
  // shows the information icon and 16 the critical one. Returns vbOK.
  int MsgBox(std::u16string_view prompt, int style, std::u16string_view title);
  // Ends the program at once: no further handler runs, the windows close and
  // every object the program holds is released; the process exits non-zero.
  [[noreturn]] void End();

  AppObject App;

 private:
  friend class Runtime;
  friend class PictureBox;
  Runtime& rt_;
  HWND window_ = 0;
  std::vector<PictureBox*> controls_;
};

}  // namespace rt
