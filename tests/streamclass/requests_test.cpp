// SRBs in flight: concurrency, late completion, notifications, time-outs, cancellation and the
// client's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/test.h"
#include "tests/streamclass/rig.h"
#include "tests/support/host_priority.h"

namespace {

using fake::S;
using plat::clock::kUnitsPerSecond;
namespace ks = plat::ks;

// Serves both as the format for opening streams and as the data range in the intersection request.
const KSDATAFORMAT kFormat = {sizeof(KSDATAFORMAT), 0, 0, 0, GUID_NULL, GUID_NULL,
                              KSDATAFORMAT_SPECIFIER_NONE};

// A started adapter with its filter open.
class Started : public ::testing::Test {
 protected:
  // Timers armed at the start run at the clock's scale of then.
  virtual double Scale() { return 1; }
  // Scale() is called here and not in a constructor, so a derived fixture's override takes effect.
  // It must be set before Bring arms any timers.
  void SetUp() override {
    plat::test::clock::SetScale(Scale());
    r_.Bring();
    ASSERT_EQ(ks::OpenFilter(ks::StartedAdapters().at(0).Id, &filter_), STATUS_SUCCESS);
  }
  // The client's filter is released before the device goes away, so the unplug does not run with a
  // filter still open.
  void TearDown() override {
    filter_.reset();
    r_.Unplug();
  }
  // Passes bytes straight on; tests that do not need the size give null.
  NTSTATUS Get(ULONG id, ULONG* value, ULONG* bytes) {
    return ks::GetProperty(*filter_, fake::kPropertySet, id, value, sizeof *value, bytes);
  }
  std::size_t CountOf(SRB_COMMAND c) {
    auto v = fake::Commands();
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), c));
  }
  rig::Rig r_;
  ks::FilterPtr filter_;
};

// MostInside can reach 4 only if the port lets all four calls into the minidriver at the same
// time. A port that serialized them would stay at 1.
TEST_F(Started, DeviceRequestsFromSeveralThreadsReachTheMinidriverTogether) {
  constexpr int kThreads = 4;
  S().Actions[SRB_GET_DEVICE_PROPERTY] = fake::Action::Gate;
  S().GateCount = kThreads;
  std::vector<std::thread> threads;
  // Starts as STATUS_PENDING, so a request that never stored a result cannot look like a success.
  std::vector<NTSTATUS> status(kThreads, STATUS_PENDING);
  std::vector<ULONG> value(kThreads, 0);
  // The index is captured by value because the loop moves on while the threads run. Each thread
  // writes only its own elements, so the vectors need no lock, and they are read after the joins.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ULONG bytes = 0;
      status[i] = Get(static_cast<ULONG>(i), &value[i], &bytes);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(S().MostInside, kThreads);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(status[i], STATUS_SUCCESS);
    EXPECT_EQ(value[i], fake::kPropertyValue + static_cast<ULONG>(i));
  }
  // Each request reached the minidriver on its caller's own thread.
  std::set<std::thread::id> ids;
  // The set folds duplicates: had one worker made the calls, a single id would remain.
  for (auto& seen : S().Seen)
    if (seen.Command == SRB_GET_DEVICE_PROPERTY) ids.insert(seen.Thread);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(Started, APendingRequestCompletesLaterFromAnotherThread) {
  S().Actions[SRB_GET_DEVICE_PROPERTY] = fake::Action::Hold;
  ULONG value = 0, bytes = 0;
  NTSTATUS status = STATUS_PENDING;
  // Get does not return until the request completes, so it needs a thread of its own. Its results
  // are read only after the join.
  std::thread client([&] { status = Get(0, &value, &bytes); });
  // Without this wait the held list could still be empty and at(0) would throw.
  ASSERT_TRUE(fake::WaitFor(10 * kUnitsPerSecond, [] { return S().HeldCount == 1; }));
  PHW_STREAM_REQUEST_BLOCK srb = fake::HeldOf(SRB_GET_DEVICE_PROPERTY).at(0);
  // In seconds: the time-out test below measures the same 15 against the clock.
  EXPECT_EQ(srb->TimeoutOriginal, 15u);
  // Neither the client's thread nor the test's completes the SRB, so the port must wake the
  // waiting client from a foreign thread.
  std::thread([srb] { fake::CompleteHeld(srb, STATUS_SUCCESS, sizeof(ULONG)); }).join();
  client.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(bytes, sizeof(ULONG));
  EXPECT_EQ(value, fake::kPropertyValue);
}

// Sets up its own rig because the Started fixture would bring the adapter up before Synchronize is
// set.
TEST(Synchronization, KeptOnTheMinidriverIsCalledOneRequestAtATime) {
  S().Synchronize = true;
  S().Actions[SRB_GET_DEVICE_PROPERTY] = fake::Action::Gate;
  // Two requests inside at once is just what must not happen here, so the gate also gets a limit
  // of 100 ms. MostInside must stay at 1 although three threads call.
  S().GateCount = 2;
  S().GateUnits = 100 * plat::clock::kUnitsPerMs;
  rig::Rig r;
  r.Bring();
  {
    // The inner scope closes the filter before the unplug.
    ks::FilterPtr f;
    ASSERT_EQ(ks::OpenFilter(ks::StartedAdapters().at(0).Id, &f), STATUS_SUCCESS);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] {
        ULONG v = 0;
        EXPECT_EQ(ks::GetProperty(*f, fake::kPropertySet, 0, &v, sizeof v, nullptr), STATUS_SUCCESS);
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(S().MostInside, 1);
  r.Unplug();
}

// Every request completes inside the call that brought it; the port must take the follow-up
// (the next lifecycle step, the client's completion) elsewhere.
TEST(Notifications, NeverCallBackIntoTheMinidriver) {
  rig::Rig r;
  r.Bring();
  {
    ks::FilterPtr f;
    ASSERT_EQ(ks::OpenFilter(ks::StartedAdapters().at(0).Id, &f), STATUS_SUCCESS);
    ULONG v = 0;
    EXPECT_EQ(ks::GetProperty(*f, fake::kPropertySet, 1, &v, sizeof v, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ks::SetProperty(*f, fake::kPropertySet, 1, &v, sizeof v), STATUS_SUCCESS);
    ks::StreamPtr s;
    ASSERT_EQ(ks::OpenStream(*f, 1, &kFormat, &s), STATUS_SUCCESS);
    EXPECT_EQ(ks::SetStreamState(*s, KSSTATE_RUN), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_STOP;
    EXPECT_EQ(ks::GetStreamState(*s, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
    // The stream is closed and the device powered down while the filter is still open, so these
    // steps too are covered by the counters checked at the end.
    EXPECT_EQ(ks::CloseStream(*s), STATUS_SUCCESS);
    EXPECT_EQ(ks::SetPowerState(*f, PowerDeviceD3), STATUS_SUCCESS);
  }
  r.Unplug();
  // Guards the two zero checks below, which would also hold if hardly any request had reached the
  // minidriver.
  EXPECT_GE(fake::Commands().size(), 12u);
  EXPECT_EQ(S().CallsInsideNotification, 0);
  EXPECT_EQ(S().NestedCalls, 0);
}

// At 200 times normal speed a 15-second time-out passes in about 75 ms of real time.
class StartedFast : public Started {
 protected:
  double Scale() override { return 200; }
};

TEST_F(StartedFast, TimeOutHandlerGetsTheRequestOnceAfterItsTimeout) {
  S().Actions[SRB_GET_DEVICE_PROPERTY] = fake::Action::Hold;
  ULONG value = 0;
  NTSTATUS status = STATUS_PENDING;
  // Read before the client starts, so the measured gap can only be longer than the request's own
  // wait, and a slow thread start cannot fail the check.
  const LONGLONG sent = plat::clock::Now();
  std::thread client([&] { status = Get(0, &value, nullptr); });
  ASSERT_TRUE(fake::WaitFor(60 * kUnitsPerSecond, [] { return !S().TimedOut.empty(); }));
  PHW_STREAM_REQUEST_BLOCK srb = fake::HeldOf(SRB_GET_DEVICE_PROPERTY).at(0);
  EXPECT_EQ(S().TimedOut.at(0), srb);
  EXPECT_GE(S().TimedOutAt.at(0) - sent, 15 * kUnitsPerSecond);
  // Then it is the minidriver's: no second call while it keeps the request.
  plat::clock::Sleep(20 * kUnitsPerSecond);
  EXPECT_EQ(S().TimedOut.size(), 1u);
  // Must come before the join: the client stays blocked until the held request is completed. The
  // status given here is the one it receives.
  fake::CompleteHeld(srb, STATUS_IO_TIMEOUT);
  client.join();
  EXPECT_EQ(status, STATUS_IO_TIMEOUT);
}

// The time-out handler runs as the platform's timer DPC runs it: ahead of every normal thread,
// where the host lets the process raise its thread.
TEST_F(StartedFast, TimeOutHandlerRunsAheadOfNormalThreads) {
  S().Actions[SRB_GET_DEVICE_PROPERTY] = fake::Action::Hold;
  ULONG value = 0;
  std::thread client([&] { Get(0, &value, nullptr); });
  ASSERT_TRUE(fake::WaitFor(60 * kUnitsPerSecond, [] { return !S().TimedOut.empty(); }));
  // Lower nice values mean higher priority, so a raised handler shows a negative one.
  const int nice = S().TimedOutNice.at(0);
  // Completed and joined before the checks, so that no client thread is left waiting.
  fake::CompleteHeld(fake::HeldOf(SRB_GET_DEVICE_PROPERTY).at(0), STATUS_IO_TIMEOUT);
  client.join();
  // Where the host refuses to raise a thread, the handler is expected to run at the test thread's
  // own level.
  if (hostprio::HostLetsRaise())
    EXPECT_LT(nice, 0);
  else
    EXPECT_EQ(nice, hostprio::NiceOfCallingThread());
}

TEST_F(StartedFast, DataRequestsHaveNoTimeoutAndCancellingOneCallsHwCancelPacket) {
  ks::StreamPtr s;
  ASSERT_EQ(ks::OpenStream(*filter_, 0, &kFormat, &s), STATUS_SUCCESS);
  // The SRBs point at these very headers, as the comparison with &h[0] below relies on, so headers
  // and buffers must outlive both reads.
  KSSTREAM_HEADER h[2] = {};
  char buffer[2][64];
  for (int i = 0; i < 2; ++i) {
    h[i].Size = sizeof(KSSTREAM_HEADER);
    h[i].FrameExtent = sizeof buffer[i];
    h[i].Data = buffer[i];
  }
  auto first = ks::SubmitRead(*s, &h[0], 1);
  auto second = ks::SubmitRead(*s, &h[1], 1);
  ASSERT_TRUE(fake::WaitFor(10 * kUnitsPerSecond, [] { return S().HeldCount == 2; }));
  auto held = fake::HeldOf(SRB_READ_DATA);
  ASSERT_EQ(held.size(), 2u);
  auto it = std::find_if(S().Seen.begin(), S().Seen.end(),
                         [](auto& x) { return x.Command == SRB_READ_DATA; });
  EXPECT_EQ(it->TimeoutOriginal, 0u);
  EXPECT_EQ(it->NumberOfBuffers, 1u);
  // Twice the 15 seconds a device request gets, so a default time-out applied to reads would show.
  plat::clock::Sleep(30 * kUnitsPerSecond);
  EXPECT_TRUE(S().TimedOut.empty());
  EXPECT_FALSE(first->Done());

  // The order of the held list is not relied on; the SRB is matched to the first read by its
  // header.
  PHW_STREAM_REQUEST_BLOCK firstSrb =
      held[0]->CommandData.DataBufferArray == &h[0] ? held[0] : held[1];
  first->Cancel();
  ASSERT_TRUE(first->Wait(10 * kUnitsPerSecond));
  EXPECT_EQ(first->Status(), STATUS_CANCELLED);
  // Exactly one cancel call, and for the right SRB. The second read must remain pending.
  EXPECT_EQ(S().Cancelled, (std::vector<PHW_STREAM_REQUEST_BLOCK>{firstSrb}));
  EXPECT_FALSE(second->Done());

  // The cancelled SRB has left the held list, so the first entry is now the second read. The check
  // of h[1].DataUsed confirms it.
  PHW_STREAM_REQUEST_BLOCK other = fake::HeldOf(SRB_READ_DATA).at(0);
  other->CommandData.DataBufferArray->DataUsed = 10;
  // The 10 passed here becomes the client's Information, while DataUsed is written straight into
  // the client's header.
  fake::CompleteHeld(other, STATUS_SUCCESS, 10);
  ASSERT_TRUE(second->Wait(10 * kUnitsPerSecond));
  EXPECT_EQ(second->Status(), STATUS_SUCCESS);
  EXPECT_EQ(second->Information(), 10u);
  EXPECT_EQ(h[1].DataUsed, 10u);
}

TEST_F(Started, ClientRequestsCarryTheirDataBothWays) {
  // A set the minidriver did not report never reaches it.
  const std::size_t gets = CountOf(SRB_GET_DEVICE_PROPERTY);
  ULONG v = 0;
  EXPECT_EQ(ks::GetProperty(*filter_, KSPROPSETID_Connection, 0, &v, sizeof v, nullptr),
            STATUS_NOT_FOUND);
  EXPECT_EQ(CountOf(SRB_GET_DEVICE_PROPERTY), gets);

  ULONG bytes = 0;
  EXPECT_EQ(Get(2, &v, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(v, fake::kPropertyValue + 2);
  EXPECT_EQ(bytes, sizeof v);
  KSPROPERTY p{fake::kPropertySet, 0, KSPROPERTY_TYPE_GET};
  // Two bytes are less than the ULONG the item needs. The call is built by hand because Get always
  // passes the full size.
  EXPECT_EQ(ks::PropertyRequest(*filter_, &p, sizeof p, &v, 2, &bytes), STATUS_BUFFER_TOO_SMALL);

  KSDATARANGE range = kFormat;
  KSDATAFORMAT out{};
  EXPECT_EQ(ks::DataIntersection(*filter_, 0, &range, &out, sizeof out, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, sizeof out);
  EXPECT_EQ(out.Specifier, KSDATAFORMAT_SPECIFIER_NONE);
  EXPECT_EQ(ks::DataIntersection(*filter_, 7, &range, &out, sizeof out, &bytes),
            STATUS_NOT_IMPLEMENTED);

  EXPECT_EQ(ks::SetPowerState(*filter_, PowerDeviceD2), STATUS_SUCCESS);
  EXPECT_EQ(S().PowerStates, (std::vector<DEVICE_POWER_STATE>{PowerDeviceD2}));
  // The lifecycle commands are the port's own.
  EXPECT_EQ(ks::DeviceRequest(*filter_, SRB_UNINITIALIZE_DEVICE, nullptr, nullptr),
            STATUS_INVALID_DEVICE_REQUEST);

  // A stream whose number the minidriver refuses is not opened.
  ks::StreamPtr s;
  // A refused open must leave the caller's pointer empty.
  EXPECT_EQ(ks::OpenStream(*filter_, 5, &kFormat, &s), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(ks::OpenStream(*filter_, 1, &kFormat, &s), STATUS_SUCCESS);
  EXPECT_TRUE(S().StreamExtensionZero);
  // Searches from the back to find the latest open, the accepted one for stream 1, and not the
  // refused one for stream 5.
  auto open = std::find_if(S().Seen.rbegin(), S().Seen.rend(),
                           [](auto& x) { return x.Command == SRB_OPEN_STREAM; });
  ASSERT_NE(open->StreamObject, nullptr);
  EXPECT_EQ(open->StreamObject->StreamNumber, 1u);
}

using StreamClassDeathTest = Started;

TEST_F(StreamClassDeathTest, CompletingARequestTwiceStops) {
  // This style runs the test afresh in a child process instead of only forking, which matters
  // because threads are in use. The fixture's set-up and the Hold action therefore run in the
  // child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  S().Actions[SRB_GET_DEVICE_PROPERTY] = fake::Action::Hold;
  // The device extension is read before the first completion. After that the test uses only the
  // SRB's address, not its contents.
  EXPECT_DEATH(
      {
        std::thread client([&] {
          ULONG v;
          Get(0, &v, nullptr);
        });
        fake::WaitFor(10 * kUnitsPerSecond, [] { return S().HeldCount == 1; });
        PHW_STREAM_REQUEST_BLOCK srb = fake::HeldOf(SRB_GET_DEVICE_PROPERTY).at(0);
        PVOID extension = srb->HwDeviceExtension;
        fake::CompleteHeld(srb, STATUS_SUCCESS);
        client.join();  // the port is done with it
        StreamClassDeviceNotification(DeviceRequestComplete, extension, srb);
      },
      "completed a second time the SRB");
}

TEST_F(StreamClassDeathTest, CompletingAnUnknownRequestStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stray block carries the real device extension, so the port finds the device and fails only
  // on the SRB. The text is matched against the child's error output.
  EXPECT_DEATH(
      {
        HW_STREAM_REQUEST_BLOCK stray{};
        stray.Command = SRB_GET_DEVICE_PROPERTY;
        stray.HwDeviceExtension = S().Config.HwDeviceExtension;
        fake::Notify(&stray);
      },
      "completed an unknown SRB");
}

}  // namespace
