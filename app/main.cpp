// The process entry: first opens the standard descriptors and answers the
// command line (before anything opens a file or the display), then makes the
// DirectX 7 classes available and hands frmMain to the run time's start-up.

#include "app/frmMain.h"
#include "platform/dx7/x11_classes.h"
#include "platform/runtime/cmdline.h"
#include "platform/runtime/x11_start.h"

int main(int argc, char** argv) {
  if (int status = rt::commandLine(argc, argv); status >= 0) return status;
  dx7::registerX11Classes();
  return rt::run<frmMain>(argc, argv);
}
