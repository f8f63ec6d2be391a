// Raw AV/C frames (the transport set's and the private set's), the private 1394 set, and the
// notify thread that completes a track search the camera answered INTERIM.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/base/clock.h"

#include "tests/camcorder/camcorder_rig.h"

namespace {

using camtest::AvcSent;
using camtest::Call;
using camtest::CamRig;
using camtest::Stable;

std::vector<UCHAR> Echo(UCHAR code, const AvcSent& s) {
  std::vector<UCHAR> f(3 + s.operands.size());
  f[0] = code;
  f[1] = static_cast<UCHAR>(s.subunit == 1 ? 0xFF : 0x20);
  f[2] = static_cast<UCHAR>(s.opcode);
  std::copy(s.operands.begin(), s.operands.end(), f.begin() + 3);
  return f;
}

// Reads the stored response through the transport set.
std::shared_ptr<Call> ReadRaw(CamRig& r) { return r.GetExt(PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD); }

std::vector<UCHAR> Payload(const Call& c) {
  const auto& raw = reinterpret_cast<const KSPROPERTY_EXTXPORT_S*>(c.data.data())->u.RawAVC;
  return {raw.Payload, raw.Payload + raw.PayloadSize};
}

// --------------------------------------------------------------------------------------------
// Raw frames of the transport set

TEST(RawAvc, SizesFromThreeToNinetyNineAreSentWholeAndTheAnswerReadsOnce) {
  CamRig r;
  r.camera = [](const AvcSent& s) {
    std::vector<UCHAR> f = Echo(0x0C, s);
    f.resize(std::min<size_t>(f.size(), 96));
    return f;
  };
  std::vector<UCHAR> payload{0x01, 0x20, 0xD0};
  for (int i = 0; i < 96; ++i) payload.push_back(static_cast<UCHAR>(i + 1));
  auto big = r.RawAvc(payload);
  ASSERT_EQ(big->status(), STATUS_SUCCESS);
  const AvcSent sent = r.Avc().back();
  EXPECT_EQ(sent.subunit, 2u);
  EXPECT_EQ(sent.ctype, 1u);
  EXPECT_EQ(sent.opcode, 0xD0u);
  EXPECT_EQ(sent.operands, std::vector<UCHAR>(payload.begin() + 3, payload.end()));

  auto read = ReadRaw(r);
  ASSERT_EQ(read->status(), STATUS_SUCCESS);
  EXPECT_EQ(read->returned(), 96u + 28);
  std::vector<UCHAR> expected{0x0C, 0x20, 0xD0};
  expected.insert(expected.end(), payload.begin() + 3, payload.begin() + 96);
  EXPECT_EQ(Payload(*read), expected);
  EXPECT_EQ(ReadRaw(r)->status(), STATUS_UNSUCCESSFUL);  // read once

  // The unit: subunit address 0xFF.
  auto unit = r.RawAvc({0x01, 0xFF, 0xB2, 0x7F});
  ASSERT_EQ(unit->status(), STATUS_SUCCESS);
  EXPECT_EQ(r.Avc().back().subunit, 1u);
}

TEST(RawAvc, TooLongOrTooShortIsRefusedUnsent) {
  struct Case {
    std::vector<UCHAR> payload;
    ULONG declared;
    NTSTATUS status;
  };
  std::vector<UCHAR> hundred(100, 0x01);
  hundred[0] = 0x00;
  const Case cases[] = {
      {hundred, 100, STATUS_UNSUCCESSFUL},
      {{0x00, 0x20}, 2, STATUS_UNSUCCESSFUL},
      {{}, 0, STATUS_UNSUCCESSFUL},
      {{0x00, 0x20, 0xC3, 0x75}, 600, STATUS_UNSUCCESSFUL},  // past the record
  };
  CamRig r;
  for (const Case& c : cases) {
    EXPECT_EQ(r.RawAvc(c.payload, c.declared)->status(), c.status) << c.declared;
  }
  EXPECT_TRUE(r.Avc().empty());
}

TEST(RawAvc, AnOversizedAnswerLengthIsRefusedAndNotUnpacked) {
  CamRig r;
  // The box claims a frame longer than its block can hold.
  r.box().editReply = [](const CommandBlock&, CommandBlock& reply) {
    for (ULONG& w : reply.Args) w = 0x0C200000;
    reply.ArgCount = 400;
  };
  auto call = r.RawAvc({0x01, 0x20, 0xD0, 0x7F});
  EXPECT_EQ(call->status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ReadRaw(r)->status(), STATUS_UNSUCCESSFUL);  // nothing stored for it
  r.box().editReply = [](const CommandBlock&, CommandBlock& reply) { reply.ArgCount = 97; };
  EXPECT_EQ(r.GetExt(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE)->status(), STATUS_UNSUCCESSFUL);
}

// --------------------------------------------------------------------------------------------
// Private set

TEST(Private1394, GetsLayTheQueryWordsOutAsListed) {
  CamRig r;
  const std::vector<ULONG> words{0x10001, 0x20002, 0xFFFE8003, 0x40004, 0x50005, 0x60006, 0x70007,
                                 0x80008, 0x90009};
  r.query = [&](ULONG) { return words; };
  struct Case {
    ULONG id, subId, returned;
    std::vector<UCHAR> expected;  // bytes from offset 24
  };
  const Case cases[] = {
      {1, 15, 32, {0x01, 0x00}},
      {2, 12, 32, {0x01, 0x00, 0x02, 0x00}},
      {3, 13, 32, {0x01, 0x00, 0x02, 0x00, 0x03, 0x80, 0xFF, 0xFF}},  // sign-extended
      {4, 14, 40, {1, 0, 2, 0, 3, 0x80, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0}},
      {5, 16, 32, {0x01, 0x00}},
      {7, 17, 32, {0x01, 0x00, 0x01, 0x00}},
      {8, 18, 32, {1, 0, 2, 0, 3, 0x80, 4, 0}},
      {9, 19, 32, {0x01, 0x00}},  // the whole record, not 4 bytes
  };
  for (const Case& c : cases) {
    r.box().Clear();
    auto call = r.Send(true, PROPSETID_AvBox1394, c.id, c.returned);
    SCOPED_TRACE(c.id);
    ASSERT_EQ(call->status(), STATUS_SUCCESS);
    EXPECT_EQ(call->returned(), c.returned);
    EXPECT_EQ(std::vector<UCHAR>(call->data.begin() + 24, call->data.begin() + 24 + c.expected.size()), c.expected);
    EXPECT_EQ(r.SubIds(), std::vector<ULONG>{c.subId});
  }
  // Ids without a Get keep the preset status and send nothing.
  r.box().Clear();
  EXPECT_EQ(r.Send(true, PROPSETID_AvBox1394, 6, 32)->status(), STATUS_SUCCESS);
  EXPECT_TRUE(r.box().Commands().empty());
  r.fail = [](const CommandBlock&) { return true; };
  EXPECT_EQ(r.Send(true, PROPSETID_AvBox1394, 2, 32)->status(), STATUS_UNSUCCESSFUL);
}

TEST(Private1394, IdentityTextsAreCutAtThirtyOneBytes) {
  CamRig r;
  r.query = [](ULONG) {
    std::vector<ULONG> w(22, 0);
    w[0] = 1, w[1] = 2, w[2] = 3;
    w[3] = 40;  // longer than the field: 31 characters and a NUL
    for (int i = 0; i < 8; ++i) w[4 + i] = 0x41424344 + 0x04040404 * i;  // "ABCD", "EFGH", ...
    w[13] = 2;
    w[14] = 0x78797A00;
    return w;
  };
  auto call = r.Send(true, PROPSETID_AvBox1394, KSPROPERTY_AVBOX1394_IDENTITY, 112);
  ASSERT_EQ(call->status(), STATUS_SUCCESS);
  EXPECT_EQ(call->returned(), 112u);
  EXPECT_EQ(proptest::GetU32(call->data, 24), 1u);
  EXPECT_EQ(proptest::GetU32(call->data, 32), 3u);
  const char* text1 = reinterpret_cast<const char*>(call->data.data() + 36);
  EXPECT_EQ(std::string(text1), "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");
  EXPECT_EQ(proptest::GetU32(call->data, 68), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(call->data.data() + 72)), "xy");
}

TEST(Private1394, StoredAnswerNeedsRoomForItsLengthAndWaitsForALargerBuffer) {
  CamRig r;
  r.camera = [](const AvcSent& s) { return Echo(0x0C, s); };
  std::vector<UCHAR> operands(37, 0x5A);  // a 40-byte answer: more than a 56-byte record holds
  auto set = r.Send(false, PROPSETID_AvBox1394, KSPROPERTY_AVBOX1394_RAWAVC, 64 + 40, [&](Call& c) {
    const SHORT head[4] = {2, 1, 0xD0, 37};
    std::memcpy(c.data.data() + 24, head, sizeof(head));
    std::memcpy(c.data.data() + 32, operands.data(), operands.size());
  });
  ASSERT_EQ(set->status(), STATUS_SUCCESS);
  // A buffer of the table's 56 bytes: refused, and nothing written past it.
  auto small = r.Send(true, PROPSETID_AvBox1394, KSPROPERTY_AVBOX1394_AVCRESPONSE, 56);
  EXPECT_EQ(small->status(), STATUS_INVALID_PARAMETER);
  auto large = r.Send(true, PROPSETID_AvBox1394, KSPROPERTY_AVBOX1394_AVCRESPONSE, 128);
  ASSERT_EQ(large->status(), STATUS_SUCCESS);
  EXPECT_EQ(large->returned(), 26u + 40);
  USHORT length = 0;
  std::memcpy(&length, large->data.data() + 24, 2);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(large->data[26], 0x0C);
  EXPECT_EQ(large->data[28], 0xD0);
  EXPECT_EQ(large->data[26 + 39], 0x5A);
  EXPECT_EQ(r.Send(true, PROPSETID_AvBox1394, KSPROPERTY_AVBOX1394_AVCRESPONSE, 128)->status(),
            STATUS_SUCCESS);  // empty now: length 0
}

TEST(Private1394, SetsPassOnlyListedSubIdsAndWholeFrames) {
  CamRig r;
  auto put = [](ULONG v, SHORT value) {
    return [=](Call& c) {
      std::memcpy(c.data.data() + 24, &v, 4);
      std::memcpy(c.data.data() + 28, &value, 2);
    };
  };
  // Every sub-id goes through: their meanings are the box's.
  const std::vector<ULONG> subIds = {1, 2, 9, 10, 11, 12, 19, 20, 21, 22, 0, 3, 23, 0xFFFFFFFF};
  for (ULONG subId : subIds) {
    EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 0, 32, put(subId, 0))->status(), STATUS_SUCCESS);
  }
  EXPECT_EQ(r.SubIds(), subIds);
  // Two arguments: the sub-id and the sign-extended i16.
  r.box().Clear();
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 6, 32, put(13, -2))->status(), STATUS_SUCCESS);
  const CommandBlock b = r.box().Commands().at(0);
  EXPECT_EQ(b.ArgCount, 2u);
  EXPECT_EQ(b.Args[1], 0xFFFFFFFEu);

  // The raw frame must lie inside the data buffer; its subunit and type go as given, its opcode
  // must fit the frame's byte.
  r.box().Clear();
  auto raw = [](SHORT subunit, SHORT ctype, SHORT count) {
    return [=](Call& c) {
      const SHORT head[4] = {subunit, ctype, 0xC3, count};
      std::memcpy(c.data.data() + 24, head, sizeof(head));
    };
  };
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 10, 64, raw(2, 0, 96))->status(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 10, 64, raw(2, 0, 97))->status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 10, 64, raw(2, 0, -1))->status(), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(r.box().Commands().empty());
  auto wide = [](Call& c) {
    const SHORT head[4] = {2, 0, 0x152, 1};
    std::memcpy(c.data.data() + 24, head, sizeof(head));
  };
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 10, 64, wide)->status(), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(r.box().Commands().empty());
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 10, 64, raw(3, 9, 1))->status(), STATUS_SUCCESS);
  EXPECT_EQ(r.Avc().back().subunit, 3u);
  EXPECT_EQ(r.Avc().back().ctype, 9u);
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 10, 128, raw(2, 0, 96))->status(), STATUS_SUCCESS);
  EXPECT_EQ(r.Avc().back().operands.size(), 96u);
  EXPECT_EQ(r.Send(false, PROPSETID_AvBox1394, 13, 64)->status(), STATUS_UNSUCCESSFUL);
}

// --------------------------------------------------------------------------------------------
// Pending track search and the notify thread

// A camera whose track search runs for `searching` polls, answering the search-mode status
// with the same interim frame, then settles.
struct SearchCamera {
  int searching = 6;
  bool searchMode = true;
  std::atomic<int> polls{0};
  std::vector<UCHAR> operator()(const AvcSent& s) {
    if (s.ctype == 0 && s.opcode == 0x52) return Echo(0x0F, s);
    const bool settled = polls++ >= searching && searching >= 0;
    if (s.opcode == 0x50) {
      if (!searchMode) return Echo(0x08, s);
      return settled ? Stable({0x20, 0x50, 0x70, 0xFF, 0xFF, 0xFF, 0xFF}) : std::vector<UCHAR>{0x0F, 0x20, 0x52, 0x20, 0x10, 0, 0, 0xFF};
    }
    if (s.opcode == 0xD0) return Stable({0x20, 0xC4, static_cast<UCHAR>(settled ? 0x60 : 0x75)});
    return Echo(0x08, s);
  }
};

const std::vector<UCHAR> kTrackSearch{0x00, 0x20, 0x52, 0x20, 0x10, 0x00, 0x00, 0xFF};

TEST(PendingSearch, CompletesWhenTheSearchModeAnswerSettlesAndItsAnswerReadsOnce) {
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  cam->searching = 2;  // settles before any transport check
  r.camera = [cam](const AvcSent& s) { return (*cam)(s); };
  r.StartNotify();
  auto call = r.RawAvc(kTrackSearch);
  EXPECT_FALSE(r.Completed(*call));  // pending
  // Busy while it waits, for both raw paths.
  EXPECT_EQ(r.RawAvc({0x01, 0x20, 0xD0, 0x7F})->status(), STATUS_DEVICE_BUSY);
  auto privateRaw = r.Send(false, PROPSETID_AvBox1394, 10, 64, [](Call& c) {
    const SHORT head[4] = {2, 1, 0xD0, 1};
    std::memcpy(c.data.data() + 24, head, sizeof(head));
  });
  EXPECT_EQ(privateRaw->status(), STATUS_DEVICE_BUSY);
  ASSERT_TRUE(r.WaitCompleted(*call));
  EXPECT_EQ(call->status(), STATUS_SUCCESS);
  EXPECT_EQ(r.ctx()->PendingAvcRequest, nullptr);
  // The final response is the last poll's: the settled search-mode answer.
  auto read = ReadRaw(r);
  ASSERT_EQ(read->status(), STATUS_SUCCESS);
  EXPECT_EQ(Payload(*read), (std::vector<UCHAR>{0x0C, 0x20, 0x50, 0x70, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ReadRaw(r)->status(), STATUS_UNSUCCESSFUL);
  // Polls only; the camera saw no further control frame.
  int controls = 0;
  for (const AvcSent& s : r.Avc()) controls += s.ctype == 0;
  EXPECT_EQ(controls, 1);
  // Free again at once.
  EXPECT_EQ(r.RawAvc({0x01, 0x20, 0xD0, 0x7F})->status(), STATUS_SUCCESS);
}

TEST(PendingSearch, WithoutSearchModeTheTransportStateEndsIt) {
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  cam->searchMode = false;
  r.camera = [cam](const AvcSent& s) { return (*cam)(s); };
  r.StartNotify();
  auto call = r.RawAvc(kTrackSearch);
  ASSERT_FALSE(r.Completed(*call));  // pending
  ASSERT_TRUE(r.WaitCompleted(*call));
  EXPECT_EQ(call->status(), STATUS_SUCCESS);
  const auto sent = r.Avc();
  // One search-mode poll (NOT IMPLEMENTED), then transport-state polls only.
  int searchPolls = 0, statePolls = 0;
  for (const AvcSent& s : sent) {
    searchPolls += s.opcode == 0x50;
    statePolls += s.opcode == 0xD0;
  }
  EXPECT_EQ(searchPolls, 1);
  EXPECT_GE(statePolls, 6);
  auto read = ReadRaw(r);
  EXPECT_EQ(Payload(*read), (std::vector<UCHAR>{0x0C, 0x20, 0xC4, 0x60}));
}

TEST(PendingSearch, EqualInterimAnswersBringTransportChecksFromTheFourthOn) {
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  cam->searching = 40;
  r.camera = [cam](const AvcSent& s) { return (*cam)(s); };
  r.StartNotify();
  auto call = r.RawAvc(kTrackSearch);
  ASSERT_TRUE(r.WaitCompleted(*call));
  const auto sent = r.Avc();
  ASSERT_GE(sent.size(), 7u);
  // The search, then search-mode polls; the fourth equal answer in a row brings the first
  // transport check, and every poll after it has one too.
  for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(sent[i].opcode, 0x50u) << i;
  EXPECT_EQ(sent[5].opcode, 0xD0u);
  EXPECT_EQ(sent[6].opcode, 0x50u);
  EXPECT_EQ(sent[7].opcode, 0xD0u);
  EXPECT_EQ(call->status(), STATUS_SUCCESS);
}

TEST(PendingSearch, AFailedPollIsTheRequestsStatus) {
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  cam->searching = -1;
  r.camera = [cam](const AvcSent& s) { return (*cam)(s); };
  std::atomic<int> avc{0};
  r.fail = [&avc](const CommandBlock& b) { return b.Code == CMD_AVC_COMMAND && ++avc == 4; };
  r.StartNotify();
  auto call = r.RawAvc(kTrackSearch);
  ASSERT_FALSE(r.Completed(*call));  // pending
  ASSERT_TRUE(r.WaitCompleted(*call));
  EXPECT_EQ(call->status(), STATUS_UNSUCCESSFUL);
}

// A search runs as long as the camera takes to wind the tape: one that settles after a quarter
// of a minute still completes with the camera's answer.
TEST(PendingSearch, ALongSearchCompletesWhenTheCameraSettles) {
  plat::test::clock::SetScale(100);
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  cam->searching = -1;
  const LONGLONG settleAt = plat::clock::Now() + 15 * plat::clock::kUnitsPerSecond;
  r.camera = [cam, settleAt](const AvcSent& s) {
    if (plat::clock::Now() >= settleAt) cam->searching = 0;
    return (*cam)(s);
  };
  r.StartNotify();
  auto call = r.RawAvc(kTrackSearch);
  ASSERT_FALSE(r.Completed(*call));  // pending
  ASSERT_TRUE(r.WaitCompleted(*call));
  EXPECT_EQ(call->status(), STATUS_SUCCESS);
  EXPECT_GE(plat::clock::Now(), settleAt);
  plat::test::clock::SetScale(1);
}

TEST(PendingSearch, CancelAndDeviceStopCompleteItCancelled) {
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  cam->searching = -1;
  r.camera = [cam](const AvcSent& s) { return (*cam)(s); };
  r.StartNotify();
  auto call = r.RawAvc(kTrackSearch);
  ASSERT_FALSE(r.Completed(*call));  // pending
  auto other = r.RawAvc({0x01, 0x20, 0xD0, 0x7F});
  EXPECT_FALSE(CancelPendingAvcRequest(r.ctx(), other->srb.get()));
  EXPECT_TRUE(CancelPendingAvcRequest(r.ctx(), call->srb.get()));
  ASSERT_TRUE(r.WaitCompleted(*call));
  EXPECT_EQ(call->status(), STATUS_CANCELLED);
  EXPECT_FALSE(CancelPendingAvcRequest(r.ctx(), call->srb.get()));

  drvtest::ClearCompletions();
  auto second = r.RawAvc(kTrackSearch);
  ASSERT_FALSE(r.Completed(*second));  // pending
  r.StopNotify();  // the thread ends and takes the request with it
  ASSERT_TRUE(r.WaitCompleted(*second));
  EXPECT_EQ(second->status(), STATUS_CANCELLED);
  int completions = 0;
  for (const auto& c : drvtest::Completions()) completions += c.srb == second->srb.get();
  EXPECT_EQ(completions, 1);
}

TEST(PendingSearch, WithoutTheNotifyThreadTheInterimAnswerIsTheResult) {
  CamRig r;
  auto cam = std::make_shared<SearchCamera>();
  r.camera = [cam](const AvcSent& s) { return (*cam)(s); };
  auto call = r.RawAvc(kTrackSearch);
  EXPECT_EQ(call->status(), STATUS_SUCCESS);
  EXPECT_EQ(ReadRaw(r)->As<KSPROPERTY_EXTXPORT_S>().u.RawAVC.Payload[0], 0x0F);
}

}  // namespace
