// The capture read thread on an adapter over the chip tests' scripted box, with a scripted
// data-in pipe behind it: a byte stream the box has produced, read in order, with failed and
// short reads on request; the stream counters answer from the same stream, and the box
// reports its capture stopped as the test says. Read requests wait in the capture streams'
// data queues as the capture streams queue them.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <vector>

#include "driver/capture_thread.h"
#include "platform/base/clock.h"
#include "tests/chips/chip_box.h"

namespace capread {

// At the rig's scale of 100, 30 s of real time: a loaded machine may hold a thread up for long.
constexpr LONGLONG kLongWait = 3000 * plat::clock::kUnitsPerSecond;

// The box's side of the data-in pipe and of CMD_STREAM_COUNTERS.
class DataIn {
 public:
  void Push(const std::vector<UCHAR>& bytes);
  // The nth data-in read from now (1 = the next) fails, moving nothing.
  void FailRead(int nth);
  // Every read returns at most `bytes` (0: no limit).
  void LimitReads(ULONG bytes);
  // Counter queries after CMD_CAPTURE_STOP that still report capturing (-1: the box never
  // reports stopped).
  void StopAfterQueries(int queries);
  // While set, every counter query fails.
  void FailCounters(bool fail);
  // After this many counter queries past CMD_CAPTURE_STOP the box is gone: every transfer
  // fails (-1: never).
  void DieAfterQueries(int queries);
  bool Dead();
  // Runs under the source's lock at each data-in read (n from 1).
  std::function<void(int n)> onRead;
  // Runs under the source's lock at each counter query after the stop (n from 1).
  std::function<void(int n, std::vector<UCHAR>& stream)> onQueryAfterStop;

  std::vector<ULONG> ReadLengths();
  std::uint64_t Produced();
  std::uint64_t Taken();
  int CounterQueries();
  int QueriesAfterStop();
  bool StopSeen();

  drvtest::BulkAction Read(UCHAR* data, ULONG length);
  std::vector<ULONG> Counters();
  bool CountersFail();
  void SawStop();

 private:
  std::mutex lock_;
  std::vector<UCHAR> stream_;
  std::size_t position_ = 0;
  int reads_ = 0;
  std::set<int> failAt_;
  ULONG limit_ = 0;
  std::vector<ULONG> lengths_;
  bool stopSeen_ = false;
  int stopAfter_ = 0;
  int queries_ = 0;
  int queriesAfterStop_ = 0;
  bool failCounters_ = false;
  int dieAfter_ = -1;
  bool dead_ = false;
};

// A read request of one stream header with a buffer of `extent` bytes.
struct Read {
  Read(AdapterContext* ctx, PHW_STREAM_OBJECT stream, ULONG extent, ULONG options);
  std::vector<UCHAR> buffer;
  drvtest::TestSrb srb;
  KSSTREAM_HEADER& header() { return srb.header; }
};

class CaptureRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  AdapterContext* ctx() { return rig.ctx(); }
  // The capture read thread, as InitializationComplete creates it.
  void StartThread();
  // ThreadsRun := 0 and the join of UninitializeDevice; its status.
  NTSTATUS StopThread();
  // Queues a read on the capture stream's data queue (3 for DV, else 0).
  Read& Queue(ULONG extent, ULONG options = 0);
  // A read that the test queues later with Append.
  Read& Prepare(ULONG extent, ULONG options = 0);
  void Append(Read& read);
  // CaptureRunning := 1 with the counters of a fresh capture.
  void RunCapture();
  // Waits until `count` reads have completed; false when they did not within kLongWait.
  bool WaitCompleted(std::size_t count);
  bool WaitFor(const std::function<bool()>& condition, LONGLONG units = kLongWait);
  NTSTATUS StatusOf(Read& read);
  // CMD_SET_PARAMETER values for the capture indicator, in order.
  std::vector<ULONG> IndicatorValues();
  size_t Sent(ULONG code);

  // The box fails CMD_CAPTURE_STOP.
  std::atomic<bool> refuseStop{false};

  chiptest::ChipRig rig;
  DataIn box;
  drvtest::TestStream mpegStream{rig.ctx(), StreamMpegCapture};
  drvtest::TestStream dvStream{rig.ctx(), StreamDvCapture};
  std::vector<std::unique_ptr<Read>> reads;
  bool threadRunning_ = false;
};

// Parameterised cases print as their names.
template <class Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// `count` bytes of a pattern that differs in every byte of a unit and from unit to unit.
std::vector<UCHAR> Pattern(std::size_t count, unsigned seed);
// The bytes of every 16-bit word exchanged.
std::vector<UCHAR> Swapped16(std::vector<UCHAR> bytes);
// A DV unit of `unitSize` bytes: a frame of `frameSize` pattern bytes, then the trailer
// (D, M, D, V in stream order, or `magic` instead) and zero padding.
std::vector<UCHAR> DvUnit(ULONG unitSize, ULONG frameSize, unsigned seed,
                          const char* magic = "DMDV");

}  // namespace capread
