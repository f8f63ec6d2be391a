// The DV camera's transport over the whole stack: a box with a camera attached is brought up by
// the driver, the crossbar selects the 1394 DV source, and a client drives the transport and
// reads the state and timecode through the stream class port.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "boxsim/box.h"
#include "driver/device.h"
#include "driver/dv_camcorder.h"
#include "tests/e2e/running_box.h"

namespace {

constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;

// A ready device with a camera on its 1394 port; the notify thread runs from the start-up.
boxsim::Config WithCamera() {
  boxsim::Config config = e2e::ReadyBox::Warm();
  config.camera = boxsim::CameraIdentity{0x01020304, 0x05060708, 9, 10, "DVCAM", "DV"};
  return config;
}

struct Ready : e2e::ReadyBox {
  Ready() : ReadyBox(WithCamera()) {
    if (ctx != nullptr) {
      EXPECT_NE(ctx->Threads[ThreadDvNotify].Object, nullptr);
    }
  }

  NTSTATUS Route(ULONG input) {
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
    route.Property.Id = KSPROPERTY_CROSSBAR_ROUTE;
    route.Property.Flags = KSPROPERTY_TYPE_SET;
    route.IndexInputPin = input;
    KSPROPERTY_CROSSBAR_ROUTE_S data = route;
    return plat::ks::PropertyRequest(*filter, &route.Property, sizeof route, &data, sizeof data, nullptr);
  }

  template <class Record>
  NTSTATUS Request(const GUID& set, ULONG id, bool get, Record* record, ULONG* returned = nullptr) {
    record->Property.Set = set;
    record->Property.Id = id;
    record->Property.Flags = get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
    KSPROPERTY header = record->Property;
    return plat::ks::PropertyRequest(*filter, &header, sizeof header, record, sizeof *record, returned);
  }

  NTSTATUS SetState(LONG mode) {
    KSPROPERTY_EXTXPORT_S r{};
    r.u.XPrtState.Mode = mode;
    return Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, false, &r);
  }
  TRANSPORT_STATE State() {
    KSPROPERTY_EXTXPORT_S r{};
    EXPECT_EQ(Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, true, &r), STATUS_SUCCESS);
    return r.u.XPrtState;
  }
  // The timecode as a frame count (BCD bytes frame, second, minute, hour; 30 frames a second).
  LONG Frames(NTSTATUS* status = nullptr) {
    KSPROPERTY_TIMECODE_S r{};
    NTSTATUS s = Request(PROPSETID_TIMECODE_READER, KSPROPERTY_TIMECODE_READER, true, &r);
    if (status) *status = s;
    if (!NT_SUCCESS(s)) return -1;
    auto bcd = [&](int n) {
      const ULONG b = r.TimecodeSamp.timecode.dwFrames >> (8 * n) & 0xFF;
      return static_cast<LONG>((b >> 4) * 10 + (b & 0xF));
    };
    return ((bcd(3) * 60 + bcd(2)) * 60 + bcd(1)) * 30 + bcd(0);
  }
  // Waits (bounded) until the timecode has passed `from` by more than `frames`.
  LONG WaitPast(LONG from, LONG frames) {
    LONG now = Frames();
    for (int i = 0; i < 400 && now <= from + frames; ++i) {
      plat::clock::Sleep(10 * kMs);
      now = Frames();
    }
    return now;
  }
};

bool Same(const TRANSPORT_STATE& s, LONG mode, LONG state) { return s.Mode == mode && s.State == state; }

TEST(CamcorderOverThePort, TransportRunsThroughPlayWindStopAndRecordWithTheTimecode) {
  Ready r;
  ASSERT_NE(r.filter, nullptr);
  // The camera's sets wait for the 1394 source.
  KSPROPERTY_EXTXPORT_S probe{};
  EXPECT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, true, &probe), STATUS_UNSUCCESSFUL);
  r.Route(2);
  ASSERT_EQ(r.ctx->SelectedVideoSource, 4);

  EXPECT_TRUE(Same(r.State(), ED_MODE_STOP, ED_MODE_STOP));
  EXPECT_EQ(r.Frames(), 0);

  ASSERT_EQ(r.SetState(ED_MODE_PLAY), STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_PLAY, ED_MODE_PLAY));
  const LONG played = r.WaitPast(0, 3);
  EXPECT_GT(played, 3);

  ASSERT_EQ(r.SetState(ED_MODE_FF), STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_STOP, ED_MODE_FF));
  const LONG wound = r.WaitPast(played, 30);
  EXPECT_GT(wound, played + 30);

  ASSERT_EQ(r.SetState(ED_MODE_STOP), STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_STOP, ED_MODE_STOP));
  const LONG stopped = r.Frames();
  EXPECT_GE(stopped, wound);
  plat::clock::Sleep(200 * kMs);
  EXPECT_EQ(r.Frames(), stopped);

  ASSERT_EQ(r.SetState(ED_MODE_RECORD), STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_RECORD, ED_MODE_RECORD));
  EXPECT_GT(r.WaitPast(stopped, 3), stopped + 3);

  ASSERT_EQ(r.SetState(ED_MODE_FREEZE), STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_PLAY, ED_MODE_FREEZE));
  ASSERT_EQ(r.SetState(ED_MODE_REW), STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_STOP, ED_MODE_REW));
  // The box's camera went through the same transport.
  EXPECT_EQ(r.box->Inspect([](const boxsim::BoxState& s) { return s.dvCamera.operand(); }), 0x65);

  // The camera's medium, capabilities and identity.
  KSPROPERTY_EXTXPORT_S medium{};
  ASSERT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_MEDIUM_INFO, true, &medium), STATUS_SUCCESS);
  EXPECT_EQ(medium.u.MediumInfo.MediaPresent, 1);
  EXPECT_EQ(medium.u.MediumInfo.MediaType, static_cast<ULONG>(ED_MEDIA_DVC));
  KSPROPERTY_EXTDEVICE_S caps{};
  ASSERT_EQ(r.Request(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_CAPABILITIES, true, &caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.u.Capabilities.CanRecord, -1);
  EXPECT_EQ(caps.u.Capabilities.NormRate, ED_RATE_2997);
  KSPROPERTY_EXTDEVICE_S id{};
  ASSERT_EQ(r.Request(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_ID, true, &id), STATUS_SUCCESS);
  EXPECT_EQ(id.u.NodeUniqueID[0], 0x05060708u);
  EXPECT_EQ(id.u.NodeUniqueID[1], 0x01020304u);
}

TEST(CamcorderOverThePort, ATrackSearchWaitsForTheCameraAndItsAnswerReadsOnce) {
  Ready r;
  ASSERT_NE(r.filter, nullptr);
  r.Route(2);
  r.box->Configure([](boxsim::BoxState& s) { s.dvCamera.setup.searchPolls = 12; });
  KSPROPERTY_EXTXPORT_S search{};
  // Track 3000 (frame 300): control, tape subunit, ABSOLUTE TRACK NUMBER 0x20, 6000 low first.
  const UCHAR payload[] = {0x00, 0x20, 0x52, 0x20, 0x70, 0x17, 0x00, 0xFF};
  search.u.RawAVC.PayloadSize = sizeof(payload);
  std::memcpy(search.u.RawAVC.Payload, payload, sizeof(payload));
  NTSTATUS status = STATUS_PENDING;
  std::thread client([&] { status = r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, false, &search); });
  client.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_TRUE(Same(r.State(), ED_MODE_PLAY, ED_MODE_FREEZE));
  EXPECT_EQ(r.Frames(), 300);
  KSPROPERTY_EXTXPORT_S answer{};
  ULONG returned = 0;
  ASSERT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, true, &answer, &returned), STATUS_SUCCESS);
  ASSERT_GE(answer.u.RawAVC.PayloadSize, 3u);
  EXPECT_EQ(returned, answer.u.RawAVC.PayloadSize + 28);
  EXPECT_EQ(answer.u.RawAVC.Payload[0], 0x0C);
  EXPECT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, true, &answer), STATUS_UNSUCCESSFUL);
}

TEST(CamcorderOverThePort, BadFramesAndASilentCameraGetAClearStatus) {
  Ready r;
  ASSERT_NE(r.filter, nullptr);
  r.Route(2);
  KSPROPERTY_EXTXPORT_S raw{};
  raw.u.RawAVC.PayloadSize = 100;
  EXPECT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, false, &raw), STATUS_UNSUCCESSFUL);
  raw.u.RawAVC.PayloadSize = 4;
  // A frame the camera does not know comes back NOT IMPLEMENTED.
  const UCHAR unknown[] = {0x00, 0x20, 0x61, 0x00};
  std::memcpy(raw.u.RawAVC.Payload, unknown, sizeof(unknown));
  EXPECT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, false, &raw), STATUS_SUCCESS);
  ASSERT_EQ(r.Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, true, &raw), STATUS_SUCCESS);
  EXPECT_EQ(raw.u.RawAVC.Payload[0], 0x08);

  // The camera stops answering: every request fails at once; the box's own side still answers.
  r.box->Configure([](boxsim::BoxState& s) { s.dvCamera.setup.silent = true; });
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(r.Frames(&status), -1);
  EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.SetState(ED_MODE_PLAY), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.SetState(ED_MODE_STOP), STATUS_UNSUCCESSFUL);
  struct {
    KSPROPERTY p;
    USHORT words[4];
  } node{};
  ULONG returned = 0;
  node.p = {PROPSETID_AvBox1394, KSPROPERTY_AVBOX1394_NODESTATUS, KSPROPERTY_TYPE_GET};
  auto property = node;  // the item's least property buffer is the whole record
  ASSERT_EQ(plat::ks::PropertyRequest(*r.filter, &property.p, sizeof property, &node, sizeof node, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(node.words[0], 1);
  // A box that gives no response at all: the transfer's time-out ends the request.
  r.box->InjectNoResponse(1);
  KSPROPERTY_EXTDEVICE_S power{};
  EXPECT_FALSE(NT_SUCCESS(r.Request(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_POWER_STATE, true, &power)));
}

TEST(CamcorderOverThePort, RemovalWithASearchPendingEndsItAndEveryThread) {
  auto r = std::make_unique<Ready>();
  ASSERT_NE(r->filter, nullptr);
  r->Route(2);
  r->box->Configure([](boxsim::BoxState& s) { s.dvCamera.setup.searchPolls = -1; });
  KSPROPERTY_EXTXPORT_S search{};
  const UCHAR payload[] = {0x00, 0x20, 0x52, 0x20, 0x70, 0x17, 0x00, 0xFF};
  search.u.RawAVC.PayloadSize = sizeof(payload);
  std::memcpy(search.u.RawAVC.Payload, payload, sizeof(payload));
  NTSTATUS status = STATUS_PENDING;
  std::thread client(
      [&] { status = r->Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, false, &search); });
  // Once the camera searches, the request waits at the driver (the adapter requests after it
  // come after its handler): further raw commands are busy.
  auto searching = [&] { return r->box->Inspect([](const boxsim::BoxState& s) { return s.dvCamera.searching(); }); };
  const LONGLONG deadline = plat::clock::Now() + 60'000 * kMs;
  while (!searching() && plat::clock::Now() < deadline) plat::clock::Sleep(2 * kMs);
  EXPECT_TRUE(searching());
  KSPROPERTY_EXTXPORT_S other{};
  other.u.RawAVC.PayloadSize = 4;
  const UCHAR state[] = {0x01, 0x20, 0xD0, 0x7F};
  std::memcpy(other.u.RawAVC.Payload, state, sizeof(state));
  EXPECT_EQ(r->Request(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, false, &other), STATUS_DEVICE_BUSY);
  // The box goes away: the request ends, the driver's threads join (the kernel layer stops the
  // process if one still runs when the driver unloads).
  r->box->Unplug();
  client.join();
  EXPECT_FALSE(NT_SUCCESS(status));
  r.reset();
}

}  // namespace
