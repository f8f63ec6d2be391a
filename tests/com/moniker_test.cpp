// Monikers, moniker enumerators, bind contexts and the running-object table.
#include <vector>

#include "platform/com/moniker.h"
#include "tests/com/fixture.h"

namespace comtest {
namespace {

using MonikerTest = ComTest;

const CLSID kDeviceMoniker = MakeGuid("0D0E0A0D-0000-4000-8000-000000000010");

// Copies the name and frees the task memory, so callers do not upset the fixture's leak check.
std::u16string DisplayName(IMoniker* m) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::u16string s = name ? name : u"";
  CoTaskMemFree(name);
  return s;
}

TEST_F(MonikerTest, GenericMonikerBindsItsStorageAndItsObject) {
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(plat::com::CreateMemoryPropertyBag(&bag), S_OK);
  ASSERT_EQ(WriteBagText(bag, u"DevicePath", u"\\\\?\\usb#vid_1234#{65e8773d}"), S_OK);
  VARIANT v;

  Counted object;
  // Filled by the binder below, to show which interface the moniker passed on.
  IID asked{};
  IMoniker* m = nullptr;
  ASSERT_EQ(plat::com::CreateGenericMoniker(
                u"@device:pnp:box", bag,
                [&](REFIID riid, void** ppv) {
                  asked = riid;
                  return object.QueryInterface(riid, ppv);
                },
                kDeviceMoniker, &m),
            S_OK);
  bag->Release();  // the moniker keeps its own reference
  EXPECT_EQ(DisplayName(m), u"@device:pnp:box");

  IPropertyBag* storage = nullptr;
  ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&storage)), S_OK);
  VariantInit(&v);
  ASSERT_EQ(storage->Read(u"DevicePath", &v, nullptr), S_OK);
  // The text must come back unchanged, backslashes and braces included.
  EXPECT_EQ(std::u16string(v.bstrVal), u"\\\\?\\usb#vid_1234#{65e8773d}");
  VariantClear(&v);
  storage->Release();

  IUnknown* unk = nullptr;
  ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  // The binder's own object comes back, not a wrapper around it.
  EXPECT_EQ(unk, &object);
  // Must be checked before the next bind, which overwrites the recorded id.
  EXPECT_EQ(asked, IID_IUnknown);
  unk->Release();
  void* p = nullptr;
  // The refusal comes from the object's QueryInterface and has to pass through the moniker
  // unchanged.
  EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IMoniker, &p), E_NOINTERFACE);

  CLSID clsid{};
  EXPECT_EQ(m->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kDeviceMoniker);
  m->Release();
  // Back to the starting count, so neither the binds nor the moniker left a reference behind.
  EXPECT_EQ(object.refs, 1u);
}

TEST_F(MonikerTest, MonikerWithoutStorageOrBinder) {
  IMoniker* m = nullptr;
  ASSERT_EQ(plat::com::CreateGenericMoniker(u"@device:sw:none", nullptr, nullptr, kDeviceMoniker, &m), S_OK);
  // Starts as a non-null value, so the null check below proves that the failed call cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &p), MK_E_NOSTORAGE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IUnknown, &p), MK_E_NOOBJECT);
  m->Release();
}

TEST_F(MonikerTest, EnumeratorHandsOutMonikersInOrder) {
  std::vector<IMoniker*> list;
  for (const char16_t* n : {u"one", u"two", u"three"}) {
    IMoniker* m = nullptr;
    ASSERT_EQ(plat::com::CreateGenericMoniker(n, nullptr, nullptr, kDeviceMoniker, &m), S_OK);
    // The list owns one reference to each moniker until the loop after the enumerator is made.
    list.push_back(m);
  }
  IEnumMoniker* e = nullptr;
  ASSERT_EQ(plat::com::CreateMonikerEnumerator(list, &e), S_OK);
  for (IMoniker* m : list) m->Release();  // the enumerator holds them now

  IMoniker* got = nullptr;
  // A count pointer may be null when just one item is asked for.
  ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
  EXPECT_EQ(DisplayName(got), u"one");
  got->Release();
  IEnumMoniker* clone = nullptr;
  // Made after one item has been taken, so the clone stands at "two" while the original moves on
  // by itself.
  ASSERT_EQ(e->Clone(&clone), S_OK);
  IMoniker* two[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, two, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(DisplayName(two[1]), u"three");
  for (IMoniker* m : two) m->Release();
  // All three have been handed out, so the end is reported as S_FALSE with a count of zero.
  EXPECT_EQ(e->Next(1, &got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER) << "a count is needed for more than one";

  ASSERT_EQ(clone->Next(1, &got, nullptr), S_OK) << "the clone goes on from where it was made";
  EXPECT_EQ(DisplayName(got), u"two");
  got->Release();
  // One item is left after "two", so skipping five runs off the end.
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  // Back to the start, then past "one" and "two", which makes the next item "three".
  ASSERT_EQ(clone->Reset(), S_OK);
  ASSERT_EQ(clone->Skip(2), S_OK);
  ASSERT_EQ(clone->Next(1, &got, nullptr), S_OK);
  EXPECT_EQ(DisplayName(got), u"three");
  got->Release();
  clone->Release();
  e->Release();
}

TEST_F(MonikerTest, RunningObjectTableRegistersAndRevokes) {
  IRunningObjectTable* rot = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  IMoniker* name = nullptr;
  ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 0000beef pid 00000042", &name), S_OK);
  // The display name is the delimiter followed by the item text.
  EXPECT_EQ(DisplayName(name), u"!FilterGraph 0000beef pid 00000042");
  IMoniker* same = nullptr;
  // Differs from the first name in letter case alone and must count as the same name; the one
  // below differs in a digit and must not.
  ASSERT_EQ(CreateItemMoniker(u"!", u"FILTERGRAPH 0000BEEF PID 00000042", &same), S_OK);
  IMoniker* other = nullptr;
  ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 0000beef pid 00000043", &other), S_OK);

  Counted graph, second;
  DWORD cookie = 0, cookie2 = 0;
  ASSERT_EQ(rot->Register(0, &graph, name, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // The table holds its own reference while the entry exists.
  EXPECT_EQ(graph.refs, 2u);
  EXPECT_EQ(rot->IsRunning(same), S_OK);
  EXPECT_EQ(rot->IsRunning(other), S_FALSE);
  IUnknown* found = nullptr;
  ASSERT_EQ(rot->GetObject(same, &found), S_OK);
  EXPECT_EQ(found, &graph);
  found->Release();
  EXPECT_EQ(rot->GetObject(other, &found), MK_E_UNAVAILABLE);
  // A second object under an equal name is still entered, with a success code that tells of the
  // clash and a cookie of its own. The table then has two entries.
  EXPECT_EQ(rot->Register(0, &second, same, &cookie2), MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(cookie2, cookie);
  EXPECT_EQ(plat::test::com::RunningObjects(), 2u);

  // A moniker binds to the object that runs under its name.
  ASSERT_EQ(name->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&found)), S_OK);
  EXPECT_EQ(found, &graph);
  found->Release();

  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(graph.refs, 1u);
  // A cookie is good for one revoke. The second entry is untouched by this and needs its own
  // cookie.
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(rot->Revoke(cookie2), S_OK);
  // The name stops running only now that both entries are gone.
  EXPECT_EQ(rot->IsRunning(name), S_FALSE);
  EXPECT_EQ(plat::test::com::RunningObjects(), 0u);
  EXPECT_EQ(second.refs, 1u);
  name->Release();
  same->Release();
  other->Release();
  rot->Release();
}

TEST_F(MonikerTest, BindContextKeepsBoundObjectsUntilReleased) {
  IBindCtx* bc = nullptr;
  ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
  Counted a, b;
  ASSERT_EQ(bc->RegisterObjectBound(&a), S_OK);
  ASSERT_EQ(bc->RegisterObjectBound(&b), S_OK);
  // Gives back the reference to b at once, while a stays bound until the context itself goes.
  EXPECT_EQ(bc->RevokeObjectBound(&b), S_OK);
  EXPECT_EQ(b.refs, 1u);
  EXPECT_EQ(bc->RevokeObjectBound(&b), MK_E_NOTBOUND);
  OLECHAR key[] = u"key";
  // Parameters are kept apart from bound objects: b was just revoked there and is held again here
  // under a key.
  ASSERT_EQ(bc->RegisterObjectParam(key, &b), S_OK);
  IUnknown* got = nullptr;
  ASSERT_EQ(bc->GetObjectParam(key, &got), S_OK);
  EXPECT_EQ(got, &b);
  got->Release();
  IEnumString* keys = nullptr;
  ASSERT_EQ(bc->EnumObjectParam(&keys), S_OK);
  LPOLESTR k = nullptr;
  ASSERT_EQ(keys->Next(1, &k, nullptr), S_OK);
  EXPECT_EQ(std::u16string(k), u"key");
  CoTaskMemFree(k);
  keys->Release();
  // Only the structure size is set and the rest is zero, so the mode read below was supplied by
  // the context.
  BIND_OPTS opts{sizeof(BIND_OPTS)};
  ASSERT_EQ(bc->GetBindOptions(&opts), S_OK);
  EXPECT_EQ(opts.grfMode, 2u) << "read-write";
  IRunningObjectTable* rot = nullptr;
  ASSERT_EQ(bc->GetRunningObjectTable(&rot), S_OK);
  EXPECT_NE(rot, nullptr);
  rot->Release();
  EXPECT_EQ(a.refs, 2u);
  // Nobody revoked a or the parameter b, so the last release must drop both. Their counts fall
  // from 2 to 1.
  bc->Release();
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
}

}  // namespace
}  // namespace comtest
