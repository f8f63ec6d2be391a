// The adapter's lifecycle as the port drives it from PnP and power IRPs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/base/clock.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/test.h"
#include "tests/streamclass/rig.h"

namespace {

using fake::S;
using Commands = std::vector<SRB_COMMAND>;
// The tests count the pool allocations under this tag after a removal and expect none to be left.
constexpr ULONG kPortTag = POOL_TAG("Strm");

bool Aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

// Gives v.size() when the event is absent. In a check that one event comes before another, a
// missing first event therefore fails, but a missing second one passes and needs a check of its
// own.
std::size_t IndexOf(const std::vector<std::string>& v, const std::string& e) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), e) - v.begin());
}

// The smallest format that is still complete: the header alone, with no specifier block behind it.
const KSDATAFORMAT kFormat = {sizeof(KSDATAFORMAT), 0, 0, 0, GUID_NULL, GUID_NULL,
                              KSDATAFORMAT_SPECIFIER_NONE};

TEST(AdapterLifecycle, StartWaitsForTheBusThenInitializesReadsStreamInfoAndCompletes) {
  rig::Rig r;
  ASSERT_EQ(r.AddDevice(), STATUS_SUCCESS);
  ASSERT_EQ(r.Start(), STATUS_SUCCESS);
  // The whole list is compared, so an extra command fails the test as much as a missing or
  // misplaced one.
  EXPECT_EQ(fake::Commands(),
            (Commands{SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO, SRB_INITIALIZATION_COMPLETE}));
  auto& st = S();
  // The bus completed its start (on a thread of its own) before the minidriver heard of it.
  EXPECT_LT(IndexOf(st.Events, "bus:started"), IndexOf(st.Events, "mini:initialize"));

  EXPECT_EQ(st.Config.SizeOfThisPacket, sizeof(PORT_CONFIGURATION_INFORMATION));
  EXPECT_EQ(st.Config.ClassDeviceObject, r.Fdo());
  // The rig has a filter device between the bus's device object and the FDO, so this field and the
  // next one hold different objects.
  EXPECT_EQ(st.Config.PhysicalDeviceObject, r.Filter());  // where its requests go
  EXPECT_EQ(st.Config.RealPhysicalDeviceObject, r.Pdo());
  EXPECT_TRUE(st.ExtensionZeroAtInit);
  EXPECT_TRUE(Aligned(st.Config.HwDeviceExtension, 16));
  // One header and one information entry for each of the two streams.
  EXPECT_EQ(st.StreamBufferSize, sizeof(HW_STREAM_HEADER) + 2 * sizeof(HW_STREAM_INFORMATION));
  EXPECT_TRUE(st.StreamBufferZero);

  std::set<PIRP> irps;
  for (auto& seen : st.Seen) {
    EXPECT_EQ(seen.HwDeviceExtension, st.Config.HwDeviceExtension);
    ASSERT_NE(seen.Irp, nullptr);
    // A set drops duplicates, so comparing its size with the number of SRBs below shows whether
    // two of them shared an IRP.
    irps.insert(seen.Irp);
    ASSERT_NE(seen.SRBExtension, nullptr);
    EXPECT_TRUE(Aligned(seen.SRBExtension, 8));
    EXPECT_EQ(seen.TimeoutOriginal, 15u);
  }
  EXPECT_EQ(irps.size(), st.Seen.size());  // an IRP of its own for every SRB

  auto adapters = plat::ks::StartedAdapters();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].StreamCount, fake::kStreams);
  EXPECT_EQ(adapters[0].Pdo, r.Pdo());
  EXPECT_EQ(plat::test::ks::Fdo(adapters[0].Id), r.Fdo());
  EXPECT_EQ(plat::test::ks::DeviceExtension(adapters[0].Id), st.Config.HwDeviceExtension);
}

TEST(AdapterLifecycle, RemovalSendsSurpriseRemovalThenUninitializeAndDeletesTheFdo) {
  rig::Rig r;
  r.Bring();
  // The commands of the start are counted here so that only what the removal adds is compared.
  const std::size_t started = fake::Commands().size();
  EXPECT_EQ(r.Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  // The adapter leaves the started list with the surprise removal, before the final remove
  // arrives.
  EXPECT_TRUE(plat::ks::StartedAdapters().empty());
  EXPECT_EQ(r.Pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  const Commands all = fake::Commands();
  Commands after(all.begin() + started, all.end());
  EXPECT_EQ(after, (Commands{SRB_SURPRISE_REMOVAL, SRB_UNINITIALIZE_DEVICE}));
  // Both removal IRPs went on down to the bus.
  EXPECT_LT(IndexOf(S().Events, "bus:surprise"), IndexOf(S().Events, "bus:remove"));
  // IndexOf gives the size for an absent event, so this proves that the remove reached the bus.
  // Together with the line before, it proves the same for the surprise removal.
  EXPECT_LT(IndexOf(S().Events, "bus:remove"), S().Events.size());
  // The FDO has detached from the device below it, so nothing sits on top of the filter any more.
  EXPECT_EQ(r.Filter()->AttachedDevice, nullptr);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kPortTag), 0u);
}

// A failure past a successful SRB_INITIALIZE_DEVICE lets the minidriver free what it holds; a
// failed initialisation is not followed by SRB_UNINITIALIZE_DEVICE.
struct FailCase {
  // The fake fails this command with its FailStatus; all others complete.
  SRB_COMMAND failing;
  Commands expected;  // through the start and the removal
};

class FailedStart : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailedStart, FailsTheStartWithTheMinidriversStatus) {
  S().Actions[GetParam().failing] = fake::Action::Fail;
  rig::Rig r;
  ASSERT_EQ(r.AddDevice(), STATUS_SUCCESS);
  // This is the fake's default FailStatus, so the start has to hand on the minidriver's own status
  // and not one of the port's.
  EXPECT_EQ(r.Start(), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_TRUE(plat::ks::StartedAdapters().empty());
  // A failed start still leaves the device to be removed. The expected list covers this step too:
  // after a failed SRB_INITIALIZE_DEVICE the remove adds no command.
  EXPECT_EQ(r.Pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(fake::Commands(), GetParam().expected);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kPortTag), 0u);
}

// Each case fails one step later than the one before, which covers every command of the start
// sequence.
INSTANTIATE_TEST_SUITE_P(
    FailingCommand, FailedStart,
    ::testing::Values(
        FailCase{SRB_INITIALIZE_DEVICE, {SRB_INITIALIZE_DEVICE}},
        FailCase{SRB_GET_STREAM_INFO,
                 {SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO, SRB_UNINITIALIZE_DEVICE}},
        FailCase{SRB_INITIALIZATION_COMPLETE,
                 {SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO, SRB_INITIALIZATION_COMPLETE,
                  SRB_UNINITIALIZE_DEVICE}}),
    [](const auto& info) {
      // gtest wants a distinct name for each case. A new failing command needs a label here, or it
      // would share the name of the default branch.
      switch (info.param.failing) {
        case SRB_INITIALIZE_DEVICE: return "InitializeDevice";
        case SRB_GET_STREAM_INFO: return "GetStreamInfo";
        default: return "InitializationComplete";
      }
    });

TEST(AdapterLifecycle, RemovalCancelsHeldDataAndClosesOpenStreamsBeforeUninitialize) {
  rig::Rig r;
  r.Bring();
  plat::ks::FilterPtr filter;
  ASSERT_EQ(plat::ks::OpenFilter(plat::ks::StartedAdapters().at(0).Id, &filter), STATUS_SUCCESS);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(plat::ks::OpenStream(*filter, 0, &kFormat, &stream), STATUS_SUCCESS);
  char buffer[100];
  KSSTREAM_HEADER h{};
  h.Size = sizeof h;
  h.FrameExtent = sizeof buffer;
  // A value other than zero, so that the 0 expected after the cancellation must have been written
  // by the port.
  h.DataUsed = 55;
  h.Data = buffer;
  auto read = plat::ks::SubmitRead(*stream, &h, 1);
  // The read is submitted asynchronously and the fake holds all data requests. Without this wait
  // the unplug could overtake the read before the minidriver has it.
  ASSERT_TRUE(fake::WaitFor(10 * plat::clock::kUnitsPerSecond, [] { return S().HeldCount == 1; }));
  // Kept only to compare the address with what HwCancelPacket got; after the removal the SRB must
  // not be read.
  PHW_STREAM_REQUEST_BLOCK srb = fake::HeldOf(SRB_READ_DATA).at(0);
  const std::size_t before = fake::Commands().size();

  r.Unplug();
  // Checked without a wait, because the read has to be finished by the time the unplug returns.
  ASSERT_TRUE(read->Done());  // removal waited for it
  EXPECT_EQ(read->Status(), STATUS_CANCELLED);
  EXPECT_EQ(h.DataUsed, 0u);
  EXPECT_NE(std::find(S().Cancelled.begin(), S().Cancelled.end(), srb), S().Cancelled.end());
  const Commands all = fake::Commands();
  Commands after(all.begin() + before, all.end());
  // The cancellation goes through HwCancelPacket and not through an SRB, so it does not show in
  // this list. The open stream is closed before the device is uninitialized.
  EXPECT_EQ(after, (Commands{SRB_SURPRISE_REMOVAL, SRB_CLOSE_STREAM, SRB_UNINITIALIZE_DEVICE}));

  // The client's handles outlive the device: closing them sends nothing more.
  read.reset();
  stream.reset();
  filter.reset();
  EXPECT_EQ(fake::Commands().size(), before + after.size());
  // Counted after the handles are released, so allocations they kept would show as well.
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kPortTag), 0u);
}

TEST(AdapterLifecycle, PowerDownReachesTheMinidriverBeforeTheBusAndPowerUpAfter) {
  rig::Rig r;
  r.Bring();
  // The events of the start are skipped; only those of the two power IRPs are compared.
  const std::size_t from = S().Events.size();
  EXPECT_EQ(r.Power(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(r.Power(PowerDeviceD0), STATUS_SUCCESS);
  std::vector<std::string> seen(S().Events.begin() + from, S().Events.end());
  // The first pair is the way down, where the minidriver can still reach powered hardware. The
  // second is the way up, where the bus powers the device first.
  EXPECT_EQ(seen, (std::vector<std::string>{"mini:power", "bus:power", "bus:power", "mini:power"}));
  EXPECT_EQ(S().PowerStates, (std::vector<DEVICE_POWER_STATE>{PowerDeviceD3, PowerDeviceD0}));
}

// DriverEntry has a fixed signature without a context argument, so its result comes back through a
// global. STATUS_PENDING counts as a success code, so the test also fails if the entry never runs.
NTSTATUS g_registration = STATUS_PENDING;

NTSTATUS ShortDataEntry(PDRIVER_OBJECT d, PUNICODE_STRING path) {
  HW_INITIALIZATION_DATA data{};
  // Four bytes short of the structure. The receive routine is filled in so that its absence cannot
  // be the reason for the refusal.
  data.HwInitializationDataSize = sizeof data - 4;
  data.HwReceivePacket = [](PHW_STREAM_REQUEST_BLOCK) {};
  g_registration = StreamClassRegisterAdapter(d, path, &data);
  return g_registration;
}

TEST(Registration, InitializationDataOfTheWrongSizeIsRefused) {
  PDRIVER_OBJECT d = plat::pnp::CreateDriverObject(u"shortdata", ShortDataEntry);
  EXPECT_FALSE(NT_SUCCESS(g_registration));
  // A refused registration must not leave an AddDevice routine on the driver object.
  EXPECT_EQ(d->DriverExtension->AddDevice, nullptr);
}

}  // namespace
