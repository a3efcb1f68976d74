#pragma once
// Ptr<T>: a counted reference to a platform object.
//
// Assignment adds a reference to the new object first and releases the old
// one after, so an object created from the old one (a device made by the
// previous device's root, say) exists before its predecessor is let go, and
// self-assignment is safe. Ptr takes ownership of a fresh reference with
// Ptr::adopt() or by passing `ptr.put()` as a call's out-parameter.

#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace com {

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  explicit Ptr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // adds a reference
  Ptr(const Ptr& o) : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Ptr() { reset(); }

  // Takes over a reference that the caller already owns.
  static Ptr adopt(T* p) {
    Ptr r;
    r.p_ = p;
    return r;
  }

  // Safe on self-assignment without a test: the new reference is added
  // before the old one goes.
  Ptr& operator=(const Ptr& o) {  // NOLINT(bugprone-unhandled-self-assignment)
    T* old = p_;
    if (o.p_) o.p_->AddRef();
    p_ = o.p_;
    if (old) old->Release();
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  // Releases what the pointer holds and gives the slot for an out-parameter
  // that returns a new reference: `device->CreateClipper(0, clipper.put())`.
  T** put() {
    reset();
    return &p_;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ptr& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace com
