#pragma once
// The base of every platform object: reference counting and interface query.
// Object<Interfaces...> implements both for a class that derives from one or
// more interfaces, each of which names its id as `static constexpr IID iid`.

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/status.h"

namespace com {

struct IUnknown {
  static constexpr IID iid = Guid::parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // destroyed only through Release()
};

// Implements IUnknown for `Impl`, which derives from Interfaces... (each an
// IUnknown). The object starts with one reference, owned by its creator.
template <class... Interfaces>
class Object : public Interfaces... {
 public:
  HRESULT QueryInterface(const IID& id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (id == IUnknown::iid) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      // The first interface whose id matches.
      (void)((id == Interfaces::iid ? (*out = static_cast<Interfaces*>(this), true) : false) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  template <class T, class...>
  struct Head { using type = T; };
  using First = typename Head<Interfaces...>::type;
  // One thread uses these objects; the counter is plain.
  std::uint32_t refs_ = 1;
};

}  // namespace com
