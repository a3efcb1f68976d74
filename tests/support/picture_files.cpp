/*
 * Reads a whole picture file into one heap buffer through the dx7 layer's open and read steps,
 * returning the first failing status and setting the size only on success.
 */
#include "tests/support/picture_files.h"

#include <new>

#include "platform/dx7/picture_file.h"

namespace test {

com::HRESULT readFile(const std::string& path, FileBytes& out, std::string& reason) {
  dx7::detail::Fd file;
  std::size_t size = 0, got = 0;
  if (com::HRESULT hr = dx7::detail::openPicture(path, file, size, reason); com::failed(hr)) return hr;
  out.data.reset(new (std::nothrow) std::uint8_t[size]);
  com::HRESULT hr = dx7::detail::readAll(file.get(), out.data.get(), size, got, reason);
  if (com::succeeded(hr)) out.size = got;
  return hr;
}

}  // namespace test
