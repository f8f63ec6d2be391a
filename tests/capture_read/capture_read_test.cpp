// The capture read thread's streaming: whole units into the waiting read requests, in order,
// in the wire's byte order or swapped back; the discontinuity after a failed read; requests
// too small for a unit; the unit and transfer sizes when none was negotiated; DV frames with
// their trailer check, presentation times and realignment; the counter query that gates the
// reads and its failure; the idle states and the capture indicator.
#include <cstring>

#include "driver/audio.h"
#include "tests/capture_read/capture_rig.h"

namespace capread {
namespace {

using capread::PrintTo;  // found by the cases of this file

std::vector<UCHAR> Slice(const std::vector<UCHAR>& bytes, std::size_t at, std::size_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
          bytes.begin() + static_cast<std::ptrdiff_t>(at + count)};
}

std::vector<UCHAR> Used(Read& read) {
  return Slice(read.buffer, 0, read.header().DataUsed);
}

// ---------------------------------------------------------------------------------------------
// MPEG units and byte order

struct OrderCase {
  const char* name;
  ULONG swapData;
  ULONG readLimit;  // bytes the box gives per read at most (0: as asked)
  bool swapped;
};

class MpegOrder : public CaptureRig, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(MpegOrder, WholeUnitsArriveInOrderInTheRequestsOrder) {
  const OrderCase& c = GetParam();
  ctx()->SwapData = c.swapData;
  box.LimitReads(c.readLimit);
  const std::vector<UCHAR> wire = Pattern(3 * 0x4000, 1);
  box.Push(wire);
  for (int i = 0; i < 3; ++i) Queue(0x4000, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(3));

  const auto done = drvtest::Completions();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(done[i].srb, reads[i]->srb.get());
    EXPECT_TRUE(done[i].stream);
    EXPECT_EQ(done[i].status, STATUS_SUCCESS);
    EXPECT_EQ(reads[i]->header().DataUsed, 0x4000u);
    // No discontinuity: the flags stay as they came.
    EXPECT_EQ(reads[i]->header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    const std::vector<UCHAR> unit = Slice(wire, i * 0x4000, 0x4000);
    EXPECT_EQ(Used(*reads[i]), c.swapped ? Swapped16(unit) : unit);
  }
  EXPECT_EQ(box.Taken(), wire.size());
  // Each read asks for at most one transfer unit.
  for (ULONG length : box.ReadLengths()) EXPECT_LE(length, 0x1000u);
}

INSTANTIATE_TEST_SUITE_P(
    ByteOrder, MpegOrder,
    ::testing::Values(OrderCase{"AsOnTheWire", 0, 0, false}, OrderCase{"Swapped", 1, 0, true},
                      OrderCase{"OnlyOneMeansSwapped", 2, 0, false},
                      OrderCase{"SwappedFromShortReads", 1, 1001, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRig, AfterAFailedReadTheNextUnitCarriesTheDiscontinuity) {
  const std::vector<UCHAR> wire = Pattern(4 * 0x4000, 2);
  box.Push(wire);
  // Unit 1 is reads 1-4; unit 2 fails at its third read, after 0x2000 bytes.
  box.FailRead(7);
  for (int i = 0; i < 3; ++i) Queue(0x4000, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(3));

  for (auto& r : reads) EXPECT_EQ(StatusOf(*r), STATUS_SUCCESS);
  EXPECT_EQ(Used(*reads[0]), Slice(wire, 0, 0x4000));
  EXPECT_EQ(reads[0]->header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  // The cut unit is gone; the next starts where the reads left off, flagged.
  EXPECT_EQ(Used(*reads[1]), Slice(wire, 0x6000, 0x4000));
  EXPECT_EQ(reads[1]->header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
  EXPECT_EQ(Used(*reads[2]), Slice(wire, 0xA000, 0x4000));
  EXPECT_EQ(reads[2]->header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  // The failure sent the thread back to the counters before it read on.
  EXPECT_GE(box.CounterQueries(), 2);
}

TEST_F(CaptureRig, AUnitNobodyWaitedForMarksTheNextDeliveredRequest) {
  const std::vector<UCHAR> wire = Pattern(3 * 0x4000, 9);
  box.Push(wire);
  Queue(0x4000, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  // Unit 2 (reads 5-8) finds no request; the next one comes with the first read of unit 3.
  Read& late = Prepare(0x4000, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  box.onRead = [&](int n) {
    if (n == 9) Append(late);
  };
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(2));
  EXPECT_EQ(Used(*reads[0]), Slice(wire, 0, 0x4000));
  EXPECT_EQ(reads[0]->header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  EXPECT_EQ(StatusOf(late), STATUS_SUCCESS);
  EXPECT_EQ(Used(late), Slice(wire, 0x8000, 0x4000));
  EXPECT_EQ(late.header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
}

// ---------------------------------------------------------------------------------------------
// Requests too small for the unit

struct SmallCase {
  const char* name;
  bool dv;
  ULONG extent;
  ULONG nextFlags;  // of the request after the lost unit
};

class SmallRequest : public CaptureRig, public ::testing::WithParamInterface<SmallCase> {};

TEST_P(SmallRequest, IsCancelledAndItsUnitLost) {
  const SmallCase& c = GetParam();
  std::vector<UCHAR> wire;
  std::vector<UCHAR> second;
  ULONG payload = 0x4000;
  if (c.dv) {
    ctx()->CaptureStreamType = 5;
    ctx()->TransferUnit = 0x1D800;
    payload = 120000;
    wire = DvUnit(0x1D800, payload, 1);
    second = DvUnit(0x1D800, payload, 2);
    wire.insert(wire.end(), second.begin(), second.end());
    second.resize(payload);
  } else {
    wire = Pattern(2 * 0x4000, 3);
    second = Slice(wire, 0x4000, 0x4000);
  }
  box.Push(wire);
  Read& small = Queue(c.extent);
  Read& whole = Queue(payload, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(2));
  EXPECT_EQ(StatusOf(small), STATUS_CANCELLED);
  EXPECT_EQ(small.header().DataUsed, 0u);
  EXPECT_EQ(small.buffer, std::vector<UCHAR>(c.extent, 0xEE));  // nothing written
  EXPECT_EQ(StatusOf(whole), STATUS_SUCCESS);
  EXPECT_EQ(Used(whole), second);
  EXPECT_EQ(whole.header().OptionsFlags, c.nextFlags);
}

INSTANTIATE_TEST_SUITE_P(Extents, SmallRequest,
                         ::testing::Values(SmallCase{"Mpeg", false, 0x3FFF, 4},
                                           SmallCase{"DvNtsc", true, 119999, 0x111}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Unit and transfer sizes that were never negotiated

struct SizeCase {
  const char* name;
  ULONG srbUnit;
  LONG bitRate;
  ULONG transferUnit;
  ULONG unit;   // bytes per request
  ULONG piece;  // bytes per read
};

class UnitSize : public CaptureRig, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(UnitSize, FallsBackAndNeverReadsEmptyUnits) {
  const SizeCase& c = GetParam();
  ctx()->CaptureSrbUnit = c.srbUnit;
  ctx()->Encoder.BitRate = c.bitRate;
  ctx()->TransferUnit = c.transferUnit;
  const std::vector<UCHAR> wire = Pattern(2 * c.unit, 4);
  box.Push(wire);
  Queue(0x8000);
  Queue(0x8000);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(2));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(StatusOf(*reads[i]), STATUS_SUCCESS);
    EXPECT_EQ(Used(*reads[i]), Slice(wire, i * c.unit, c.unit));
  }
  const std::vector<ULONG> lengths = box.ReadLengths();
  ASSERT_GE(lengths.size(), 2 * c.unit / c.piece);
  for (std::size_t i = 0; i < 2 * c.unit / c.piece; ++i) EXPECT_EQ(lengths[i], c.piece) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, UnitSize,
    ::testing::Values(SizeCase{"NoUnitLowRate", 0, 4999999, 0x1000, 0x4000, 0x1000},
                      SizeCase{"NoUnitHighRate", 0, 5000000, 0x1000, 0x8000, 0x1000},
                      SizeCase{"NoTransferUnit", 0x4000, 6000000, 0, 0x4000, 0x4000},
                      SizeCase{"Negotiated", 0x4000, 9000000, 0x800, 0x4000, 0x800}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRig, AUnitAboveTheBufferFailsTheWaitingReads) {
  ctx()->CaptureSrbUnit = kCaptureBufferSize + 2;
  box.Push(Pattern(0x4000, 5));
  Queue(kCaptureBufferSize + 2);
  Queue(kCaptureBufferSize + 2);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(2));
  for (auto& r : reads) EXPECT_EQ(StatusOf(*r), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(box.ReadLengths().empty());
}

// ---------------------------------------------------------------------------------------------
// DV

struct DvCase {
  const char* name;
  ULONG standard;
  ULONG swapData;
  ULONG unit;
  ULONG frame;
  LONGLONG duration;
};

class DvFrames : public CaptureRig, public ::testing::WithParamInterface<DvCase> {
 protected:
  void SetUp() override {
    CaptureRig::SetUp();
    const DvCase& c = GetParam();
    ctx()->CaptureStreamType = 5;
    ctx()->CaptureStandard = c.standard;
    ctx()->SwapData = c.swapData;
    ctx()->TransferUnit = c.unit;
  }
  // The unit as the box's bus sends it: a swapping box exchanges the frame's 16-bit words and
  // appends the trailer and padding as they are.
  std::vector<UCHAR> OnWire(const std::vector<UCHAR>& unit) {
    if (GetParam().swapData != 1) return unit;
    std::vector<UCHAR> wire = Swapped16(Slice(unit, 0, GetParam().frame));
    wire.insert(wire.end(), unit.begin() + GetParam().frame, unit.end());
    return wire;
  }
};

TEST_P(DvFrames, AreStampedFromOneFrameDurationOn) {
  const DvCase& c = GetParam();
  std::vector<std::vector<UCHAR>> units;
  for (unsigned i = 0; i < 3; ++i) {
    units.push_back(DvUnit(c.unit, c.frame, 10 + i));
    box.Push(OnWire(units.back()));
    Queue(c.frame, KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
  }
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(3));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    KSSTREAM_HEADER& h = reads[i]->header();
    EXPECT_EQ(StatusOf(*reads[i]), STATUS_SUCCESS);
    EXPECT_EQ(h.DataUsed, c.frame);
    EXPECT_EQ(Used(*reads[i]), Slice(units[i], 0, c.frame));
    EXPECT_EQ(h.PresentationTime.Time, static_cast<LONGLONG>(i + 1) * c.duration);
    EXPECT_EQ(h.PresentationTime.Numerator, 1u);
    EXPECT_EQ(h.PresentationTime.Denominator, 1u);
    EXPECT_EQ(h.Duration, c.duration);
    EXPECT_EQ(h.OptionsFlags, 0x111u);
  }
}

TEST_P(DvFrames, ABadTrailerDropsTheFrameButNotItsTime) {
  const DvCase& c = GetParam();
  // Good, bad, the magic's bytes exchanged pairwise (what an unswapped check of a swapped
  // trailer would take), good.
  const std::vector<UCHAR> first = DvUnit(c.unit, c.frame, 20);
  const std::vector<UCHAR> last = DvUnit(c.unit, c.frame, 23);
  box.Push(OnWire(first));
  box.Push(OnWire(DvUnit(c.unit, c.frame, 21, "DMDX")));
  box.Push(OnWire(DvUnit(c.unit, c.frame, 22, "MDVD")));
  box.Push(OnWire(last));
  Queue(c.frame);
  Queue(c.frame);
  Read& spare = Queue(c.frame);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(2));
  ASSERT_TRUE(WaitFor([&] { return box.Taken() == 4ull * c.unit; }));
  EXPECT_EQ(Used(*reads[0]), Slice(first, 0, c.frame));
  EXPECT_EQ(reads[0]->header().PresentationTime.Time, c.duration);
  EXPECT_EQ(Used(*reads[1]), Slice(last, 0, c.frame));
  EXPECT_EQ(reads[1]->header().PresentationTime.Time, 4 * c.duration);
  EXPECT_EQ(StatusOf(spare), STATUS_PENDING);
}

INSTANTIATE_TEST_SUITE_P(
    Standards, DvFrames,
    ::testing::Values(DvCase{"Ntsc", KS_AnalogVideo_NTSC_M, 0, 0x1D800, 120000, 333667},
                      DvCase{"NtscSwapped", KS_AnalogVideo_NTSC_M, 1, 0x1D800, 120000, 333667},
                      DvCase{"Pal", KS_AnalogVideo_PAL_B, 0, 0x23800, 144000, 400000},
                      DvCase{"PalSwapped", KS_AnalogVideo_PAL_B, 1, 0x23800, 144000, 400000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRig, AfterACutDvUnitTheNextFrameStartsOnItsUnitAgain) {
  ctx()->CaptureStreamType = 5;
  ctx()->TransferUnit = 0x1D800;
  std::vector<std::vector<UCHAR>> units;
  for (unsigned i = 0; i < 4; ++i) {
    units.push_back(DvUnit(0x1D800, 120000, 30 + i));
    box.Push(units.back());
  }
  // Reads of 50000 at most: unit 1 is reads 1-3; unit 2 breaks off at read 5, after 50000.
  box.LimitReads(50000);
  box.FailRead(5);
  for (int i = 0; i < 3; ++i) Queue(120000);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitFor([&] { return box.Taken() == 4ull * 0x1D800; }));
  ASSERT_TRUE(WaitCompleted(3));
  EXPECT_EQ(Used(*reads[0]), Slice(units[0], 0, 120000));
  EXPECT_EQ(reads[0]->header().PresentationTime.Time, 333667);
  EXPECT_EQ(Used(*reads[1]), Slice(units[2], 0, 120000));
  EXPECT_EQ(reads[1]->header().PresentationTime.Time, 3 * 333667);
  EXPECT_EQ(Used(*reads[2]), Slice(units[3], 0, 120000));
  EXPECT_EQ(reads[2]->header().PresentationTime.Time, 4 * 333667);
}

TEST(DvStamp, TimeIsComputedInSixtyFourBits) {
  drvtest::TestAdapter adapter;
  adapter->CaptureStandard = KS_AnalogVideo_NTSC_M;
  adapter->DvFrameNumber = 20000;  // 20000 x 333667 passes 32 bits
  drvtest::TestSrb srb(adapter.ctx, SRB_READ_DATA);
  srb.header.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
  StampDvFrame(srb.get());
  EXPECT_EQ(srb.header.PresentationTime.Time, 6673340000LL);
  EXPECT_EQ(srb.header.OptionsFlags, 0x111u);
  adapter->CaptureStandard = KS_AnalogVideo_PAL_B;
  adapter->DvFrameNumber = 0xFFFFFFFF;
  StampDvFrame(srb.get());
  EXPECT_EQ(srb.header.PresentationTime.Time, 0xFFFFFFFFLL * 400000);
  EXPECT_EQ(srb.header.Duration, 400000);
}

// ---------------------------------------------------------------------------------------------
// The counter query in front of the reads

TEST_F(CaptureRig, NoReadBeforeTheBoxHasProducedData) {
  Read& read = Queue(0x4000);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitFor([&] { return box.CounterQueries() >= 3; }));
  EXPECT_TRUE(box.ReadLengths().empty());
  EXPECT_EQ(StatusOf(read), STATUS_PENDING);

  const std::vector<UCHAR> wire = Pattern(0x4000, 6);
  box.Push(wire);
  ASSERT_TRUE(WaitCompleted(1));
  EXPECT_EQ(StatusOf(read), STATUS_SUCCESS);
  EXPECT_EQ(Used(read), wire);
}

TEST_F(CaptureRig, AFailedCounterQueryFailsTheWaitingReadsAndTheCaptureGoesOn) {
  box.FailCounters(true);
  box.Push(Pattern(0x4000, 7));
  for (int i = 0; i < 3; ++i) Queue(0x4000);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(3));
  for (auto& r : reads) EXPECT_EQ(StatusOf(*r), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(box.ReadLengths().empty());
  EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 1);

  box.FailCounters(false);
  // The next query answers and the unit the box holds is read; with no read waiting it is
  // dropped. Only then is a read queued (a query still failing would fail it too), and it gets
  // the unit after.
  ASSERT_TRUE(WaitFor([&] { return !box.ReadLengths().empty(); }));
  Read& next = Queue(0x4000);
  box.Push(Pattern(0x4000, 8));
  ASSERT_TRUE(WaitCompleted(4));
  EXPECT_EQ(StatusOf(next), STATUS_SUCCESS);
}

struct BacklogCase {
  const char* name;
  std::vector<ULONG> words;
  ULONGLONG bytesRead;
  ULONG backlog;
  BOOLEAN stillCapturing;
};

class Backlog : public CaptureRig, public ::testing::WithParamInterface<BacklogCase> {};

TEST_P(Backlog, IsBothCountsLessWhatWasRead) {
  const BacklogCase& c = GetParam();
  rig.box->results = [&](const CommandBlock&) { return c.words; };
  ctx()->BytesRead = c.bytesRead;
  ULONG backlog = 7;
  BOOLEAN still = 2;
  ASSERT_EQ(QueryCaptureBacklog(ctx(), &backlog, &still), STATUS_SUCCESS);
  EXPECT_EQ(backlog, c.backlog);
  EXPECT_EQ(still, c.stillCapturing);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, Backlog,
    ::testing::Values(
        BacklogCase{"Capturing", {1000, 0, 24, 0, 0, 1}, 500, 524, TRUE},
        BacklogCase{"Stopped", {1000, 0, 0, 0, 1, 1}, 1000, 0, FALSE},
        BacklogCase{"CarryIntoTheHighWords", {0xFFFFFFF0, 0, 0x20, 0, 0, 1}, 0x100000000ULL, 0x10,
                    TRUE},
        BacklogCase{"HighWordsCount", {0, 1, 0, 1, 0, 1}, 0x1FFFFFFF0ULL, 0x10, TRUE},
        BacklogCase{"ReadMoreThanProduced", {100, 0, 0, 0, 0, 1}, 200, 0, TRUE},
        BacklogCase{"AboveFourGigabytesSaturates", {0, 1, 0, 0, 0, 1}, 0, 0xFFFFFFFF, TRUE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRig, AFailedBacklogQueryLeavesTheOutputs) {
  box.FailCounters(true);
  ULONG backlog = 7;
  BOOLEAN still = 2;
  EXPECT_EQ(QueryCaptureBacklog(ctx(), &backlog, &still), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(backlog, 7u);
  EXPECT_EQ(still, 2);
}

// ---------------------------------------------------------------------------------------------
// Idle states and the indicator

TEST_F(CaptureRig, IdleWhileTranscodingOrStoppedWithTheIndicatorOnlyWhileCapturing) {
  box.Push(Pattern(0x4000, 8));
  Read& read = Queue(0x4000);
  WriteFlag(&ctx()->Transcoding, 1);
  StartThread();
  RunCapture();
  plat::clock::Sleep(200 * plat::clock::kUnitsPerMs);  // many idle turns
  EXPECT_TRUE(box.ReadLengths().empty());
  EXPECT_EQ(Sent(CMD_STREAM_COUNTERS), 0u);
  EXPECT_TRUE(IndicatorValues().empty());

  WriteFlag(&ctx()->Transcoding, 0);
  KeSetEvent(&ctx()->CaptureWakeEvent, IO_NO_INCREMENT, FALSE);  // as a conversion's end does
  ASSERT_TRUE(WaitCompleted(1));
  EXPECT_EQ(StatusOf(read), STATUS_SUCCESS);
  WriteFlag(&ctx()->CaptureRunning, 0);
  ASSERT_TRUE(WaitFor([&] { return IndicatorValues().size() == 2; }));
  plat::clock::Sleep(100 * plat::clock::kUnitsPerMs);
  // Sent on each change only.
  EXPECT_EQ(IndicatorValues(), (std::vector<ULONG>{1, 0}));
}

}  // namespace
}  // namespace capread
