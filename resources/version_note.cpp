// The executable's version block, carried as an ELF note that standard tools
// read back (`readelf --notes build/brackenfell` prints it as "Packaging
// Metadata"): the FreeDesktop package-metadata note, name "FDO", type
// 0xcafe1a7e, whose descriptor is one NUL-terminated JSON object. Beside the
// note's usual "type"/"name"/"version" it holds every field of the version
// block. This file is compiled into the executable itself (not a library),
// so the linker cannot drop the note.

#include <cstdint>

namespace {

#define BF_VERSION_JSON                                                                             \
  "{\"type\":\"bin\",\"name\":\"brackenfell\",\"version\":\"1.0.0.0\","                           \
  "\"FileVersion\":\"1.00\",\"ProductVersion\":\"1.00\","                                          \
  "\"FileVersionNumber\":\"1.0.0.0\",\"ProductVersionNumber\":\"1.0.0.0\","                        \
  "\"Translation\":\"040904B0\",\"ProductName\":\"Brackenfell\",\"InternalName\":\"Brackenfell\"," \
  "\"OriginalFilename\":\"Brackenfell.exe\",\"CompanyName\":\"The Brackenfell developers\"}"

constexpr std::uint32_t kPaddedSize(std::uint32_t n) { return (n + 3u) & ~3u; }

struct alignas(4) PackageNote {
  std::uint32_t nameSize = 4;
  std::uint32_t descSize = sizeof(BF_VERSION_JSON);
  std::uint32_t type = 0xcafe1a7e;
  char name[4] = {'F', 'D', 'O', '\0'};
  char desc[kPaddedSize(sizeof(BF_VERSION_JSON))] = BF_VERSION_JSON;
};

[[gnu::used, gnu::section(".note.package")]] const PackageNote kVersionNote{};

}  // namespace
