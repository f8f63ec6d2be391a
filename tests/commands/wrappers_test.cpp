// The command wrappers against a scripted box: the block each one sends, the result words it
// hands back, and what it does when the box reports a failure or stays silent.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/device_commands.h"
#include "platform/base/clock.h"
#include "tests/commands/command_box.h"

namespace cmdtest {
namespace {

constexpr ULONG kFailed = 0x80000000;

// What one wrapper call should put on the wire. The count is held apart from the words because the
// two need not agree: a word can be sent that the count does not cover.
struct Layout {
  std::string name;
  std::function<NTSTATUS(AdapterContext*)> call;
  ULONG code;
  ULONG response;
  ULONG argCount;
  std::vector<ULONG> args;  // every other argument word is 0
};

void ExpectLayout(const CommandBlock& b, const Layout& l) {
  EXPECT_EQ(b.Magic, kCommandMagic);
  EXPECT_EQ(b.Code, l.code);
  EXPECT_EQ(b.ResponseExpected, l.response);
  EXPECT_EQ(b.ArgCount, l.argCount);
  // The OR is zero only if all three fields are zero, so one check covers them.
  EXPECT_EQ(b.AvcField1 | b.AvcField2 | b.AvcOpcode, 0u);
  for (ULONG i = 0; i < kCommandArgs; ++i)
    EXPECT_EQ(b.Args[i], i < l.args.size() ? l.args[i] : 0u) << "argument word " << i;
}

TEST(CommandWrappers, EachSendsOneZeroFilledBlockWithItsCodeCountAndWords) {
  // Static storage lets the captureless lambdas in the table name these outputs.
  // QueryStreamCounters needs all six words of the array.
  static ULONG scratch[6];
  static ULONGLONG wide;
  static CommandBlock response;
  // The order of the words is not always that of the parameters. SetPlaybackFormat(6000000, 2)
  // sends 2 first, and AnnounceTransfer(0x8000, 1) sends 1 first, while BeginFirmwareDownload and
  // SetDeviceParameter keep their order. EndFirmwareDownload sends just the low 16 bits, so
  // 0x1BEEF goes out as 0xBEEF.
  const std::vector<Layout> table = {
      {"SetPlaybackFormat",
       [](AdapterContext* c) { return SetPlaybackFormat(c, 6000000, 2); },
       CMD_PLAYBACK_FORMAT,
       1,
       2,
       {2, 6000000}},
      {"StartPlay", [](AdapterContext* c) { return StartPlay(c); }, CMD_PLAY, 1, 0, {}},
      {"SendEndOfData",
       [](AdapterContext* c) { return SendEndOfData(c, nullptr); },
       CMD_END_OF_DATA,
       1,
       2,
       {0x89ABCDEF, 0x12}},
      {"PausePlay", [](AdapterContext* c) { return PausePlay(c); }, CMD_PAUSE, 1, 0, {}},
      {"ResumePlay", [](AdapterContext* c) { return ResumePlay(c); }, CMD_RESUME, 1, 0, {}},
      {"SetTransferSize",
       [](AdapterContext* c) { return SetTransferSize(c, 0x4000); },
       CMD_TRANSFER_SIZE,
       1,
       1,
       {0x4000}},
      {"QueryStreamCounters",
       [](AdapterContext* c) { return QueryStreamCounters(c, scratch); },
       CMD_STREAM_COUNTERS,
       1,
       0,
       {}},
      {"QueryPlayPosition",
       [](AdapterContext* c) { return QueryPlayPosition(c, scratch); },
       CMD_PLAY_POSITION,
       1,
       0,
       {}},
      {"QueryDeviceClock",
       [](AdapterContext* c) { return QueryDeviceClock(c, &wide); },
       CMD_DEVICE_CLOCK,
       1,
       0,
       {}},
      {"SendStreamEnd",
       [](AdapterContext* c) { return SendStreamEnd(c, nullptr); },
       CMD_STREAM_END,
       1,
       2,
       {0x89ABCDEF, 0x12}},
      {"QueryDeviceInfo",
       [](AdapterContext* c) { return QueryDeviceInfo(c, nullptr, nullptr, nullptr, nullptr); },
       CMD_DEVICE_INFO,
       1,
       0,
       {}},
      // The value rides in the first word although the count says none.
      {"SendDeviceValue",
       [](AdapterContext* c) { return SendDeviceValue(c, 7); },
       CMD_DEVICE_VALUE,
       1,
       0,
       {7}},
      {"QueryEncoderStatus",
       [](AdapterContext* c) { return QueryEncoderStatus(c, nullptr, nullptr); },
       CMD_ENCODER_STATUS,
       1,
       0,
       {}},
      {"StopEncoder(wait)",
       [](AdapterContext* c) { return StopEncoder(c, TRUE); },
       CMD_ENCODER_STOP,
       1,
       0,
       {}},
      {"StopEncoder(no wait)",
       [](AdapterContext* c) { return StopEncoder(c, FALSE); },
       CMD_ENCODER_STOP,
       0,
       0,
       {}},
      {"AnnounceTransfer",
       [](AdapterContext* c) { return AnnounceTransfer(c, 0x8000, 1); },
       CMD_TRANSFER_ANNOUNCE,
       0,
       2,
       {1, 0x8000}},
      {"SetStandardOption",
       [](AdapterContext* c) { return SetStandardOption(c, 9); },
       CMD_STANDARD_OPTION,
       0,
       1,
       {9}},
      {"BeginFirmwareDownload",
       [](AdapterContext* c) { return BeginFirmwareDownload(c, 123456, 0x10000); },
       CMD_FW_DOWNLOAD_BEGIN,
       1,
       2,
       {123456, 0x10000}},
      {"EndFirmwareDownload",
       [](AdapterContext* c) { return EndFirmwareDownload(c, 0x1BEEF, &response); },
       CMD_FW_DOWNLOAD_END,
       1,
       1,
       {0xBEEF}},
      {"ForceFirmwareReload",
       [](AdapterContext* c) { return ForceFirmwareReload(c); },
       CMD_FW_FORCE_RELOAD,
       1,
       0,
       {}},
      {"SetDeviceParameter",
       [](AdapterContext* c) { return SetDeviceParameter(c, 24, 1); },
       CMD_SET_PARAMETER,
       1,
       2,
       {24, 1}},
  };
  for (const Layout& l : table) {
    SCOPED_TRACE(l.name);
    // A new rig for each row starts with an empty log, so exactly one block must be found. With no
    // answer set, the box replies with success and zeroed results.
    CommandRig rig;
    // Wider than 32 bits to show the split: SendEndOfData and SendStreamEnd send the low half
    // 0x89ABCDEF first and the high half 0x12 second.
    rig.ctx()->BytesWritten = 0x1289ABCDEFull;
    EXPECT_EQ(l.call(rig.ctx()), STATUS_SUCCESS);
    auto sent = rig.box->All();
    ASSERT_EQ(sent.size(), 1u);
    ExpectLayout(sent[0].block, l);
  }
}

// Each result word is 0x10 plus its index, so a wrong value tells which word was read instead.
TEST(CommandWrappers, ResultWordsAreCopiedOutOnSuccess) {
  CommandRig rig;
  rig.box->answer = [](const CommandBlock& b, int) {
    Reply r;
    // The firmware state has to be 1 to 3 to count as success, so this query cannot share the 0x10
    // series.
    if (b.Code == CMD_FIRMWARE_STATE)
      r.results = {2, 0x55};
    else
      r.results = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    return r;
  };
  AdapterContext* ctx = rig.ctx();

  ULONG counters[6] = {};
  ASSERT_EQ(QueryStreamCounters(ctx, counters), STATUS_SUCCESS);
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(counters[i], 0x10 + i);

  ULONG position = 0;
  ASSERT_EQ(QueryPlayPosition(ctx, &position), STATUS_SUCCESS);
  EXPECT_EQ(position, 0x10u);

  ULONGLONG clock = 0;
  ASSERT_EQ(QueryDeviceClock(ctx, &clock), STATUS_SUCCESS);
  EXPECT_EQ(clock, 0x0000001000000011ull);  // word 0 high, word 1 low

  ULONG w0 = 0, w2 = 0, w3 = 0;
  // An output may be null. The ones after it keep their own words: w2 gets word 2 and does not
  // move up to word 1.
  ASSERT_EQ(QueryDeviceInfo(ctx, &w0, nullptr, &w2, &w3), STATUS_SUCCESS);
  EXPECT_EQ(w0, 0x10u);
  EXPECT_EQ(w2, 0x12u);
  EXPECT_EQ(w3, 0x13u);

  ULONG active = 0, status = 0;
  // The outputs are in the reverse order of the words: the first parameter takes word 1 and the
  // second word 0.
  ASSERT_EQ(QueryEncoderStatus(ctx, &active, &status), STATUS_SUCCESS);
  EXPECT_EQ(active, 0x11u);  // result word 1
  EXPECT_EQ(status, 0x10u);  // result word 0

  ULONG end = 0, streamEnd = 0;
  ASSERT_EQ(SendEndOfData(ctx, &end), STATUS_SUCCESS);
  ASSERT_EQ(SendStreamEnd(ctx, &streamEnd), STATUS_SUCCESS);
  EXPECT_EQ(end, 0x10u);
  EXPECT_EQ(streamEnd, 0x10u);

  CommandBlock response{};
  ASSERT_EQ(QueryFirmwareState(ctx, &response), STATUS_SUCCESS);
  EXPECT_EQ(response.Args[0], 2u);
  EXPECT_EQ(response.Args[1], 0x55u);
}

// A response without failure bits is still refused when its state word is out of range, so 0 and 4
// fail where 1, 2 and 3 pass.
TEST(CommandWrappers, FirmwareStateOutsideOneToThreeIsAFailure) {
  for (ULONG state : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(state);
    CommandRig rig;
    rig.box->answer = [state](const CommandBlock&, int) { return Reply{0, {state}}; };
    CommandBlock response{};
    const NTSTATUS s = QueryFirmwareState(rig.ctx(), &response);
    EXPECT_EQ(s, state >= 1 && state <= 3 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    EXPECT_EQ(response.Args[0], state);  // the whole response in every case
    // A null output changes nothing about the verdict, which comes from the response itself.
    EXPECT_EQ(QueryFirmwareState(rig.ctx(), nullptr), s);
  }
}

// Every wrapper that hands results back, with sentinels in its outputs.
struct Query {
  std::string name;
  std::function<NTSTATUS(AdapterContext*, ULONG* out)> call;
  // The number of ULONGs the call writes, not of its parameters: the one 64-bit clock value counts
  // as 2.
  ULONG outputs;
};

// Gives the wrappers one common signature over a ULONG array, so the failure and silence tests can
// run the same checks on each.
std::vector<Query> Queries() {
  return {
      {"QueryStreamCounters", [](AdapterContext* c, ULONG* o) { return QueryStreamCounters(c, o); },
       6},
      {"QueryPlayPosition", [](AdapterContext* c, ULONG* o) { return QueryPlayPosition(c, o); }, 1},
      {"QueryDeviceClock",
       [](AdapterContext* c, ULONG* o) {
         // The array is read as one 64-bit value here, which is why the callers below declare it
         // with alignas(8).
         return QueryDeviceClock(c, reinterpret_cast<ULONGLONG*>(o));
       },
       2},
      {"QueryDeviceInfo",
       [](AdapterContext* c, ULONG* o) { return QueryDeviceInfo(c, o, o + 1, o + 2, o + 3); }, 4},
      {"QueryEncoderStatus",
       [](AdapterContext* c, ULONG* o) { return QueryEncoderStatus(c, o, o + 1); }, 2},
      {"SendEndOfData", [](AdapterContext* c, ULONG* o) { return SendEndOfData(c, o); }, 1},
      {"SendStreamEnd", [](AdapterContext* c, ULONG* o) { return SendStreamEnd(c, o); }, 1},
  };
}

TEST(CommandWrappers, FailureBitsFailTheCommandAndLeaveTheOutputsAlone) {
  for (const Query& q : Queries()) {
    SCOPED_TRACE(q.name);
    CommandRig rig;
    // The failing reply carries real results, so a wrapper that copied before checking the code
    // word would overwrite the 0xEE sentinels.
    rig.box->answer = [](const CommandBlock&, int) { return Reply{kFailed, {1, 2, 3, 4, 5, 6}}; };
    alignas(8) ULONG out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(q.call(rig.ctx(), out), STATUS_UNSUCCESSFUL);
    for (ULONG i = 0; i < q.outputs; ++i) EXPECT_EQ(out[i], 0xEEu);
  }
  CommandRig rig;
  // Another bit than kFailed, with wrappers that have no outputs: the failure test must not depend
  // on the top bit alone.
  rig.box->answer = [](const CommandBlock&, int) { return Reply{0x10000000, {}}; };
  EXPECT_EQ(SetDeviceParameter(rig.ctx(), 4, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(StartPlay(rig.ctx()), STATUS_UNSUCCESSFUL);
}

// The read pends for each command that expects a response, so the wrapper has to run into its
// time-out. Each such read also uses up its silent entry, so one rig can serve the whole series.
TEST(CommandWrappers, NoResponseFailsAfterTheTimeOutAndCommandsWithoutResponseDoNotWait) {
  // Speeds the clock up so that the many time-outs in a row do not hold up the run; the last line
  // puts it back for later tests.
  plat::test::clock::SetScale(200);
  CommandRig rig;
  rig.box->answer = [](const CommandBlock&, int) {
    Reply r;
    r.silent = true;
    return r;
  };
  for (const Query& q : Queries()) {
    SCOPED_TRACE(q.name);
    alignas(8) ULONG out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // Checks for failure in general, not for one status code, unlike the failure-bit test above.
    EXPECT_FALSE(NT_SUCCESS(q.call(rig.ctx(), out)));
    for (ULONG i = 0; i < q.outputs; ++i) EXPECT_EQ(out[i], 0xEEu);
  }
  EXPECT_FALSE(NT_SUCCESS(SetDeviceParameter(rig.ctx(), 4, 0)));
  // These read no response, so a silent box does not matter to them.
  EXPECT_EQ(SetStandardOption(rig.ctx(), 0), STATUS_SUCCESS);
  // Had one of these three tried to read, it would have found the queue empty, pended and failed
  // instead of returning success.
  EXPECT_EQ(AnnounceTransfer(rig.ctx(), 1, 0), STATUS_SUCCESS);
  EXPECT_EQ(StopEncoder(rig.ctx(), FALSE), STATUS_SUCCESS);
  plat::test::clock::SetScale(1);
}

}  // namespace
}  // namespace cmdtest
