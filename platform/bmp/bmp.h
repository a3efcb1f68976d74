#pragma once
// BMP decoding: bytes in, pixels or a precise error out. No X, no files, no
// allocation beyond what the file can fill (RLE output is capped instead).
//
// Reads core (12-byte), info (40), v2/v3 (52/56), v4 (108), v5 (124) and
// OS/2 2.x (16..64) headers; 1, 2, 4, 8, 16, 24 and 32 bits per pixel;
// uncompressed, RLE8, RLE4 and bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS).
//
// Three ways in, one set of checks and pixel loops. decode() returns the
// picture in a vector of its own. probe() takes the whole file, as
// decodeInto() does: it checks everything but the pixels themselves (the
// headers, the palette, and that uncompressed pixel data are all present)
// and gives the picture's size, allocating nothing for it; the caller
// provides that many words and decodeInto() writes them. A Stream over a
// Source takes the same two steps for a file it reads a window at a time,
// for callers that do not hold the file in memory (the picture loader in
// platform/dx7 reads small files whole and streams large ones).
//
// What the decoder decides where files are unusual or lie:
// - bfSize, biSizeImage, the densities and the colour-space fields are
//   ignored; pixels start at bfOffBits, which must not point into the
//   headers, and their size follows from width, height and depth.
// - Uncompressed data must be complete (the last row may lack its padding);
//   the picture is allocated only after that check, so a file can never make
//   the decoder allocate more than it can fill.
// - The palette has biClrUsed entries (or 2^bpp when 0), at most 2^bpp are
//   used, and it ends at bfOffBits at the latest (short OS/2 palettes). A
//   count above 2^bpp must fit in the file. Indices without an entry are
//   opaque black.
// - RLE pixels the stream never writes (deltas, early end of line or of
//   bitmap) are transparent black, 0x00000000. A run, literal, delta or end
//   of line that would leave the picture is an error, as is data that stops
//   before its last row without an end-of-bitmap code; so is top-down RLE
//   (the format has none). RLE pictures are capped at kMaxRlePixels.
// - Bit-field masks must be non-zero (alpha may be absent), contiguous,
//   disjoint and inside the pixel; a channel of n bits scales to
//   round(v * 255 / (2^n - 1)), and an alpha mask is honoured. BI_RGB 16 and
//   32 bpp use the implied 5-5-5 and 8-8-8 layouts with no alpha, whatever
//   the unused bits hold.
// - JPEG/PNG inside a BMP, OS/2 Huffman and RLE24, and 64 bpp are refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bmp {

enum class ErrorCode {
  none = 0,
  truncated,        // the file ends before something it needs
  bad_signature,    // not "BM"
  bad_header,       // header size, planes or another header field is invalid
  bad_dimensions,   // zero, negative beyond what is allowed, or over the cap
  bad_bit_count,    // unsupported bits per pixel for the compression
  bad_compression,  // unknown or mismatched compression
  bad_masks,        // bit-field masks that are zero, overlap, not contiguous or too wide
  bad_palette,      // palette size absurd or past the end of the file
  bad_rle,          // RLE stream that moves outside the picture or is malformed
  embedded_image,   // JPEG or PNG inside a BMP
  too_large,        // the picture would need more memory than allowed
};

struct Error {
  ErrorCode code = ErrorCode::none;
  std::string message;  // names what is wrong, e.g. "RLE8 data ends before the last row"
};

// Decoded picture: width × height pixels, rows top to bottom, each pixel a
// uint32_t 0xAARRGGBB (alpha 0xFF where the file has none). On a
// little-endian machine this is also the byte order B, G, R, X of a 24/32-bit
// TrueColor X image, so such a surface can take the pixels as they are.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

struct Result {
  Image image;
  Error error;
  explicit operator bool() const { return error.code == ErrorCode::none; }
};

// Largest width or height accepted, and the cap on the pixels of an RLE
// picture (which can claim more than its file holds).
inline constexpr std::int32_t kMaxDimension = 32767;
inline constexpr std::uint64_t kMaxRlePixels = std::uint64_t(64) * 1024 * 1024;

// What the headers say: the picture's size, or why the file is refused.
// Every check that needs no pixel data is made here, so a file probe()
// accepts can only be refused later for its RLE stream.
struct Header {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Error error;
  explicit operator bool() const { return error.code == ErrorCode::none; }
  // The words decodeInto() writes: width × height.
  std::size_t pixelCount() const { return std::size_t(width) * std::size_t(height); }
};

Result decode(std::span<const std::uint8_t> file);

// Checks the headers and sizes the picture without allocating for it. The
// size is never more than the file's pixel data can fill, except for RLE,
// which is capped at kMaxRlePixels.
Header probe(std::span<const std::uint8_t> file);

// Decodes into `out`, which must hold at least probe(file).pixelCount()
// words (a shorter `out` is refused as too_large). Writes exactly that many,
// each once, rows top first, as decode() gives them, whatever `out` held
// before. On an error the words of `out` are unspecified.
Error decodeInto(std::span<const std::uint8_t> file, std::span<std::uint32_t> out);

// A file's bytes in order, a piece at a time.
class Source {
 public:
  virtual ~Source() = default;
  // Reads the next bytes into `into` (at most its size) and returns how
  // many; 0 only at the end of the file. A source that fails ends there
  // (and keeps why for its owner).
  virtual std::size_t read(std::span<std::uint8_t> into) = 0;
};

namespace detail {
struct StreamState;
}

// Decoding a file as it is read from a Source, through a window of the
// caller's memory: header() is what probe() gives for the file, and
// decodeInto() writes what decodeInto() of the whole file writes, with the
// same errors. `fileSize` is the size the file had when it was opened (the
// checks that need no pixel data take it); the source may end before it
// (the file shrank meanwhile), which is then a file of the length it had.
// The source is read a window at a time, ahead of the decoder, and no more
// once the pixels are decoded.
class Stream {
 public:
  // The smallest window: one stored row of the widest picture, and a few
  // bytes the pixel loops may read past the data.
  static constexpr std::size_t kMinWindow = std::size_t(256) * 1024;

  // Reads and checks the headers. `window` (at least kMinWindow bytes) must
  // outlive the stream.
  Stream(Source& source, std::uint64_t fileSize, std::span<std::uint8_t> window);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const Header& header() const { return header_; }
  // Reads the pixels into `out`, as decodeInto() above; once. With a
  // refused header, returns its error.
  Error decodeInto(std::span<std::uint32_t> out);

 private:
  Header header_;
  std::unique_ptr<detail::StreamState> state_;
};

}  // namespace bmp
