// The proxy's property set over the driver's filter on the real stack: readiness, gets and
// sets with instance data, support queries, and the driver's statuses as HRESULTs.
#include <gtest/gtest.h>

#include "boxsim/box.h"
#include "common/avbox.h"
#include "platform/ksproxy/property_set.h"
#include "tests/e2e/running_box.h"
#include "tests/ksproxy/ready_probe.h"
#include "tests/support/counting_outer.h"

namespace {

using ksproxy_test::kNotReady;

// Two of the tests share a fixture that plugs a simulated box into a machine, waits for its
// adapter context, opens the driver's filter and wraps it in one property set, so their calls run
// through the driver. Construction stops early when no context arrives and leaves props null,
// which is why those tests check props before using it. Teardown runs backwards: the property set
// is released, then the box is unplugged, then the machine drains. The remaining test needs no
// box: it builds the property set around a null filter inside a counting owner.
struct Plugged {
  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  CKsPropertySet* props = nullptr;

  explicit Plugged(const boxsim::Config& config) {
    box = boxsim::Box::Plug(machine.Bus(), config);
    plat::ks::AdapterInfo running;
    ctx = e2e::WaitForRunningBox(machine, *box, &running);
    if (!ctx) return;
    plat::ks::FilterPtr filter;
    EXPECT_EQ(plat::ks::OpenFilter(running.Id, &filter), STATUS_SUCCESS);
    props = new CKsPropertySet(nullptr, filter);
    // The fixture holds the object through this one reference, and the destructor's Release gives
    // it back.
    props->AddRef();
  }
  ~Plugged() {
    if (props) props->Release();
    if (box) box->Unplug();
    machine.WaitIdle();
  }
};

boxsim::Config Warm() {
  boxsim::Config config;
  config.firmwareRunning = true;
  return config;
}

TEST(KsPropertySet, NotReadyWhileTheBringUpFailsAndNotConnectedOnceUnplugged) {
  // A cold box and no encoder firmware file: the bring-up ends and the device stays not ready.
  Plugged p{boxsim::Config{}};
  ASSERT_NE(p.props, nullptr);
  PVOID thread = p.ctx->Threads[ThreadBringUp].Object;
  LARGE_INTEGER timeout;
  // A negative due time makes the kernel wait relative to now; a positive one would be an absolute
  // time.
  timeout.QuadPart = -e2e::kWait;
  ASSERT_TRUE(thread && KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout) ==
                            STATUS_SUCCESS);
  DeviceInfo info{};
  // Starts at 1 so that the zero expected below proves the failed Get wrote the count.
  DWORD returned = 1;
  EXPECT_EQ(p.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, &info,
                         sizeof info, &returned),
            kNotReady);
  EXPECT_EQ(returned, 0u);

  // The property set stays open across the unplug, so the same object that answered "not ready"
  // must now report the lost device. The fixture's destructor unplugs the box a second time.
  p.box->Unplug();
  p.machine.WaitIdle();
  EXPECT_EQ(p.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, &info,
                         sizeof info, &returned),
            HResult(0x8007048F));
}

TEST(KsPropertySet, GetsSetsAndSupportOfTheDriversSets) {
  const boxsim::Config config = Warm();
  Plugged p{config};
  ASSERT_NE(p.props, nullptr);
  DeviceInfo info{};
  ASSERT_EQ(ksproxy_test::WaitReady(p.props, e2e::kWait, &info), S_OK);
  EXPECT_EQ(info.FirmwareVersion, config.deviceInfo[0]);

  DWORD returned = 0;
  EXPECT_EQ(p.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, &info,
                         sizeof info, &returned),
            S_OK);
  EXPECT_EQ(returned, sizeof info);

  // The encoder settings: the mask travels as instance data behind the property header.
  EncoderConfig set{};
  set.BitRate = 3'000'000;
  FieldMask mask = ENCODER_FIELD_BITRATE;
  ASSERT_EQ(p.props->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask,
                         &set, sizeof set),
            S_OK);
  EncoderConfig got{};
  mask = 0xFFF;
  ASSERT_EQ(p.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask,
                         &got, sizeof got, &returned),
            S_OK);
  EXPECT_EQ(returned, sizeof got);
  EXPECT_EQ(got.BitRate, 3'000'000);
  // The set carried a StreamType of 0 but its mask named only the bit rate, so a nonzero value
  // here shows that the unmasked field was left alone.
  EXPECT_NE(got.StreamType, 0);

  struct Support {
    GUID set;
    DWORD id;
    HRESULT hr;
    DWORD flags;
  };
  const GUID foreign = MakeGuid("0F0E0D0C-0B0A-0908-0706-050403020100");
  const Support support[] = {
      {PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, S_OK, KSPROPERTY_SUPPORT_GET},
      {PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, S_OK,
       KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET},
      {PROPSETID_AvBoxDevice, 99, E_PROP_ID_UNSUPPORTED, 0},
      {foreign, 0, E_PROP_SET_UNSUPPORTED, 0},
  };
  for (const auto& s : support) {
    SCOPED_TRACE(s.id);
    // Preset to a nonzero value, so the rows expecting 0 show that a refused query clears the
    // flags.
    DWORD flags = 0xFF;
    EXPECT_EQ(p.props->QuerySupported(s.set, s.id, &flags), s.hr);
    EXPECT_EQ(flags, s.flags);
  }
  EXPECT_EQ(p.props->QuerySupported(PROPSETID_AvBoxDevice, 0, nullptr), S_OK);

  // The driver's refusals, as their HRESULTs.
  EXPECT_EQ(p.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, &info, 8,
                         &returned),
            HResult(0x8007007A));
  // Device information is get-only, as the support table shows, and a set on it comes back as an
  // unsupported id.
  EXPECT_EQ(p.props->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, &info,
                         sizeof info),
            E_PROP_ID_UNSUPPORTED);
  // A get on an unknown set reports an unsupported id, whereas QuerySupported on the same set
  // reports an unsupported set.
  EXPECT_EQ(p.props->Get(foreign, 0, nullptr, 0, &info, sizeof info, &returned),
            E_PROP_ID_UNSUPPORTED);
  // Caller buffers that are not there never reach the driver.
  EXPECT_EQ(p.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, nullptr,
                         sizeof info, &returned),
            E_POINTER);
  // A null instance pointer is refused because its length is 4; the gets above pass null with
  // length 0 and are accepted.
  EXPECT_EQ(p.props->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, nullptr, 4, &set,
                         sizeof set),
            E_POINTER);
}

// Aggregated, the property set's IUnknown is the owner's.
TEST(KsPropertySet, AggregatedItAnswersThroughItsOwner) {
  testsupport::CountingOuter owner;
  auto* props = new CKsPropertySet(&owner, nullptr);
  owner.inner = props->GetInner();
  // The owner's query needs the inner unknown, and this reference keeps the aggregated object
  // alive until the matching Release at the end.
  owner.inner->AddRef();
  IKsPropertySet* ks = nullptr;
  ASSERT_EQ(owner.QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)), S_OK);
  // One reference is the owner's own and one belongs to ks, since the aggregated interface counts
  // on its owner.
  EXPECT_EQ(owner.refs, 2);
  IUnknown* unk = nullptr;
  ASSERT_EQ(ks->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(unk, static_cast<IUnknown*>(&owner));
  unk->Release();
  DeviceInfo info{};
  // With a null filter the call gives the same HRESULT as an unplugged device, and a null returned
  // pointer is accepted.
  EXPECT_EQ(ks->Get(PROPSETID_AvBoxDevice, 0, nullptr, 0, &info, sizeof info, nullptr),
            HResult(0x8007048F));
  ks->Release();
  EXPECT_EQ(owner.refs, 1);
  owner.inner->Release();
}

}  // namespace
