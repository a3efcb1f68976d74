#pragma once
// Starting and running the run time. A Runtime stands on one Backend: the
// X11 one for the real program, the headless one (headless.h) for tests of
// the program's logic with no display. The generic part here raises the
// events, applies the default handling of a failure no handler caught, and
// carries out End; the backend owns windows, the event loop and message
// boxes.
//
// The real program starts with `return rt::run<frmMain>(argc, argv);`.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/form.h"

namespace rt {

// Thrown by End to unwind to the event loop. Deliberately not derived from
// std::exception, so that no catch of the program's (of com::Failure or of
// std::exception) can swallow it.
struct EndProgram {};

// What a backend does; the Runtime checks, the backend acts.
class Backend {
 public:
  virtual ~Backend() = default;
  // Windows are created unmapped. createForm returns the form's handle.
  virtual HWND createForm(const FormDesign& design) = 0;
  virtual HWND createPicture(HWND parent, const PictureDesign& design) = 0;
  // Destroys the window and its children; an unknown handle is ignored.
  virtual void destroyWindow(HWND window) = 0;
  virtual void clientSize(HWND form, int& width, int& height) = 0;
  // Moves nothing: sets only the size (0 allowed: the window is hidden).
  virtual void setSize(HWND control, int width, int height) = 0;
  // Maps the form (and its children) centred on the screen.
  virtual void showCentred(HWND form) = 0;
  // A modal box; returns when it is dismissed. owner may be 0.
  virtual int messageBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title) = 0;
  virtual std::u16string appPath() = 0;
  // Runs the event loop until the form is closed or the runtime has ended;
  // calls rt.dispatchResize / dispatchPaint / dispatchClose.
  virtual void loop(Runtime& rt) = 0;
};

class Runtime {
 public:
  explicit Runtime(std::unique_ptr<Backend> backend);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Backend& backend() { return *backend_; }

  // The start-up sequence for a form that is already built: Load, then show
  // centred; Resize follows when the form is shown, Paint after. Returns the
  // process's exit status once the loop ends (0 after the user closed the
  // window, non-zero after End or an unhandled failure).
  int start(Form& form);

  // For backends: deliver an event to the program. Each runs one handler
  // under the run time's default failure handling and End; once the program
  // has ended they do nothing.
  void dispatchResize(HWND form);
  void dispatchPaint(HWND control);
  void dispatchClose(HWND form);

  bool ended() const { return ended_; }
  int exitStatus() const { return exitStatus_; }

  // Services behind Form::MsgBox, Form::End, App.Path.
  int msgBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title);
  [[noreturn]] void end();
  std::u16string appPath();

 private:
  friend class Form;
  friend class PictureBox;
  void run(const std::function<void()>& handler);
  // The default handling of a failure that escaped a handler: a critical
  // message box naming it, then the program ends.
  void unhandled(const std::string& what);
  void finish(int status);
  PictureBox* control(HWND window) const;
  std::unique_ptr<Backend> backend_;
  Form* form_ = nullptr;
  bool ended_ = false;
  int exitStatus_ = 0;
};

// Exit statuses.
inline constexpr int kExitClosed = 0;
inline constexpr int kExitEnd = 1;          // End after a failed set-up
inline constexpr int kExitUnhandled = 2;    // a failure no handler caught
inline constexpr int kExitNoDisplay = 3;    // the X display could not be opened
inline constexpr int kExitLost = 4;         // the connection to the X server was lost

// The title of the run time's own message box (a failure no handler caught).
inline constexpr std::u16string_view kRuntimeTitle = u"Brackenfell";

// The X11 backend; nullptr (with a one-line message on stderr naming the
// display it tried) when the display cannot be opened. It installs the
// lost-connection handler: if the server goes away, one line goes to stderr
// and the process exits at once with kExitLost (nothing else can be done
// from inside Xlib's I/O error callback, which must not return).
std::unique_ptr<Backend> makeX11Backend();

// Starts the real program: opens the display, builds F from its design,
// runs it and returns the exit status for main.
template <class F>
int run(int /*argc*/, char** /*argv*/) {
  std::unique_ptr<Backend> backend = makeX11Backend();
  if (!backend) return kExitNoDisplay;
  Runtime runtime(std::move(backend));
  int status;
  {
    F form(runtime);
    status = runtime.start(form);
  }  // the form and everything it holds are released here
  return status;
}

}  // namespace rt
