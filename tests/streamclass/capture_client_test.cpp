// The capture test client over the test minidriver: a producer thread answers the reads the
// way a capture stream does, and the file must hold exactly what it produced, in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "tests/streamclass/rig.h"
#include "tests/support/capture_client.h"

namespace {

using fake::S;
using plat::clock::kUnitsPerMs;
using plat::clock::kUnitsPerSecond;
namespace ks = plat::ks;
using Bytes = std::vector<unsigned char>;

constexpr LONGLONG kWait = 10 * kUnitsPerSecond;
constexpr ULONG kOutstanding = 3;

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.Bring();
    path_ = ::testing::TempDir() + "capclient_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(getpid()) + ".bin";
    std::remove(path_.c_str());
  }
  void TearDown() override {
    StopProducer();
    client_.reset();
    if (!unplugged_) r_.Unplug();
    std::remove(path_.c_str());
  }
  capclient::Options Capture() {
    capclient::Options o;
    o.Category = fake::kPinCategory;
    o.Outstanding = kOutstanding;
    o.Path = path_;
    return o;
  }
  NTSTATUS Open(const capclient::Options& o) {
    client_ = std::make_unique<capclient::CaptureClient>();
    return client_->Open(ks::StartedAdapters().at(0).Id, o);
  }
  // Answers up to `reads` reads in the order they came, read i with (i * 811) % 4000 + 1 bytes
  // (some reads of the frame's full size), time i * 1000 and duration 1000.
  void StartProducer(ULONG reads) {
    producer_ = std::thread([this, reads] {
      for (ULONG i = 0; i < reads && !stop_;) {
        if (!fake::WaitFor(20 * kUnitsPerMs, [] { return S().HeldCount > 0; })) continue;
        auto held = fake::HeldOf(SRB_READ_DATA);
        if (held.empty()) continue;
        const ULONG size = i % 7 == 3 ? fake::kFramingSize : (i * 811) % 4000 + 1;
        Bytes chunk(size);
        for (ULONG k = 0; k < size; ++k) chunk[k] = static_cast<unsigned char>(next_++ * 31 + 7);
        if (!fake::CompleteRead(held[0], chunk.data(), size, KSSTREAM_HEADER_OPTIONSF_TIMEVALID,
                                LONGLONG{i} * 1000, 1000)) {
          next_ -= size;
          continue;
        }
        produced_.insert(produced_.end(), chunk.begin(), chunk.end());
        sizes_.push_back(size);
        ++i;
        answered_ = i;
      }
    });
  }
  void StopProducer() {
    stop_ = true;
    if (producer_.joinable()) producer_.join();
  }
  // Opens the capture pin, runs, and waits until the producer has answered `reads` reads.
  void CaptureReads(ULONG reads) {
    ASSERT_EQ(Open(Capture()), STATUS_SUCCESS);
    ASSERT_EQ(client_->Start(), STATUS_SUCCESS);
    StartProducer(reads);
    ASSERT_TRUE(client_->WaitForRecords(reads, kWait));
    StopProducer();
  }
  Bytes File() {
    std::ifstream f(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  rig::Rig r_;
  std::unique_ptr<capclient::CaptureClient> client_;
  std::string path_;
  std::thread producer_;
  std::atomic<bool> stop_{false};
  std::atomic<ULONG> answered_{0};
  ULONG next_ = 0;
  Bytes produced_;
  std::vector<ULONG> sizes_;
  bool unplugged_ = false;
};

TEST_F(Client, FindsThePinNegotiatesAndKeepsItsReadsOut) {
  ASSERT_EQ(Open(Capture()), STATUS_SUCCESS);
  EXPECT_EQ(client_->Pin(), 0u);
  // The first range that intersects: the wildcard one, by a size query and then the format.
  ASSERT_EQ(client_->Format().size(), sizeof(KSDATAFORMAT));
  EXPECT_EQ(0, std::memcmp(client_->Format().data(), &fake::kWildRange, sizeof(KSDATAFORMAT)));
  ASSERT_GE(S().Intersections.size(), 2u);
  EXPECT_EQ(S().Intersections[0].second, sizeof(ULONG));
  EXPECT_EQ(S().Intersections[1].second, sizeof(KSDATAFORMAT));
  EXPECT_EQ(client_->FrameSize(), fake::kFramingSize);
  EXPECT_EQ(client_->Framing().Frames, fake::kFramingFrames);

  ASSERT_EQ(client_->Start(), STATUS_SUCCESS);
  EXPECT_EQ(S().StreamState, KSSTATE_RUN);
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == static_cast<int>(kOutstanding); }));
  for (auto* srb : fake::HeldOf(SRB_READ_DATA))
    EXPECT_EQ(srb->CommandData.DataBufferArray->FrameExtent, fake::kFramingSize);
  EXPECT_EQ(client_->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(S().StreamState, KSSTATE_STOP);
}

TEST_F(Client, ThePinIsFoundByDataFlowCategoryAndName) {
  struct Case {
    const char* What;
    KSPIN_DATAFLOW Flow;
    GUID Category;
    std::u16string Name;
    NTSTATUS Status;
    ULONG Pin;
  } cases[] = {
      {"the first output", KSPIN_DATAFLOW_OUT, GUID_NULL, u"", STATUS_SUCCESS, 0},
      {"the first input", KSPIN_DATAFLOW_IN, GUID_NULL, u"", STATUS_SUCCESS, 1},
      {"by name", KSPIN_DATAFLOW_OUT, GUID_NULL, plat::FormatGuidW(fake::kPinName), STATUS_SUCCESS, 0},
      {"no input of that category", KSPIN_DATAFLOW_IN, fake::kPinCategory, u"", STATUS_NOT_FOUND, 0},
      {"no output of that name", KSPIN_DATAFLOW_OUT, GUID_NULL, u"Other", STATUS_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    capclient::Options o = Capture();
    o.DataFlow = c.Flow;
    o.Category = c.Category;
    o.Name = c.Name;
    o.FrameSize = 64;  // pin 1 has no framing
    EXPECT_EQ(Open(o), c.Status);
    if (NT_SUCCESS(c.Status)) {
      EXPECT_EQ(client_->Pin(), c.Pin);
    }
    client_.reset();
  }
  // A range list with nothing that intersects opens nothing.
  capclient::Options o = Capture();
  o.SubFormat = MakeGuid("8495A6B7-C2D3-44F5-0617-38495A6B7C8D");
  EXPECT_EQ(Open(o), STATUS_NO_MATCH);
  auto commands = fake::Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), SRB_OPEN_STREAM), 3);
}

TEST_F(Client, TheFileHoldsEveryByteInOrderAndEachReadIsRecorded) {
  constexpr ULONG kReads = 40;
  ASSERT_NO_FATAL_FAILURE(CaptureReads(kReads));
  // The client keeps its reads out: the minidriver holds them again.
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == static_cast<int>(kOutstanding); }));
  EXPECT_EQ(client_->Stop(), STATUS_SUCCESS);

  EXPECT_EQ(File(), produced_);
  EXPECT_EQ(client_->Bytes(), produced_.size());
  EXPECT_FALSE(client_->FileFailed());
  auto records = client_->Records();
  ASSERT_EQ(records.size(), kReads + kOutstanding);  // the last ones came back at the stop
  for (ULONG i = 0; i < kReads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].Status, STATUS_SUCCESS);
    EXPECT_EQ(records[i].DataUsed, sizes_[i]);
    EXPECT_EQ(records[i].OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    EXPECT_EQ(records[i].PresentationTime, LONGLONG{i} * 1000);
    EXPECT_EQ(records[i].Duration, 1000);
  }
  for (ULONG i = kReads; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Status, STATUS_CANCELLED);
    EXPECT_EQ(records[i].DataUsed, 0u);
  }
}

TEST_F(Client, ReadsThatStayOutAfterTheStopAreCancelledAndWhatCameIsKept) {
  // A minidriver that keeps its reads at the stop: the client cancels them itself.
  S().KeepReadsOnStop = true;
  ASSERT_NO_FATAL_FAILURE(CaptureReads(5));
  ASSERT_TRUE(fake::WaitFor(kWait, [] { return S().HeldCount == static_cast<int>(kOutstanding); }));
  plat::test::clock::SetScale(100);  // the client waits 10 s of clock time before it cancels
  EXPECT_EQ(client_->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(S().Cancelled.size(), kOutstanding);
  EXPECT_EQ(File(), produced_);
  auto records = client_->Records();
  ASSERT_EQ(records.size(), 5 + kOutstanding);
  for (ULONG i = 5; i < records.size(); ++i) EXPECT_EQ(records[i].Status, STATUS_CANCELLED);
}

TEST_F(Client, WhenTheDeviceGoesAwayTheClientEndsAndKeepsTheFile) {
  constexpr ULONG kReads = 12;
  ASSERT_NO_FATAL_FAILURE(CaptureReads(kReads));
  r_.Unplug();  // the port cancels the reads the minidriver holds
  unplugged_ = true;
  ASSERT_TRUE(client_->WaitForRecords(kReads + kOutstanding, kWait));
  for (int i = 0; i < 100 && !client_->Ended(); ++i) plat::clock::Sleep(10 * kUnitsPerMs);
  EXPECT_TRUE(client_->Ended());
  EXPECT_EQ(client_->EndStatus(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(client_->Stop(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(File(), produced_);
  auto records = client_->Records();
  ASSERT_GE(records.size(), kReads + kOutstanding);
  // Reads the port held are cancelled; one the client resubmitted as the device went is refused.
  for (ULONG i = kReads; i < kReads + kOutstanding; ++i) {
    EXPECT_TRUE(records[i].Status == STATUS_CANCELLED ||
                records[i].Status == STATUS_DEVICE_NOT_CONNECTED)
        << i << ": " << std::hex << records[i].Status;
  }
}

}  // namespace
