// A pin's own requests: properties against the stream's table, read requests and their stream
// headers, a stop that gives the reads back, and a stream object without request routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "tests/streamclass/started.h"

namespace {

using fake::S;
using plat::clock::kUnitsPerSecond;
namespace ks = plat::ks;

constexpr LONGLONG kWait = 10 * kUnitsPerSecond;

class Pin : public rig::StartedFilter {
 protected:
  NTSTATUS Open() { return ks::OpenStream(*filter_, 0, &fake::kWildRange, &stream_); }
  NTSTATUS Framing(ULONG id, void* data, ULONG size, ULONG* returned) {
    KSPROPERTY p{KSPROPSETID_Connection, id, KSPROPERTY_TYPE_GET};
    return ks::StreamPropertyRequest(*stream_, &p, sizeof p, data, size, returned);
  }
  // One read of `size` bytes into its own buffer.
  struct Slot {
    std::vector<unsigned char> Buffer;
    KSSTREAM_HEADER Header{};
    ks::DataRequestPtr Request;
  };
  void Submit(Slot& s, ULONG size) {
    s.Buffer.assign(size, 0);
    s.Header.Size = sizeof(KSSTREAM_HEADER);
    s.Header.FrameExtent = size;
    s.Header.Data = s.Buffer.data();
    s.Request = ks::SubmitRead(*stream_, &s.Header, 1);
  }
};

TEST_F(Pin, TheConnectionSetAnswersOnlyTheItemsTheStreamListsButStateAlways) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  KSALLOCATOR_FRAMING f{};
  ULONG returned = 0;
  EXPECT_EQ(Framing(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &f, sizeof f, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof f);
  EXPECT_EQ(f.Frames, fake::kFramingFrames);
  EXPECT_EQ(f.FrameSize, fake::kFramingSize);
  EXPECT_EQ(S().LastPropertySetId, 1u);  // the connection set is the stream's second
  const std::size_t gets = SrbsOf(SRB_GET_STREAM_PROPERTY);

  // The extended framing is not in the table: whatever buffer it comes with, the minidriver
  // never sees it; nor a framing buffer below the item's minimum.
  std::vector<unsigned char> big(112);
  EXPECT_EQ(Framing(KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, big.data(), 112, nullptr),
            STATUS_NOT_FOUND);
  EXPECT_EQ(Framing(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &f, sizeof f - 1, nullptr),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(SrbsOf(SRB_GET_STREAM_PROPERTY), gets);

  // The state is the port's to route, listed or not.
  EXPECT_EQ(ks::SetStreamState(*stream_, KSSTATE_PAUSE), STATUS_SUCCESS);
  KSSTATE state = KSSTATE_STOP;
  EXPECT_EQ(ks::GetStreamState(*stream_, &state), STATUS_SUCCESS);
  EXPECT_EQ(state, KSSTATE_PAUSE);
}

// A state word that names no state never reaches the minidriver as a KSSTATE.
TEST_F(Pin, AStateWordOutsideTheStatesIsRefusedBeforeTheMinidriver) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ASSERT_EQ(ks::SetStreamState(*stream_, KSSTATE_PAUSE), STATUS_SUCCESS);
  const std::size_t sets = SrbsOf(SRB_SET_STREAM_STATE);
  for (ULONG raw : {4u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ULONG word = raw;
    EXPECT_EQ(ks::StreamPropertyRequest(*stream_, &p, sizeof p, &word, sizeof word, nullptr),
              STATUS_INVALID_PARAMETER)
        << raw;
  }
  EXPECT_EQ(SrbsOf(SRB_SET_STREAM_STATE), sets);
  KSSTATE state = KSSTATE_STOP;
  EXPECT_EQ(ks::GetStreamState(*stream_, &state), STATUS_SUCCESS);
  EXPECT_EQ(state, KSSTATE_PAUSE);
  // Every named state still passes.
  EXPECT_EQ(ks::SetStreamState(*stream_, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(ks::SetStreamState(*stream_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(SrbsOf(SRB_SET_STREAM_STATE), sets + 2);
}

TEST_F(Pin, AReadComesBackWithTheHeaderTheMinidriverFilled) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  Slot s;
  Submit(s, 256);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 1; }));
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  const ULONG options = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID |
                        KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
  fake::CompleteRead(fake::HeldOf(SRB_READ_DATA).at(0), bytes, sizeof bytes, options,
                     123456789, 3337);
  ASSERT_TRUE(s.Request->Wait(kWait));
  EXPECT_EQ(s.Request->Status(), STATUS_SUCCESS);
  EXPECT_EQ(s.Request->Information(), 5u);
  EXPECT_EQ(s.Header.FrameExtent, 256u);
  EXPECT_EQ(s.Header.DataUsed, 5u);
  EXPECT_EQ(s.Header.OptionsFlags, options);
  EXPECT_EQ(s.Header.PresentationTime.Time, 123456789);
  EXPECT_EQ(s.Header.Duration, 3337);
  EXPECT_EQ(0, std::memcmp(s.Buffer.data(), bytes, sizeof bytes));
}

// A finished read sent again is the same request, with its new header filled; one the caller
// still shares is left as it is, and a new request goes.
TEST_F(Pin, AFinishedReadGoesAgainInItsOwnRequest) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  Slot s;
  Submit(s, 64);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 1; }));
  const unsigned char first[3] = {1, 2, 3};
  fake::CompleteRead(fake::HeldOf(SRB_READ_DATA).at(0), first, sizeof first);
  ASSERT_TRUE(s.Request->Wait(kWait));
  const ks::DataRequest* spent = s.Request.get();

  std::vector<unsigned char> buffer(64);
  KSSTREAM_HEADER h{};
  h.Size = sizeof h;
  h.FrameExtent = static_cast<ULONG>(buffer.size());
  h.Data = buffer.data();
  ks::DataRequestPtr again = ks::SubmitRead(*stream_, &h, 1, std::move(s.Request));
  EXPECT_EQ(again.get(), spent);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 1; }));
  EXPECT_FALSE(again->Done());
  EXPECT_EQ(again->Status(), STATUS_PENDING);
  const unsigned char second[5] = {9, 8, 7, 6, 5};
  fake::CompleteRead(fake::HeldOf(SRB_READ_DATA).at(0), second, sizeof second);
  ASSERT_TRUE(again->Wait(kWait));
  EXPECT_EQ(again->Status(), STATUS_SUCCESS);
  EXPECT_EQ(again->Information(), 5u);
  EXPECT_EQ(h.DataUsed, 5u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), second, sizeof second));
  EXPECT_EQ(s.Header.DataUsed, 3u);  // the first header is not written again

  ks::DataRequestPtr shared = again;
  ks::DataRequestPtr third = ks::SubmitRead(*stream_, &s.Header, 1, again);
  EXPECT_NE(third.get(), spent);
  EXPECT_TRUE(shared->Done());
  EXPECT_EQ(shared->Information(), 5u);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 1; }));
  EXPECT_EQ(SrbsOf(SRB_READ_DATA), 3u);
}

// Headers that would be read unaligned, and a write claiming more than its buffer, never reach
// the minidriver; a header larger than KSSTREAM_HEADER by whole 8-byte steps does.
TEST_F(Pin, DataRequestsWithUnalignedHeadersOrMoreDataThanTheirBufferAreRefused) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  std::vector<unsigned char> buffer(64);
  struct {
    ULONG extra;  // bytes past KSSTREAM_HEADER in each header
    ULONG dataUsed;
    bool read;
    NTSTATUS expected;
  } const cases[] = {
      {1, 0, true, STATUS_INVALID_PARAMETER},   {4, 0, true, STATUS_INVALID_PARAMETER},
      {12, 0, false, STATUS_INVALID_PARAMETER}, {0, 65, false, STATUS_INVALID_PARAMETER},
      {0, 0xFFFFFFFF, false, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Two headers of the case's size, in storage that is aligned for them.
    const ULONG size = sizeof(KSSTREAM_HEADER) + c.extra;
    std::vector<KSSTREAM_HEADER> storage(3);
    auto* base = reinterpret_cast<unsigned char*>(storage.data());
    for (int i = 0; i < 2; ++i) {
      KSSTREAM_HEADER h{};
      h.Size = size;
      h.Data = buffer.data();
      h.FrameExtent = static_cast<ULONG>(buffer.size());
      h.DataUsed = c.dataUsed;
      std::memcpy(base + i * size, &h, sizeof h);
    }
    auto request = c.read ? ks::SubmitRead(*stream_, storage.data(), 2)
                          : ks::SubmitWrite(*stream_, storage.data(), 2);
    ASSERT_TRUE(request->Wait(kWait));
    EXPECT_EQ(request->Status(), c.expected) << c.extra << " " << c.dataUsed;
  }
  EXPECT_EQ(SrbsOf(SRB_READ_DATA) + SrbsOf(SRB_WRITE_DATA), 0u);
  // Eight bytes more per header is a layout the port takes.
  std::vector<KSSTREAM_HEADER> storage(2);
  storage[0].Size = sizeof(KSSTREAM_HEADER) + 8;
  storage[0].Data = buffer.data();
  storage[0].FrameExtent = static_cast<ULONG>(buffer.size());
  auto request = ks::SubmitRead(*stream_, storage.data(), 1);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 1; }));
  EXPECT_EQ(SrbsOf(SRB_READ_DATA), 1u);
}

TEST_F(Pin, AStopGivesBackThePendingReadsCancelled) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ASSERT_EQ(ks::SetStreamState(*stream_, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(ks::SetStreamState(*stream_, KSSTATE_RUN), STATUS_SUCCESS);
  Slot slots[3];
  for (Slot& s : slots) Submit(s, 64);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 3; }));
  EXPECT_EQ(ks::SetStreamState(*stream_, KSSTATE_STOP), STATUS_SUCCESS);
  for (Slot& s : slots) {
    ASSERT_TRUE(s.Request->Wait(kWait));
    EXPECT_EQ(s.Request->Status(), STATUS_CANCELLED);
    EXPECT_EQ(s.Request->Information(), 0u);
  }
  EXPECT_TRUE(S().Cancelled.empty());  // the minidriver did it, not HwCancelPacket
}

TEST_F(Pin, DroppingAPendingReadCancelsItThroughTheMinidriver) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  {
    Slot s;
    Submit(s, 64);
    ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == 1; }));
    s.Request.reset();  // waits for the cancelled completion
  }
  EXPECT_EQ(S().Cancelled.size(), 1u);
  EXPECT_EQ(S().HeldCount, 0);
}

TEST_F(Pin, AStreamObjectWithoutRequestRoutinesFailsItsRequestsAtThePort) {
  S().NullRoutines = true;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  const std::size_t seen = S().Seen.size();
  EXPECT_EQ(ks::SetStreamState(*stream_, KSSTATE_PAUSE), STATUS_NOT_IMPLEMENTED);
  KSALLOCATOR_FRAMING f{};
  EXPECT_EQ(Framing(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &f, sizeof f, nullptr),
            STATUS_NOT_IMPLEMENTED);
  KSSTREAM_HEADER h{};
  unsigned char buffer[16];
  h.Size = sizeof h;
  h.FrameExtent = sizeof buffer;
  h.Data = buffer;
  ULONG returned = 1;
  EXPECT_EQ(ks::Read(*stream_, &h, 1, &returned), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(S().Seen.size(), seen);
  // It still closes.
  EXPECT_EQ(ks::CloseStream(*stream_), STATUS_SUCCESS);
}

// The stream's clock function, as a minidriver's: 90 kHz ticks of its own to 100 ns.
// The stream object the minidriver saw opened last.
PHW_STREAM_OBJECT OpenedObject() {
  std::lock_guard<std::mutex> g(S().m);
  for (auto it = S().Seen.rbegin(); it != S().Seen.rend(); ++it)
    if (it->Command == SRB_OPEN_STREAM) return it->StreamObject;
  return nullptr;
}

ULONGLONG g_clockTicks = 0;
int g_clockCalls = 0;
void TickClock(HW_TIME_CONTEXT* t) {
  ++g_clockCalls;
  if (t->Function != TIME_GET_STREAM_TIME || t->HwStreamObject == nullptr) return;
  t->Time = g_clockTicks * 1000 / 9;
  t->SystemTime = 42;
}

TEST_F(Pin, EventsTheMinidriverSignalsAreCountedOnTheirStreamBySetAndId) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PHW_STREAM_OBJECT object = OpenedObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ks::StreamEventCount(*stream_, KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM), 0u);
  EXPECT_FALSE(ks::WaitForStreamEvent(*stream_, KSEVENTSETID_Connection,
                                      KSEVENT_CONNECTION_ENDOFSTREAM, 1, 0));
  // Signalled from another thread while a client waits for the second one.
  std::thread signaller([object] {
    for (int i = 0; i < 2; ++i)
      StreamClassStreamNotification(SignalMultipleStreamEvents, object, &KSEVENTSETID_Connection,
                                    KSEVENT_CONNECTION_ENDOFSTREAM);
    StreamClassStreamNotification(SignalMultipleStreamEvents, object, &KSEVENTSETID_Clock, 1UL);
  });
  EXPECT_TRUE(ks::WaitForStreamEvent(*stream_, KSEVENTSETID_Connection,
                                     KSEVENT_CONNECTION_ENDOFSTREAM, 2, kWait));
  signaller.join();
  EXPECT_EQ(ks::StreamEventCount(*stream_, KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM), 2u);
  EXPECT_EQ(ks::StreamEventCount(*stream_, KSEVENTSETID_Clock, 1), 1u);
  EXPECT_EQ(ks::StreamEventCount(*stream_, KSEVENTSETID_Clock, KSEVENT_CONNECTION_ENDOFSTREAM), 0u);
}

TEST_F(Pin, TheStreamTimeComesFromTheStreamObjectsClockWhenItReturnsStreamTime) {
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PHW_STREAM_OBJECT object = OpenedObject();
  ASSERT_NE(object, nullptr);
  ULONGLONG time = 7, system = 7;
  EXPECT_EQ(ks::GetStreamTime(*stream_, &time, &system), STATUS_NOT_SUPPORTED);  // no clock
  object->HwClockObject.HwClockFunction = TickClock;
  object->HwClockObject.ClockSupportFlags = CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK;
  EXPECT_EQ(ks::GetStreamTime(*stream_, &time, &system), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(g_clockCalls, 0);
  object->HwClockObject.ClockSupportFlags = CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME;
  g_clockTicks = 90'000;  // one second
  EXPECT_EQ(ks::GetStreamTime(*stream_, &time, &system), STATUS_SUCCESS);
  EXPECT_EQ(time, 10'000'000u);
  EXPECT_EQ(system, 42u);
  EXPECT_EQ(g_clockCalls, 1);
}

}  // namespace
