// Status names, GUID text, the raised failure and the class registry.
// The registry stands in for the system-wide COM registration, so it is
// process-wide; the program is one thread.

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/raise.h"
#include "platform/com/registry.h"
#include "platform/com/status.h"

namespace com {
namespace {

// Turns statuses and GUIDs into message text, builds the exception that check() throws, and maps
// class ids to the functions that create their objects. A Failure's text goes through statusName,
// which searches the name table and falls back to hex digits. The class functions share the one
// vector behind classes(), where registerClass replaces an entry in place so that an id has at
// most one. A class must be registered before createInstance can make its objects.
struct NamedStatus {
  HRESULT status;
  const char* name;
};

// One entry per value: DirectDraw's aliases of the common statuses are not
// listed, so they show under the common name.
constexpr NamedStatus kStatusNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    {ddraw::DDERR_INVALIDCAPS, "DDERR_INVALIDCAPS"},
    {ddraw::DDERR_INVALIDCLIPLIST, "DDERR_INVALIDCLIPLIST"},
    {ddraw::DDERR_INVALIDMODE, "DDERR_INVALIDMODE"},
    {ddraw::DDERR_INVALIDOBJECT, "DDERR_INVALIDOBJECT"},
    {ddraw::DDERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
    {ddraw::DDERR_INVALIDRECT, "DDERR_INVALIDRECT"},
    {ddraw::DDERR_NOCLIPLIST, "DDERR_NOCLIPLIST"},
    {ddraw::DDERR_NOCOOPERATIVELEVELSET, "DDERR_NOCOOPERATIVELEVELSET"},
    {ddraw::DDERR_NOTFOUND, "DDERR_NOTFOUND"},
    {ddraw::DDERR_SURFACELOST, "DDERR_SURFACELOST"},
    {ddraw::DDERR_TOOBIGSIZE, "DDERR_TOOBIGSIZE"},
    {ddraw::DDERR_UNSUPPORTEDFORMAT, "DDERR_UNSUPPORTEDFORMAT"},
    {ddraw::DDERR_INVALIDDIRECTDRAWGUID, "DDERR_INVALIDDIRECTDRAWGUID"},
    {ddraw::DDERR_NODIRECTDRAWHW, "DDERR_NODIRECTDRAWHW"},
    {ddraw::DDERR_PRIMARYSURFACEALREADYEXISTS, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
    {ddraw::DDERR_NOHWND, "DDERR_NOHWND"},
};

// The table is built on the first call, so a registration made from another file's static
// initialiser still finds it constructed.
std::vector<std::pair<CLSID, Factory>>& classes() {
  static std::vector<std::pair<CLSID, Factory>> table;
  return table;
}

}  // namespace

const char* findStatusName(HRESULT hr) {
  for (const NamedStatus& n : kStatusNames)
    if (n.status == hr) return n.name;
  return nullptr;
}

std::string statusName(HRESULT hr) {
  const char* name = findStatusName(hr);
  // The conversion to unsigned keeps the bits of a negative status: an unlisted -1 reads
  // 0xFFFFFFFF.
  return name ? std::string(name) : hex(hr, 8);
}

std::string hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

std::string Guid::toString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

// The base class is initialised first and copies operation into its message, before the last
// initialiser moves the string away.
Failure::Failure(HRESULT status, std::string operation)
    : std::runtime_error(operation + " failed: " + statusName(status)),
      status_(status),
      operation_(std::move(operation)) {}

// A null result means the id was new, or was held with a null factory; ScopedClass uses it to
// choose between restoring and removing the entry.
Factory registerClass(const CLSID& clsid, Factory factory) {
  for (auto& [id, f] : classes())
    if (id == clsid) return std::exchange(f, factory);
  classes().emplace_back(clsid, factory);
  return nullptr;
}

void unregisterClass(const CLSID& clsid) {
  std::erase_if(classes(), [&](const auto& entry) { return entry.first == clsid; });
}

HRESULT createInstance(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (const auto& [id, factory] : classes())
    if (id == clsid) return factory(iid, out);
  // An unknown class leaves *out null, since it was cleared before the search.
  return REGDB_E_CLASSNOTREG;
}

}  // namespace com
