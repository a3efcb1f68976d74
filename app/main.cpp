// The process entry: makes the DirectX 7 classes available and hands
// frmMain to the run time's start-up.

#include "app/frmMain.h"
#include "platform/dx7/x11.h"
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  dx7::registerX11Classes();
  return rt::run<frmMain>(argc, argv);
}
