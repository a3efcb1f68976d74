// The recording DirectX 7 objects. Objects are named by kind and serial
// ("device#2") in the log so a test can see which object a call went to.

#include "tests/display/recording_dx7.h"

#include <string>

#include "platform/com/unknown.h"
#include "platform/utf/utf.h"

namespace test {
namespace {

// Plays the part of DirectX 7 with objects that draw nothing. Each interface method turns its
// arguments into a line of text and passes it to DxRecorder::call, which logs it, counts the use
// and picks the status. Objects come into being in a chain: makeRoot gives a Root, which makes a
// Device, which makes surfaces and clippers, each only if its call succeeded. All of them share
// the one recorder, with its log, faults, serial numbers and counts of living objects. A creator
// adds the new object's name to the last log line, so nothing else may log between the call and
// that step.
std::string rect(const dx7::RECT& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

// Counts itself in recorder().alive while it lives.
template <class... I>
class Counted : public com::Object<I...> {
 public:
  Counted(const char* kind, int serial) : kind_(kind), name_(std::string(kind) + "#" + std::to_string(serial)) {
    ++recorder().alive[kind_];
  }
  // Looks the recorder up again at destruction, so the count drops in whatever state the recorder
  // holds by then.
  ~Counted() override { --recorder().alive[kind_]; }
  const std::string& name() const { return name_; }

 private:
  std::string kind_, name_;
};

class Clipper final : public Counted<dx7::DirectDrawClipper> {
 public:
  using Counted::Counted;
  com::HRESULT SetHWnd(dx7::HWND w) override {
    return recorder().call("SetHWnd", "SetHWnd(" + name() + ", " + std::to_string(w) + ")");
  }
};

class Surface final : public Counted<dx7::DirectDrawSurface7> {
 public:
  using Counted::Counted;
  // The cast relies on the clipper having come from Device::CreateClipper, since name() exists
  // only on this file's own class. A null clipper is allowed and logged as "none".
  com::HRESULT SetClipper(dx7::DirectDrawClipper* c) override {
    clipper_ = com::Ptr<dx7::DirectDrawClipper>(c);
    return recorder().call("SetClipper",
                           "SetClipper(" + name() + ", " + (c ? static_cast<Clipper*>(c)->name() : "none") + ")");
  }
  com::HRESULT Blt(dx7::RECT& d, dx7::DirectDrawSurface7* src, dx7::RECT& s, std::int32_t flags,
                   std::int32_t* result) override {
    if (result) *result = -1;  // a number the program must not look at
    // The source must be a non-null Surface made by a Device here, because its name is read
    // through the cast.
    return recorder().call("Blt", "Blt(" + name() + ", " + rect(d) + ", " + static_cast<Surface*>(src)->name() +
                                      ", " + rect(s) + ", " + std::to_string(flags) + ")");
  }

 private:
  com::Ptr<dx7::DirectDrawClipper> clipper_;  // a surface holds its clipper
};

class Device final : public Counted<dx7::DirectDraw7> {
 public:
  using Counted::Counted;
  com::HRESULT SetCooperativeLevel(dx7::HWND w, std::int32_t flags) override {
    return recorder().call("SetCooperativeLevel",
                           "SetCooperativeLevel(" + name() + ", " + std::to_string(w) + ", " + std::to_string(flags) + ")");
  }
  com::HRESULT CreateSurface(dx7::DDSURFACEDESC2& desc, dx7::DirectDrawSurface7** out) override {
    std::string args = std::to_string(desc.lFlags) + ", " + std::to_string(desc.ddsCaps.lCaps);
    return make(out, "CreateSurface", "CreateSurface(" + name() + ", " + args + ")");
  }
  com::HRESULT CreateSurfaceFromFile(std::u16string_view file, dx7::DDSURFACEDESC2& desc,
                                     dx7::DirectDrawSurface7** out) override {
    std::string args = "\"" + utf::toUtf8(file) + "\", " + std::to_string(desc.lFlags) + ", " + std::to_string(desc.ddsCaps.lCaps);
    com::HRESULT hr = make(out, "CreateSurfaceFromFile", "CreateSurfaceFromFile(" + name() + ", " + args + ")");
    // The picture size is reported only on success, through the caller's own description. With the
    // default 320 by 240, the display tests then see a source rectangle of (0,0,320,240).
    if (com::succeeded(hr)) {
      desc.lWidth = recorder().pictureWidth;
      desc.lHeight = recorder().pictureHeight;
    }
    return hr;
  }
  com::HRESULT CreateClipper(std::int32_t flags, dx7::DirectDrawClipper** out) override {
    *out = nullptr;
    com::HRESULT hr = recorder().call("CreateClipper", "CreateClipper(" + name() + ", " + std::to_string(flags) + ")");
    if (com::succeeded(hr)) {
      // The serial goes up only for an object really made, so a failed call uses up no number and
      // the first clipper is "clipper#1".
      auto* c = new Clipper("clipper", ++recorder().clippers);
      recorder().log.back() += " -> " + c->name();
      *out = c;
    }
    return hr;
  }
  com::HRESULT RestoreAllSurfaces() override {
    return recorder().call("RestoreAllSurfaces", "RestoreAllSurfaces(" + name() + ")");
  }

 private:
  // Shared by both surface creators, so they draw from one serial: a blank surface made first is
  // "surface#1" and the picture loaded next is "surface#2". `op` is the name faults are looked up
  // by, `entry` the text logged.
  com::HRESULT make(dx7::DirectDrawSurface7** out, const std::string& op, const std::string& entry) {
    *out = nullptr;
    com::HRESULT hr = recorder().call(op, entry);
    if (com::succeeded(hr)) {
      auto* s = new Surface("surface", ++recorder().surfaces);
      recorder().log.back() += " -> " + s->name();
      *out = s;
    }
    return hr;
  }
};

class Root final : public Counted<dx7::DirectX7> {
 public:
  using Counted::Counted;
  com::HRESULT DirectDrawCreate(std::u16string_view guid, dx7::DirectDraw7** out) override {
    *out = nullptr;
    com::HRESULT hr = recorder().call("DirectDrawCreate", "DirectDrawCreate(\"" + utf::toUtf8(guid) + "\")");
    if (com::succeeded(hr)) {
      auto* d = new Device("device", ++recorder().devices);
      recorder().log.back() += " -> " + d->name();
      *out = d;
    }
    return hr;
  }
  com::HRESULT GetWindowRect(dx7::HWND w, dx7::RECT& r) override {
    com::HRESULT hr = recorder().call("GetWindowRect", "GetWindowRect(" + std::to_string(w) + ")");
    // On failure the caller's rectangle is left as it was.
    if (com::succeeded(hr)) r = recorder().windowRect;
    return hr;
  }
};

com::HRESULT makeRoot(const com::IID& iid, void** out) {
  // Creating the root is no method of an object, so it gets an operation name of its own, which
  // lets a test make it fail like the others.
  com::HRESULT hr = recorder().call("CreateRoot", "CreateRoot");
  if (com::failed(hr)) return hr;
  auto* r = new Root("root", ++recorder().roots);
  hr = r->QueryInterface(iid, out);
  // Gives up the reference from `new`, leaving the one QueryInterface handed to the caller. If the
  // query was refused, this destroys the root and its alive count falls back.
  r->Release();
  return hr;
}

}  // namespace

com::HRESULT DxRecorder::call(const std::string& op, const std::string& entry) {
  log.push_back(entry);
  // Uses are counted per operation, failed ones included. With failOn("Blt", 2), the first Blt has
  // n = 1 and passes, the second has n = 2 and fails, and the third passes again.
  int n = ++uses[op];
  auto it = faults.find(op);
  if (it != faults.end() && (it->second.use == 0 || it->second.use == n)) {
    log.back() += " FAILS";
    return it->second.status;
  }
  return com::S_OK;
}

// Kinds whose objects are all gone stay in the map at zero and add nothing. After a normal start
// it is 1 root + 1 device + 2 surfaces + 1 clipper = 5.
int DxRecorder::liveObjects() const {
  int n = 0;
  for (const auto& [kind, count] : alive) n += count;
  return n;
}

DxRecorder& recorder() {
  // Lives until the program exits, so counts can still be read after the objects and windows of a
  // test are gone.
  static DxRecorder r;
  return r;
}

// The reset wipes log, faults, serials and counts together. Objects from an earlier test must be
// gone by now, or their destructors would take the fresh counts below zero.
RecordingDx7::RecordingDx7() : registration_(dx7::kDirectX7Class, makeRoot) { recorder() = DxRecorder{}; }

}  // namespace test
