// Decoding and converting the picture of CreateSurfaceFromFile.
//
// CreateSurfaceFromFile reads a file of over 8 MiB through a window of
// 2 MiB (the root's reused ReadBuffer) into the decoder, so that a picture
// of 200 MB costs no buffer of its size beside its pixels; a smaller file
// it reads whole into that buffer, then decodes it (a little faster). The
// decoded picture goes straight into a pixel buffer sized from the headers
// before anything is allocated, so a file that lies about its size costs
// no memory.

#include "platform/dx7/picture.h"

#include <utility>

#include "platform/bmp/bmp.h"
#include "platform/dx7/checks.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/picture_file.h"

namespace dx7::detail {
namespace {

bool isPlainXrgb(const blit::PixelFormat& f) {
  return f.bytesPerPixel == 4 && f.redMask == 0x00FF0000 && f.greenMask == 0x0000FF00 && f.blueMask == 0x000000FF;
}

HRESULT fromBmp(const bmp::Error& e, std::string& reason) {
  reason = e.message;
  return e.code == bmp::ErrorCode::too_large ? DDERR_OUTOFMEMORY : DDERR_INVALIDPARAMS;
}

// The picture of `header` (checked), decoded by decode(words) into a buffer
// from `pool` and converted to `format`.
template <class Decode>
HRESULT decodeWith(const bmp::Header& header, Decode&& decode, const blit::PixelFormat& format, PixelPool* pool,
                   Picture& out, std::string& reason) {
  if (!header) return fromBmp(header.error, reason);
  // A small file may claim a huge picture (1 bit a pixel, or a run-length
  // stream): the surface it would make is held to the cap CreateSurface
  // applies, before any memory is taken for it.
  if (HRESULT hr = checkSurfaceSize(header.width, header.height, format.bytesPerPixel, reason); failed(hr)) return hr;
  const auto take = [&](std::size_t words) { return pool ? pool->take(words) : PixelBuffer::fresh(words); };
  const auto noMemory = [&] {
    reason = "no memory for a " + std::to_string(header.width) + "x" + std::to_string(header.height) + " picture";
    return DDERR_OUTOFMEMORY;
  };
  const std::size_t count = header.pixelCount();
  PixelBuffer argb = take(count);
  if (argb.empty()) return noMemory();
  if (bmp::Error e = decode(argb.span()); e.code != bmp::ErrorCode::none) return fromBmp(e, reason);
  out.width = header.width;
  out.height = header.height;
  out.stride = std::ptrdiff_t(out.width) * format.bytesPerPixel;
  if (isPlainXrgb(format)) {
    out.words = std::move(argb);
    return S_OK;
  }
  // Other formats: converted once into a second buffer; the decoded one goes
  // back to the pool for the next picture.
  PixelBuffer converted = take(wordsFor(out.width, out.height, format.bytesPerPixel));
  if (converted.empty()) return noMemory();
  blit::convert(argb.data(), count, format, reinterpret_cast<std::uint8_t*>(converted.data()));
  out.words = std::move(converted);
  return S_OK;
}

}  // namespace

HRESULT decodePicture(std::span<const std::uint8_t> file, const blit::PixelFormat& format, PixelPool* pool,
                      Picture& out, std::string& reason) {
  return decodeWith(
      bmp::probe(file), [&](std::span<std::uint32_t> words) { return bmp::decodeInto(file, words); }, format, pool, out,
      reason);
}

namespace {

// A file of at most kWholeFileBytes is read whole into the window, sized
// for it, and then decoded: for such a file that is a little faster than
// decoding through the window.
HRESULT loadWhole(int fd, std::size_t size, const blit::PixelFormat& format, ReadBuffer& window, PixelPool* pool,
                  Picture& out, std::string& reason) {
  std::size_t got = 0;
  std::uint8_t* data = window.get(size);
  if (HRESULT hr = readAll(fd, data, size, got, reason); failed(hr)) return hr;
  HRESULT hr = decodePicture({data, got}, format, pool, out, reason);
  // A small file may hold a large picture (few bits a pixel, or a
  // run-length stream): nothing of its size is kept beside it.
  if (succeeded(hr) && out.words.size() * 4 > PixelPool::kLargeBytes) window.release();
  return hr;
}

HRESULT loadStreamed(int fd, std::size_t size, const blit::PixelFormat& format, ReadBuffer& window, PixelPool* pool,
                     Picture& out, std::string& reason) {
  std::uint8_t* memory = window.get(kReadWindow);
  if (!memory) {
    reason = "no memory for " + std::to_string(kReadWindow) + " bytes";
    return DDERR_OUTOFMEMORY;
  }
  FileSource source(fd, size);
  bmp::Stream stream(source, size, {memory, kReadWindow});
  HRESULT hr = decodeWith(
      stream.header(), [&](std::span<std::uint32_t> words) { return stream.decodeInto(words); }, format, pool, out,
      reason);
  // What stopped the decoder may have been the file's reading.
  if (failed(hr) && source.error() != 0) return source.failure(reason);
  if (failed(hr) && source.got() == 0) {
    reason = "the file is empty";
    return DDERR_INVALIDPARAMS;
  }
  return hr;
}

}  // namespace

HRESULT loadPicture(const std::string& path, const blit::PixelFormat& format, ReadBuffer& window, PixelPool* pool,
                    Picture& out, std::string& reason) {
  Fd file;
  std::size_t size = 0;
  if (HRESULT hr = openPicture(path, file, size, reason); failed(hr)) return hr;
  if (size <= kWholeFileBytes) return loadWhole(file.get(), size, format, window, pool, out, reason);
  return loadStreamed(file.get(), size, format, window, pool, out, reason);
}

}  // namespace dx7::detail
