#pragma once
// The stretch with its choice of row kernels made explicit, so tests can run
// the portable kernels on a machine that would pick the vector ones.
// blit::stretch() is detail::stretch(..., Kernels::best).

#include "platform/blit/blit.h"

namespace blit::detail {

enum class Kernels {
  portable,  // plain C++ only
  best,      // the fastest this CPU runs (AVX2 where present), else portable
};

void stretch(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect, const Rect& clip,
             int bytesPerPixel, Kernels kernels);

}  // namespace blit::detail
