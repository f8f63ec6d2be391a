// The interface handler inside an outer object that records its property calls, created
// through the registry as the proxy creates it.
#include <cstring>
#include <functional>
#include <vector>

#include "common/avbox_device.h"
#include "server_fixture.h"

namespace filters_test {
namespace {

using dshow_test::ComPtr;

// Puts the interface handler into a fake outer object and checks what reaches that outer.
// HandlerTest registers the server and gets the handler's class factory; a test hands it to
// RecordingOuter::Aggregate and then asks the outer for IAvBoxDevice, which its QueryInterface
// passes on to the inner object. A call on that interface returns to the outer as Set or Get,
// which stores a PropertyCall and gives back the answer the test chose. The outer lives on the
// stack, so interface pointers and then the inner object have to go before it does.
struct PropertyCall {
  bool set;
  GUID propSet;
  DWORD id;
  std::vector<BYTE> instance;  // the bytes of the instance data
  // Kept apart from the bytes, since an empty vector alone cannot tell a null pointer from a
  // length of zero.
  bool instanceNull;
  // Only compared with the caller's address, to show that no copy was made; it may dangle after
  // the call.
  void* data;
  DWORD dataSize;
  std::vector<BYTE> dataBytes;  // what a Set sent
};

// A stand-in for the capture filter: aggregates the handler, answers IKsPropertySet and
// IPersist itself, and records every property call.
class RecordingOuter final : public IKsPropertySet, public IPersist {
 public:
  explicit RecordingOuter(bool offersProperties) : m_offersProperties(offersProperties) {}

  // Creates the handler aggregated, holding a reference of its own meanwhile.
  HRESULT Aggregate(IClassFactory* factory) {
    AddRef();
    // IUnknown is ambiguous with two COM bases, so the cast picks the same pointer that
    // QueryInterface gives for IID_IUnknown. COM lets an aggregated object be created only through
    // IID_IUnknown, and m_inner receives the inner object's own, non-delegating one.
    HRESULT hr = factory->CreateInstance(static_cast<IKsPropertySet*>(this), IID_IUnknown, m_inner.PutVoid());
    Release();
    return hr;
  }
  void DropInner() { m_inner.Reset(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || (riid == IID_IKsPropertySet && m_offersProperties)) {
      *ppv = static_cast<IKsPropertySet*>(this);
    } else if (riid == IID_IPersist) {
      *ppv = static_cast<IPersist*>(this);
    } else if (m_inner) {
      // No AddRef here: the inner object counts the pointer it hands out, through this outer's
      // AddRef. While creation runs m_inner is still null, so a bare outer asked for
      // IKsPropertySet ends at E_NOINTERFACE.
      return m_inner->QueryInterface(riid, ppv);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }  // on the stack

  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                   DWORD dataSize) override {
    Record(true, set, id, instance, instanceSize, data, dataSize);
    return answer;
  }
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                   DWORD dataSize, DWORD* returned) override {
    Record(false, set, id, instance, instanceSize, data, dataSize);
    if (returned) *returned = dataSize;
    // Filled only on success, so a 4-byte value becomes 0x5A5A5A5A and a failed call leaves the
    // caller's buffer as it was.
    if (SUCCEEDED(answer) && data) std::memset(data, 0x5A, dataSize);
    return answer;
  }
  STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetClassID(CLSID* c) override {
    *c = CLSID_AvBoxPlaybackProxy;  // any class: tells the outer's answer apart
    return S_OK;
  }

  LONG refs = 0;
  HRESULT answer = S_OK;
  std::vector<PropertyCall> calls;

 private:
  // Copies the bytes during the call, because the caller's buffers may be gone when the test
  // looks. For a Get only the pointer and size are kept, as the buffer is still to be filled.
  void Record(bool set, REFGUID propSet, DWORD id, void* instance, DWORD instanceSize, void* data,
              DWORD dataSize) {
    PropertyCall c{set, propSet, id, {}, instance == nullptr, data, dataSize, {}};
    if (set && data) c.dataBytes.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + dataSize);
    if (instance) c.instance.assign(static_cast<BYTE*>(instance), static_cast<BYTE*>(instance) + instanceSize);
    calls.push_back(c);
  }

  bool m_offersProperties;
  ComPtr<IUnknown> m_inner;
};

class HandlerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(CoGetClassObject(CLSID_AvBoxInterfaceHandler, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.PutVoid()),
              S_OK);
  }
  void TearDown() override {
    // Released first, so that the factory does not outlive the base fixture's teardown.
    factory.Reset();
    ServerTest::TearDown();
  }
  ComPtr<IClassFactory> factory;
};

// Little-endian, as a ULONG lies in memory: 0xFFF gives FF 0F 00 00.
std::vector<BYTE> Bytes(ULONG v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

TEST_F(HandlerTest, CreatedOnlyInsideAnOuterObjectWithPropertiesAndHoldsNoReferenceOnIt) {
  ComPtr<IUnknown> obj;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, obj.PutVoid()), static_cast<HRESULT>(0x80040202));
  EXPECT_EQ(obj.Get(), nullptr);

  RecordingOuter bare(false);
  EXPECT_EQ(bare.Aggregate(factory.Get()), E_NOINTERFACE);
  EXPECT_EQ(bare.refs, 0);

  RecordingOuter outer(true);
  outer.AddRef();  // the client's reference
  ASSERT_EQ(outer.Aggregate(factory.Get()), S_OK);
  EXPECT_EQ(outer.refs, 1) << "the handler keeps no reference on its owner";

  // One object to the client: the handler's interface leads back to the outer's.
  ComPtr<IAvBoxDevice> device;
  ASSERT_EQ(outer.QueryInterface(IID_IAvBoxDevice, device.PutVoid()), S_OK);
  // The client's 1 plus the device pointer: references on the handler's interface are counted by
  // the outer.
  EXPECT_EQ(outer.refs, 2);
  ComPtr<IKsPropertySet> props;
  ASSERT_EQ(device->QueryInterface(IID_IKsPropertySet, props.PutVoid()), S_OK);
  EXPECT_EQ(props.Get(), static_cast<IKsPropertySet*>(&outer));
  ComPtr<IPersist> persist;
  ASSERT_EQ(device->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
  EXPECT_EQ(persist.Get(), static_cast<IPersist*>(&outer));
  props.Reset();
  persist.Reset();
  device.Reset();
  EXPECT_EQ(outer.refs, 1);
  // Drops the reference on the handler itself while the outer is still there to be called.
  outer.DropInner();
}

TEST_F(HandlerTest, EachMethodIsOnePropertyCallWhoseResultComesBackUnchanged) {
  RecordingOuter outer(true);
  outer.AddRef();
  ASSERT_EQ(outer.Aggregate(factory.Get()), S_OK);
  ComPtr<IAvBoxDevice> device;
  ASSERT_EQ(outer.QueryInterface(IID_IAvBoxDevice, device.PutVoid()), S_OK);

  ULONG value = 0;
  DeviceInfo info{};
  CameraIdentity camera{};
  EncoderConfig config{};
  const EncoderConfig written{};
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    bool set;
    DWORD id;
    std::vector<BYTE> instance;  // empty: none (null)
    const void* data;            // null: a buffer of the handler's own
    DWORD dataSize;
  } cases[] = {
      {"GetDeviceValue", [&] { return device->GetDeviceValue(&value); }, false, 3, {}, &value, 4},
      {"SetDeviceValue", [&] { return device->SetDeviceValue(5); }, true, 3, {}, nullptr, 4},
      {"GetDeviceInfo", [&] { return device->GetDeviceInfo(&info); }, false, 0, {}, &info, 24},
      {"GetCameraIdentity", [&] { return device->GetCameraIdentity(&camera); }, false, 4, {}, &camera, 80},
      {"GetEncoderConfig", [&] { return device->GetEncoderConfig(0xFFF, &config); }, false, 1, Bytes(0xFFF), &config, 44},
      {"SetEncoderConfig", [&] { return device->SetEncoderConfig(0x77E, &written); }, true, 1, Bytes(0x77E), &written, 44},
  };
  // One success and two failure codes, to show that the handler neither replaces nor flattens the
  // outer's result.
  for (HRESULT answer : {S_OK, static_cast<HRESULT>(0x80070015), static_cast<HRESULT>(0x80070490)}) {
    outer.answer = answer;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      outer.calls.clear();
      EXPECT_EQ(c.call(), answer);
      ASSERT_EQ(outer.calls.size(), 1u);
      const PropertyCall& got = outer.calls[0];
      EXPECT_EQ(got.set, c.set);
      EXPECT_EQ(got.propSet, PROPSETID_AvBoxDevice);
      EXPECT_EQ(got.id, c.id);
      EXPECT_EQ(got.instanceNull, c.instance.empty());
      EXPECT_EQ(got.instance, c.instance);
      EXPECT_EQ(got.dataSize, c.dataSize);
      if (c.data) {
        EXPECT_EQ(got.data, c.data) << "the caller's own record";
      }
    }
  }
  // The later rounds failed and left the bytes of the first, S_OK round in place.
  EXPECT_EQ(value, 0x5A5A5A5Au);  // filled in place by a Get that succeeded
  // SetDeviceValue sends the value itself, 4 bytes.
  outer.answer = S_OK;
  outer.calls.clear();
  ASSERT_EQ(device->SetDeviceValue(5), S_OK);
  ASSERT_EQ(outer.calls.size(), 1u);
  EXPECT_EQ(outer.calls[0].dataBytes, Bytes(5));

  // A null record never reaches the filter.
  outer.calls.clear();
  EXPECT_EQ(device->GetDeviceValue(nullptr), E_POINTER);
  EXPECT_EQ(device->GetDeviceInfo(nullptr), E_POINTER);
  EXPECT_EQ(device->GetCameraIdentity(nullptr), E_POINTER);
  EXPECT_EQ(device->GetEncoderConfig(0xFFF, nullptr), E_POINTER);
  EXPECT_EQ(device->SetEncoderConfig(0x77E, nullptr), E_POINTER);
  EXPECT_TRUE(outer.calls.empty());
  device.Reset();
  outer.DropInner();
}

}  // namespace
}  // namespace filters_test
