#pragma once
// Call statuses: 32-bit signed numbers, negative for failure, under their
// published names and values. Every status the program uses is named here,
// DirectDraw's with the common ones, so that one table (statusName) gives
// the same name wherever a status is written: a DirectDraw call's stderr
// line, a raised failure, the run time's message box.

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

// DirectDraw's statuses (facility 0x876), and its aliases of the common
// ones; an alias is the same value, so it is written under the common name
// (DDERR_INVALIDPARAMS shows as E_INVALIDARG). dx7.h brings these into dx7.
namespace ddraw {
inline constexpr HRESULT DDERR_GENERIC = E_FAIL;
inline constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
inline constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
inline constexpr HRESULT DDERR_INVALIDCAPS = makeDDStatus(100);
inline constexpr HRESULT DDERR_INVALIDCLIPLIST = makeDDStatus(110);
inline constexpr HRESULT DDERR_INVALIDMODE = makeDDStatus(120);
inline constexpr HRESULT DDERR_INVALIDOBJECT = makeDDStatus(130);
inline constexpr HRESULT DDERR_INVALIDPIXELFORMAT = makeDDStatus(145);
inline constexpr HRESULT DDERR_INVALIDRECT = makeDDStatus(150);
inline constexpr HRESULT DDERR_NOCLIPLIST = makeDDStatus(205);
inline constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = makeDDStatus(212);
inline constexpr HRESULT DDERR_NOTFOUND = makeDDStatus(255);
inline constexpr HRESULT DDERR_SURFACELOST = makeDDStatus(450);
inline constexpr HRESULT DDERR_TOOBIGSIZE = makeDDStatus(480);
inline constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = makeDDStatus(510);
inline constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = makeDDStatus(561);
inline constexpr HRESULT DDERR_NODIRECTDRAWHW = makeDDStatus(563);
inline constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = makeDDStatus(564);
inline constexpr HRESULT DDERR_NOHWND = makeDDStatus(569);
}  // namespace ddraw

inline constexpr bool failed(HRESULT hr) { return hr < 0; }
inline constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

// The status's name ("E_FAIL", "DDERR_INVALIDRECT"), or nullptr for a status
// not named above.
const char* findStatusName(HRESULT hr);
// The name, or the number (hex(hr, 8)) for a status without one.
std::string statusName(HRESULT hr);

// A number for messages: "0x" and at least `digits` upper-case hex digits
// ("0x1C0", or "0x887601C2" for a status with 8).
std::string hex(std::uint32_t value, int digits = 1);

}  // namespace com
