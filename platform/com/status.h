#pragma once
// Call statuses: 32-bit signed numbers, negative for failure, under their
// published names and values. statusName() gives the readable name used in
// messages ("DDERR_INVALIDRECT").

#include <cstdint>
#include <string>

namespace com {

using HRESULT = std::int32_t;

constexpr HRESULT makeStatus(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
// DirectDraw's facility: 0x876, severity bit set.
constexpr HRESULT makeDDStatus(std::uint32_t code) { return makeStatus(0x88760000u | code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = makeStatus(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = makeStatus(0x80004002);
inline constexpr HRESULT E_POINTER = makeStatus(0x80004003);
inline constexpr HRESULT E_FAIL = makeStatus(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = makeStatus(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = makeStatus(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = makeStatus(0x80070057);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = makeStatus(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = makeStatus(0x80040154);

inline constexpr bool failed(HRESULT hr) { return hr < 0; }
inline constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

// "E_FAIL", "DDERR_INVALIDRECT", or "0x8876xxxx" for a status we do not name.
std::string statusName(HRESULT hr);

// Lets another layer name its own statuses (DirectDraw's DDERR_ codes).
// Registered once at static-initialisation time of that layer.
void registerStatusName(HRESULT hr, const char* name);

}  // namespace com
