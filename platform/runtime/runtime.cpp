// The backend-independent part of the run time: Form, PictureBox and App
// forward to the backend; Runtime runs every handler under the default
// failure handling and End, and holds the start-up order.
//
// End throws EndProgram, which unwinds through the program's handlers (none
// of which can catch it) to Runtime::run, which marks the program ended. The
// backend's loop sees ended() and returns; rt::run then destroys the form,
// which closes its windows and releases what the program holds.

#include "platform/runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/com/raise.h"
#include "platform/runtime/text.h"
#include "platform/utf/utf.h"

namespace rt {

// --- Form, PictureBox, App ---------------------------------------------------

namespace {

// The design with its lengths in pixels at the backend's resolution.
FormDesign inPixels(const FormDesign& design, double dpi) {
  FormDesign d = design;
  d.clientWidth = detail::twipsToPixels(design.clientWidth, dpi);
  d.clientHeight = detail::twipsToPixels(design.clientHeight, dpi);
  return d;
}
PictureDesign inPixels(const PictureDesign& design, double dpi) {
  return {detail::twipsToPixels(design.left, dpi), detail::twipsToPixels(design.top, dpi),
          detail::twipsToPixels(design.width, dpi), detail::twipsToPixels(design.height, dpi)};
}

}  // namespace

Form::Form(Runtime& rt, const FormDesign& design) : App(rt), rt_(rt) {
  window_ = rt_.backend().createForm(inPixels(design, rt_.backend().resolution()));
}

Form::~Form() {
  if (rt_.form_ == this) rt_.form_ = nullptr;
  rt_.backend().destroyWindow(window_);
}

float Form::ScaleWidth() const {
  int w = 0, h = 0;
  rt_.backend().clientSize(window_, w, h);
  return static_cast<float>(w);
}

float Form::ScaleHeight() const {
  int w = 0, h = 0;
  rt_.backend().clientSize(window_, w, h);
  return static_cast<float>(h);
}

int Form::MsgBox(std::u16string_view prompt, int style, std::u16string_view title) {
  return rt_.msgBox(window_, prompt, style, title);
}

void Form::End() { rt_.end(); }

PictureBox::PictureBox(Form& parent, const PictureDesign& design, std::function<void()> paint)
    : parent_(parent), paint_(std::move(paint)) {
  const PictureDesign pixels = inPixels(design, parent_.rt_.backend().resolution());
  left_ = pixels.left;
  top_ = pixels.top;
  width_ = pixels.width;
  height_ = pixels.height;
  window_ = parent_.rt_.backend().createPicture(parent_.window_, pixels);
  parent_.controls_.push_back(this);
}

PictureBox::~PictureBox() {
  std::erase(parent_.controls_, this);
  parent_.rt_.backend().destroyWindow(window_);
}

namespace {

// The size in pixels, or a raised E_INVALIDARG naming the property.
int checkedSize(float value, const char* property) {
  std::optional<int> pixels = detail::pixelSize(value);
  if (!pixels) throw com::Failure(com::E_INVALIDARG, property);
  return *pixels;
}

// "RestoreAllSurfaces failed: DDERR_SURFACELOST (0x887601C2)"; the number
// alone when the status has no name.
std::string failureMessage(const com::Failure& f) {
  std::string number = com::hex(static_cast<std::uint32_t>(f.status()), 8);
  const char* name = com::findStatusName(f.status());
  return f.operation() + " failed: " + (name ? name + (" (" + number + ")") : number);
}

}  // namespace

void PictureBox::setWidth(float width) {
  width_ = checkedSize(width, "PictureBox.Width");
  parent_.rt_.backend().setSize(window_, width_, height_);
}

void PictureBox::setHeight(float height) {
  height_ = checkedSize(height, "PictureBox.Height");
  parent_.rt_.backend().setSize(window_, width_, height_);
}

std::u16string AppObject::Path() const { return rt_.appPath(); }

// --- Runtime ----------------------------------------------------------------

Runtime::Runtime(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) { backend_->attach(*this); }

Runtime::~Runtime() = default;

int Runtime::start(Form& form) {
  form_ = &form;
  run([&] { form.Form_Load(); });
  if (!ended_) backend_->showCentred(form.hWnd());
  if (!ended_) backend_->loop();
  return exitStatus_;
}

void Runtime::finish(int status) {
  if (ended_) return;
  ended_ = true;
  exitStatus_ = status;
}

void Runtime::unhandled(const std::string& what) {
  std::fprintf(stderr, "brackenfell: unhandled failure: %s\n", what.c_str());
  msgBox(form_ ? form_->hWnd() : 0, u"Run-time error:\n\n" + utf::fromUtf8(what), vbCritical, kRuntimeTitle);
  finish(kExitUnhandled);
}

void Runtime::run(const std::function<void()>& handler) {
  if (ended_) return;
  try {
    handler();
  } catch (const EndProgram&) {
    finish(kExitEnd);
  } catch (const com::Failure& f) {
    unhandled(failureMessage(f));
  } catch (const std::exception& e) {
    unhandled(e.what());
  }
}

PictureBox* Runtime::control(HWND window) const {
  if (!form_) return nullptr;
  for (PictureBox* c : form_->controls_)
    if (c->hWnd() == window) return c;
  return nullptr;
}

void Runtime::resize(HWND form) {
  if (!form_ || form_->hWnd() != form) return;
  run([&] { form_->Form_Resize(); });
}

void Runtime::paint(HWND window) {
  PictureBox* c = control(window);
  if (!c || !c->paint_) return;
  run([&] { c->paint_(); });
}

void Runtime::close(HWND form) {
  if (!form_ || form_->hWnd() != form) return;
  finish(kExitClosed);
}

int Runtime::msgBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title) {
  return backend_->messageBox(owner, prompt, style, title);
}

void Runtime::end() { throw EndProgram{}; }

std::u16string Runtime::appPath() { return backend_->appPath(); }

}  // namespace rt
