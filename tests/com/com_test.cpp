// Reference counting, assignment order, the class registry, raising, and
// the statuses' published numbers and names.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/com/raise.h"
#include "platform/com/registry.h"
#include "platform/com/status.h"
#include "platform/com/unknown.h"

namespace {

// Checks the COM layer with a small reference-counted object that writes its construction and
// destruction to one shared log, so that object lifetimes can be read off as strings. The log
// outlives each test, so a test that compares it clears it first. The registry and AutoNew tests
// reach the same object through factory functions registered for the length of a scope. The tests
// of statuses and Guid use no objects and compare plain values.
std::vector<std::string> events;

struct IThing : com::IUnknown {
  // Differs from IOther's only in the first group, which is enough for QueryInterface to tell the
  // two apart.
  static constexpr com::IID iid = com::Guid::parse("{11111111-2222-3333-4444-555555555555}");
  virtual int id() const = 0;

 protected:
  // Protected, so nobody can delete through an interface pointer; an object goes only by Release.
  ~IThing() = default;
};
struct IOther : com::IUnknown {
  static constexpr com::IID iid = com::Guid::parse("{66666666-2222-3333-4444-555555555555}");

 protected:
  ~IOther() = default;
};

// Starts with a reference count of 1, which belongs to whoever called new. Both interfaces share
// that one count.
class Thing : public com::Object<IThing, IOther> {
 public:
  explicit Thing(int id) : id_(id) { events.push_back("make " + std::to_string(id)); }
  ~Thing() override { events.push_back("free " + std::to_string(id_)); }
  int id() const override { return id_; }

 private:
  int id_;
};

// adopt takes over the reference that new gave. Adding another would leave the count at 2 and
// "free" would never be logged.
com::Ptr<IThing> make(int id) { return com::Ptr<IThing>::adopt(new Thing(id)); }

TEST(Ptr, AssignmentAddsTheNewReferenceBeforeReleasingTheOld) {
  events.clear();
  com::Ptr<IThing> field = make(1);
  {
    com::Ptr<IThing> fresh = make(2);
    field = fresh;                       // 1 goes here, 2 stays alive through `fresh`
    EXPECT_EQ(events.back(), "free 1");
  }
  EXPECT_EQ(field->id(), 2);
  // `fresh` is gone, so `field` holds the only reference. An assignment that released first would
  // take the count from 1 to 0 and free the object before adding to it.
  com::Ptr<IThing>& same = field;
  field = same;  // self-assignment keeps the object
  EXPECT_EQ(field->id(), 2);
  field = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"make 1", "make 2", "free 1", "free 2"}));
}

TEST(Ptr, AnObjectMadeFromTheOldOneOutlivesIt) {
  // The new device is created while the old one still exists, and only then
  // is the old one released by the assignment.
  events.clear();
  com::Ptr<IThing> field = make(1);
  // Reads the id through the old object, so that one must still be alive here: 1 + 1 gives the new
  // object id 2.
  com::Ptr<IThing> made = make(field->id() + 1);
  field = made;
  // Object 2 drops from two references to one, so the log below has no "free 2" yet.
  made.reset();
  EXPECT_EQ(events, (std::vector<std::string>{"make 1", "make 2", "free 1"}));
  field.reset();
  EXPECT_EQ(events.back(), "free 2");
}

TEST(Ptr, MoveAndPutKeepCountsRight) {
  events.clear();
  com::Ptr<IThing> a = make(1);
  com::Ptr<IThing> b = std::move(a);
  EXPECT_FALSE(a);
  com::Ptr<IThing>& alias = b;
  b = std::move(alias);  // self-move keeps the object
  ASSERT_TRUE(b);
  // The slot is empty after put, and a raw pointer written to it brings its own reference, as an
  // out parameter does.
  IThing** slot = b.put();  // releases what b held
  EXPECT_EQ(events.back(), "free 1");
  *slot = new Thing(3);
  EXPECT_EQ(b->id(), 3);
}

TEST(Object, QueryInterfaceCountsAndRefuses) {
  events.clear();
  com::Ptr<IThing> thing = make(1);
  void* other = nullptr;
  // Each successful query adds a reference: 1 becomes 2 here and 3 after the next one. The two
  // Release calls below bring it back to 1.
  ASSERT_EQ(thing->QueryInterface(IOther::iid, &other), com::S_OK);
  ASSERT_NE(other, nullptr);
  void* unknown = nullptr;
  ASSERT_EQ(thing->QueryInterface(com::IUnknown::iid, &unknown), com::S_OK);
  // Starts non-null, so the null found afterwards was written by the refused query.
  void* none = &other;
  EXPECT_EQ(thing->QueryInterface(com::Guid::parse("{99999999-2222-3333-4444-555555555555}"), &none),
            com::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The void pointer must be cast to the interface that was asked for, because each base of Thing
  // has its own address.
  static_cast<IOther*>(other)->Release();
  static_cast<com::IUnknown*>(unknown)->Release();
  EXPECT_EQ(events.size(), 1u);  // still alive: the Ptr holds the last reference
  thing.reset();
  EXPECT_EQ(events.back(), "free 1");
}

// constexpr because AutoNew takes it as a template argument.
constexpr com::CLSID kThingClass = com::Guid::parse("{E1211353-8E94-11D1-8808-00C04FC2C602}");

// The query gives the caller its own reference (count 2) and Release drops the first one (count
// 1). If the interface is refused, the same Release takes 1 to 0 and frees the object, so nothing
// leaks.
com::HRESULT makeThing(const com::IID& iid, void** out) {
  auto* t = new Thing(7);
  com::HRESULT hr = t->QueryInterface(iid, out);
  t->Release();
  return hr;
}
com::HRESULT makeNothing(const com::IID&, void** out) {
  *out = nullptr;
  return com::E_OUTOFMEMORY;
}

TEST(Registry, CreatesByClassAndInterfaceAndRestoresWhatItReplaced) {
  // A non-null marker, never dereferenced: it shows that createInstance clears the result even
  // when the class is not registered.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(com::createInstance(kThingClass, IThing::iid, &out), com::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  {
    com::ScopedClass real(kThingClass, makeThing);
    com::Ptr<IThing> t = com::create<IThing>(kThingClass);
    EXPECT_EQ(t->id(), 7);
    // The class is found this time, so the refusal is the one QueryInterface gave, passed on by
    // makeThing.
    EXPECT_EQ(com::createInstance(kThingClass, com::Guid{}, &out), com::E_NOINTERFACE);
    {
      // Takes the place of `real` for the same class id until the inner scope ends.
      com::ScopedClass fake(kThingClass, makeNothing);
      try {
        com::create<IThing>(kThingClass);
        FAIL() << "a failed creation must raise";
      } catch (const com::Failure& f) {
        EXPECT_EQ(f.status(), com::E_OUTOFMEMORY);
      }
    }
    EXPECT_EQ(com::create<IThing>(kThingClass)->id(), 7);  // the real one is back
  }
  // With `real` gone too, the class is unregistered again, as it was at the start.
  EXPECT_EQ(com::createInstance(kThingClass, IThing::iid, &out), com::REGDB_E_CLASSNOTREG);
}

TEST(AutoNew, CreatesOnFirstUseOnly) {
  com::ScopedClass real(kThingClass, makeThing);
  events.clear();
  com::AutoNew<IThing, kThingClass> field;
  EXPECT_EQ(field.get(), nullptr);  // looking does not create
  // The first arrow creates the object through makeThing, hence 7; the class must be registered by
  // now.
  EXPECT_EQ(field->id(), 7);
  IThing* first = field.get();
  EXPECT_EQ(field.operator->(), first);
  EXPECT_EQ(events, std::vector<std::string>{"make 7"});
}

TEST(Raise, NegativeStatusesRaiseWithTheOperationAndOthersPass) {
  EXPECT_EQ(com::check(com::S_OK, "x"), com::S_OK);
  EXPECT_EQ(com::check(com::S_FALSE, "x"), com::S_FALSE);
  // The largest positive status still passes: the sign alone decides, not being different from
  // S_OK.
  EXPECT_EQ(com::check(0x7FFFFFFF, "x"), 0x7FFFFFFF);
  try {
    // 150 is 0x96, so the status is 0x88760000 | 0x96 = 0x88760096.
    com::check(com::makeDDStatus(150), "Blt");
    FAIL();
  } catch (const com::Failure& f) {
    EXPECT_EQ(f.status(), com::makeStatus(0x88760096));
    EXPECT_EQ(f.operation(), "Blt");
    EXPECT_STREQ(f.what(), "Blt failed: DDERR_INVALIDRECT");
  }
  EXPECT_EQ(com::statusName(com::E_FAIL), "E_FAIL");
  EXPECT_EQ(com::statusName(com::ddraw::DDERR_INVALIDPARAMS), "E_INVALIDARG");  // an alias: the common name
  EXPECT_EQ(com::statusName(com::makeDDStatus(1)), "0x88760001");              // no name: the number
  EXPECT_EQ(com::findStatusName(com::makeDDStatus(1)), nullptr);
}

// Every status the program names, with its published number written out
// and the name it is shown under. DirectDraw's are 0x88760000 | code; its
// aliases of the common statuses are those statuses and show under their
// names.
TEST(Status, EveryNamedStatusHasItsPublishedNumberAndName) {
  struct Row {
    com::HRESULT status;
    // Unsigned, since the failure numbers have the top bit set and are negative as an HRESULT.
    std::uint32_t number;
    // For an alias this is the common name: DDERR_GENERIC expects "E_FAIL".
    const char* name;
  };
  using namespace com;
  using namespace com::ddraw;
  const Row rows[] = {
      {S_OK, 0x00000000, "S_OK"},
      {S_FALSE, 0x00000001, "S_FALSE"},
      {E_NOTIMPL, 0x80004001, "E_NOTIMPL"},
      {E_NOINTERFACE, 0x80004002, "E_NOINTERFACE"},
      {E_POINTER, 0x80004003, "E_POINTER"},
      {E_FAIL, 0x80004005, "E_FAIL"},
      {E_UNEXPECTED, 0x8000FFFF, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, 0x8007000E, "E_OUTOFMEMORY"},
      {E_INVALIDARG, 0x80070057, "E_INVALIDARG"},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, 0x80040154, "REGDB_E_CLASSNOTREG"},
      {DDERR_GENERIC, 0x80004005, "E_FAIL"},
      {DDERR_INVALIDPARAMS, 0x80070057, "E_INVALIDARG"},
      {DDERR_OUTOFMEMORY, 0x8007000E, "E_OUTOFMEMORY"},
      {DDERR_UNSUPPORTED, 0x80004001, "E_NOTIMPL"},
      {DDERR_INVALIDCAPS, 0x88760064, "DDERR_INVALIDCAPS"},
      {DDERR_INVALIDCLIPLIST, 0x8876006E, "DDERR_INVALIDCLIPLIST"},
      {DDERR_INVALIDMODE, 0x88760078, "DDERR_INVALIDMODE"},
      {DDERR_INVALIDOBJECT, 0x88760082, "DDERR_INVALIDOBJECT"},
      {DDERR_INVALIDPIXELFORMAT, 0x88760091, "DDERR_INVALIDPIXELFORMAT"},
      {DDERR_INVALIDRECT, 0x88760096, "DDERR_INVALIDRECT"},
      {DDERR_NOCLIPLIST, 0x887600CD, "DDERR_NOCLIPLIST"},
      {DDERR_NOCOOPERATIVELEVELSET, 0x887600D4, "DDERR_NOCOOPERATIVELEVELSET"},
      {DDERR_NOTFOUND, 0x887600FF, "DDERR_NOTFOUND"},
      {DDERR_SURFACELOST, 0x887601C2, "DDERR_SURFACELOST"},
      {DDERR_TOOBIGSIZE, 0x887601E0, "DDERR_TOOBIGSIZE"},
      {DDERR_UNSUPPORTEDFORMAT, 0x887601FE, "DDERR_UNSUPPORTEDFORMAT"},
      {DDERR_INVALIDDIRECTDRAWGUID, 0x88760231, "DDERR_INVALIDDIRECTDRAWGUID"},
      {DDERR_NODIRECTDRAWHW, 0x88760233, "DDERR_NODIRECTDRAWHW"},
      {DDERR_PRIMARYSURFACEALREADYEXISTS, 0x88760234, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
      {DDERR_NOHWND, 0x88760239, "DDERR_NOHWND"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<std::uint32_t>(row.status), row.number) << hex(row.number, 8);
    // statusName falls back to the number as text, so only findStatusName, which returns null, can
    // show that a name is absent.
    const char* found = findStatusName(makeStatus(row.number));
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, row.name);
    EXPECT_EQ(statusName(row.status), row.name);
  }
}

TEST(Guid, ParsesAndPrintsTheRegistryForm) {
  constexpr auto g = com::Guid::parse("{FAFA3599-8B72-11D2-90B2-00C04FC2C602}");
  // data4 holds the last two groups byte by byte in printed order, from 0x90 to 0x02. Checking it
  // here proves that parse works at compile time.
  static_assert(g.data1 == 0xFAFA3599u && g.data2 == 0x8B72 && g.data3 == 0x11D2 && g.data4[0] == 0x90 &&
                g.data4[7] == 0x02);
  EXPECT_EQ(g.toString(), "{FAFA3599-8B72-11D2-90B2-00C04FC2C602}");
}

}  // namespace
