#pragma once
// A native window handle: an X window id, which fits in 32 bits. The run
// time hands windows out under it and the DirectDraw layer draws into them,
// so both take it from here, the one layer under them both.

#include <cstdint>

namespace com {

using HWND = std::int32_t;

}  // namespace com
