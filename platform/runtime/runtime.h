#pragma once
// Starting and running the run time. A Runtime stands on one Backend, which
// whoever starts the run time chooses (x11_start.h for the real program,
// headless.h for tests of the program's logic with no display). The generic
// part here raises the events, applies the default handling of a failure no
// handler caught, and carries out End; the backend owns windows, the event
// loop and message boxes, and reports what happens to them through Events.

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

// What a backend reports to the run time: the program's events, and whether
// the program has ended (the loop's stop condition). Runtime implements it
// and hands it to its backend when the backend is attached.
class Events {
 public:
  virtual ~Events() = default;
  // The form's client size may have changed, or the form was first shown.
  virtual void resize(HWND form) = 0;
  // Part of a control must be drawn again.
  virtual void paint(HWND control) = 0;
  // The user asked to close the form: the program ends with kExitClosed.
  virtual void close(HWND form) = 0;
  virtual bool ended() const = 0;
};

// What a backend does; the Runtime checks, the backend acts.
class Backend {
 public:
  virtual ~Backend() = default;
  // Called once by the Runtime that takes this backend, before anything else.
  void attach(Events& events) { events_ = &events; }
  // The desktop's resolution in dots per inch, at which designs in twips
  // are laid out.
  virtual double resolution() = 0;
  // Windows are created unmapped, from designs whose lengths the Runtime
  // has turned into pixels. createForm returns the form's handle.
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
  // Runs the event loop, reporting each event to events(), until
  // events().ended().
  virtual void loop() = 0;

 protected:
  Events& events() { return *events_; }

 private:
  Events* events_ = nullptr;
};

class Runtime final : private Events {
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

  bool ended() const override { return ended_; }
  int exitStatus() const { return exitStatus_; }

  // Services behind Form::MsgBox, Form::End, App.Path.
  int msgBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title);
  [[noreturn]] void end();
  std::u16string appPath();

 private:
  friend class Form;
  friend class PictureBox;
  // The events from the backend. Each runs one handler under the run time's
  // default failure handling and End; once the program has ended they do
  // nothing.
  void resize(HWND form) override;
  void paint(HWND control) override;
  void close(HWND form) override;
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
inline constexpr int kExitNoDisplay = 3;    // the backend's display could not be opened
inline constexpr int kExitLost = 4;         // the connection to the display was lost

// The title of the run time's own message box (a failure no handler caught).
inline constexpr std::u16string_view kRuntimeTitle = u"Brackenfell";

}  // namespace rt
