#pragma once
// The class registry: creating an object by class id and interface id, the
// way the system's COM would. A layer registers its classes with
// registerClass(); tests put a recording class in place of a real one with
// ScopedClass, which restores the previous entry when it goes.

#include "platform/com/guid.h"
#include "platform/com/ptr.h"
#include "platform/com/raise.h"
#include "platform/com/status.h"

namespace com {

// Creates a new object and returns the interface `iid` of it in *out.
using Factory = HRESULT (*)(const IID& iid, void** out);

// Adds or replaces the factory of a class; returns the one it replaced.
Factory registerClass(const CLSID& clsid, Factory factory);
void unregisterClass(const CLSID& clsid);

// REGDB_E_CLASSNOTREG when the class is unknown, else the factory's status.
HRESULT createInstance(const CLSID& clsid, const IID& iid, void** out);

// Creates an object of class `clsid` and returns its interface T (asked for
// by T::iid); a failed creation raises.
template <class T>
Ptr<T> create(const CLSID& clsid) {
  Ptr<T> made;
  check(createInstance(clsid, T::iid, reinterpret_cast<void**>(made.put())), "CoCreateInstance");
  return made;
}

class ScopedClass {
 public:
  ScopedClass(const CLSID& clsid, Factory factory) : clsid_(clsid), previous_(registerClass(clsid, factory)) {}
  ~ScopedClass() {
    if (previous_) registerClass(clsid_, previous_);
    else unregisterClass(clsid_);
  }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  CLSID clsid_;
  Factory previous_;
};

// A field that creates its object on first use when it is empty, like a
// variable declared `As New`: `AutoNew<DirectX7, kDirectX7Class> dx;
// dx->GetWindowRect(...)`. A failed creation raises.
template <class T, const CLSID& Clsid>
class AutoNew {
 public:
  T* operator->() {
    if (!p_) p_ = create<T>(Clsid);
    return p_.get();
  }
  T* get() const { return p_.get(); }  // the object if it exists; never creates
  explicit operator bool() const { return static_cast<bool>(p_); }
  void reset() { p_.reset(); }

 private:
  Ptr<T> p_;
};

}  // namespace com
