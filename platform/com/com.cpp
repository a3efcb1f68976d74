// Status names, GUID text, the raised failure and the class registry.
// The registry and the name table stand in for the system-wide COM
// registration, so they are process-wide; the program is one thread.

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/raise.h"
#include "platform/com/registry.h"
#include "platform/com/status.h"

namespace com {
namespace {

std::map<HRESULT, const char*>& names() {
  static std::map<HRESULT, const char*> table = {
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
  };
  return table;
}

std::vector<std::pair<CLSID, Factory>>& classes() {
  static std::vector<std::pair<CLSID, Factory>> table;
  return table;
}

}  // namespace

std::string statusName(HRESULT hr) {
  auto it = names().find(hr);
  if (it != names().end()) return it->second;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

void registerStatusName(HRESULT hr, const char* name) { names().insert_or_assign(hr, name); }

std::string Guid::toString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

Failure::Failure(HRESULT status, std::string operation)
    : std::runtime_error(operation + " failed: " + statusName(status)),
      status_(status),
      operation_(std::move(operation)) {}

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
  return REGDB_E_CLASSNOTREG;
}

}  // namespace com
