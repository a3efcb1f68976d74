#pragma once
// Starting the real program on X11: the X11 backend, and the start-up that
// main hands its form class to: `return rt::run<frmMain>(argc, argv);`.

#include <memory>
#include <utility>

#include "platform/runtime/runtime.h"

namespace rt {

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
