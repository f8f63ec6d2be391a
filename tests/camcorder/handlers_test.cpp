// The camcorder property handlers against a scripted camera: what the driver sends, and how it
// decodes what comes back.
#include <gtest/gtest.h>

#include "tests/camcorder/camcorder_rig.h"

namespace {

using camtest::AvcSent;
using camtest::CamRig;
using camtest::Stable;

// Put into output fields before a request, so that a field the handler leaves alone can be told
// from one it sets to 0.
constexpr LONG kUnwritten = 0x5A5A5A5A;

// --------------------------------------------------------------------------------------------
// Decoding tables

TEST(Decoding, TransportStateTable) {
  // The first pair is what the camera answers, the second what the handler must report for it.
  struct Case {
    UCHAR mode, operand;
    LONG Mode, State;  // kUnwritten: Mode left alone
  };
  // The play operands fall into ranges, tested at their ends: 0x30 to 0x37 slow forward, 0x38
  // normal, 0x39 to 0x3F fast forward, then the same from 0x40 to 0x4F in reverse. An unknown
  // operand falls back to plain play under 0xC3 but gives State 0 under 0xC4 and 0xC2. 0xC1 reads
  // as stopped whatever its operand, and an unknown mode byte leaves Mode untouched and sets State
  // to 0.
  const Case cases[] = {
      {0xC3, 0x30, ED_MODE_PLAY, ED_MODE_PLAY_SLOWEST_FWD}, {0xC3, 0x37, ED_MODE_PLAY, ED_MODE_PLAY_SLOWEST_FWD},
      {0xC3, 0x38, ED_MODE_PLAY, ED_MODE_PLAY},             {0xC3, 0x39, ED_MODE_PLAY, ED_MODE_PLAY_FASTEST_FWD},
      {0xC3, 0x3F, ED_MODE_PLAY, ED_MODE_PLAY_FASTEST_FWD}, {0xC3, 0x40, ED_MODE_PLAY, ED_MODE_PLAY_SLOWEST_REV},
      {0xC3, 0x47, ED_MODE_PLAY, ED_MODE_PLAY_SLOWEST_REV}, {0xC3, 0x48, ED_MODE_PLAY, ED_MODE_REV_PLAY},
      {0xC3, 0x49, ED_MODE_PLAY, ED_MODE_PLAY_FASTEST_REV}, {0xC3, 0x4F, ED_MODE_PLAY, ED_MODE_PLAY_FASTEST_REV},
      {0xC3, 0x65, ED_MODE_PLAY, ED_MODE_REV_PLAY},         {0xC3, 0x6D, ED_MODE_PLAY, ED_MODE_FREEZE},
      {0xC3, 0x7D, ED_MODE_PLAY, ED_MODE_FREEZE},           {0xC3, 0x75, ED_MODE_PLAY, ED_MODE_PLAY},
      {0xC3, 0x11, ED_MODE_PLAY, ED_MODE_PLAY},             {0xC4, 0x45, ED_MODE_STOP, ED_MODE_REW},
      {0xC4, 0x65, ED_MODE_STOP, ED_MODE_REW},              {0xC4, 0x60, ED_MODE_STOP, ED_MODE_STOP},
      {0xC4, 0x75, ED_MODE_STOP, ED_MODE_FF},               {0xC4, 0x38, ED_MODE_STOP, 0},
      {0xC2, 0x38, ED_MODE_RECORD, ED_MODE_RECORD},         {0xC2, 0x75, ED_MODE_RECORD, ED_MODE_RECORD},
      {0xC2, 0x6D, ED_MODE_RECORD, ED_MODE_RECORD_FREEZE},  {0xC2, 0x7D, ED_MODE_RECORD, ED_MODE_RECORD_FREEZE},
      {0xC2, 0x60, ED_MODE_RECORD, 0},                      {0xC1, 0x12, ED_MODE_STOP, ED_MODE_STOP},
      {0xD0, 0x75, kUnwritten, 0},
  };
  CamRig r;
  for (const Case& c : cases) {
    // The mode stands in the opcode byte of the answer, where the request had 0xD0. The handler
    // has to decode that byte and cannot insist that it match what was sent.
    r.camera = [&](const AvcSent&) { return Stable({0x20, c.mode, c.operand}); };
    auto call = r.Send(true, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, 544, [](camtest::Call& k) {
      k.As<KSPROPERTY_EXTXPORT_S>().u.XPrtState = {kUnwritten, kUnwritten};
    });
    SCOPED_TRACE(testing::Message() << std::hex << int(c.mode) << " " << int(c.operand));
    ASSERT_EQ(call->status(), STATUS_SUCCESS);
    EXPECT_EQ(call->returned(), 544u);
    EXPECT_EQ(call->As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.Mode, c.Mode);
    EXPECT_EQ(call->As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.State, c.State);
  }
  // The frame asked for: tape subunit, status, TRANSPORT STATE 0x7F.
  const AvcSent sent = r.Avc().back();
  EXPECT_EQ(sent.subunit, 2u);
  EXPECT_EQ(sent.ctype, 1u);
  EXPECT_EQ(sent.opcode, 0xD0u);
  EXPECT_EQ(sent.operands, std::vector<UCHAR>{0x7F});
}

TEST(Decoding, MediumInfoTable) {
  // The first two values are the camera's answer bytes, the rest the decoded fields. The cassette
  // byte gives the family, and the grade can refine it.
  struct Case {
    UCHAR cassette, grade;
    BOOL present;
    ULONG type;
    BOOL inhibit;
  };
  // For cassettes 0x12 and 0x22 the upper half of the grade picks the format: 0x12 is Hi8 with
  // 0x50 or 0x60 but 8 mm with 0x40. Bit 0 of the grade is the write protection, so 0x41 is an
  // S-VHS tape that cannot be recorded on. An unknown cassette still counts as present. The last
  // row sets the protection bit on purpose, to show that it is ignored when there is no cassette.
  const Case cases[] = {
      {0x12, 0x50, 1, ED_MEDIA_HI8, 0},  {0x12, 0x60, 1, ED_MEDIA_HI8, 0},   {0x12, 0x40, 1, ED_MEDIA_8MM, 0},
      {0x22, 0x41, 1, ED_MEDIA_SVHS, 1}, {0x22, 0x30, 1, ED_MEDIA_VHS, 0},   {0x23, 0x00, 1, ED_MEDIA_VHSC, 0},
      {0x31, 0x01, 1, ED_MEDIA_DVC, 1},  {0x32, 0x00, 1, ED_MEDIA_DVC, 0},   {0x33, 0x00, 1, ED_MEDIA_DVC, 0},
      {0x41, 0x00, 1, ED_MEDIA_DIGITAL8, 0}, {0x77, 0x00, 1, ED_MEDIA_UNKNOWN, 0},
      {0x60, 0x01, 0, ED_MEDIA_NOT_PRESENT, 0},  // no cassette: nothing else is decoded
  };
  CamRig r;
  for (const Case& c : cases) {
    r.camera = [&](const AvcSent&) { return Stable({0x20, 0xDA, c.cassette, c.grade}); };
    auto call = r.GetExt(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_MEDIUM_INFO);
    SCOPED_TRACE(testing::Message() << std::hex << int(c.cassette) << " " << int(c.grade));
    ASSERT_EQ(call->status(), STATUS_SUCCESS);
    const MEDIUM_INFO& m = call->As<KSPROPERTY_EXTXPORT_S>().u.MediumInfo;
    EXPECT_EQ(m.MediaPresent, c.present);
    EXPECT_EQ(m.MediaType, c.type);
    EXPECT_EQ(m.RecordInhibit, c.inhibit);
  }
  const AvcSent sent = r.Avc().back();
  EXPECT_EQ(sent.opcode, 0xDAu);
  EXPECT_EQ(sent.operands, (std::vector<UCHAR>{0x7F, 0x7F}));
  // Too short, or not a status answer: refused.
  for (auto frame : {std::vector<UCHAR>{0x0C, 0x20, 0xDA, 0x32}, std::vector<UCHAR>{0x0A, 0x20, 0xDA, 0x32, 0}}) {
    r.camera = [&](const AvcSent&) { return frame; };
    EXPECT_EQ(r.GetExt(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_MEDIUM_INFO)->status(),
              STATUS_UNSUCCESSFUL);
  }
}

TEST(Decoding, SignalModesOfTheInputAndOutputQueries) {
  // Pairs of the word the box returns and the signal mode reported for it. 0x184 gives the same
  // 5041 as 0x84, so bits above the low byte have no effect.
  const std::pair<ULONG, LONG> cases[] = {
      {0x00, 5038}, {0x04, 5039}, {0x80, 5040}, {0x84, 5041}, {0x10, 5076}, {0x14, 5077},
      {0x18, 5078}, {0x90, 5081}, {0x94, 5082}, {0x98, 5083}, {0x01, 5086}, {0x184, 5041},
  };
  CamRig r;
  for (auto [word, mode] : cases) {
    for (ULONG id : {KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE, KSPROPERTY_EXTXPORT_OUTPUT_SIGNAL_MODE}) {
      r.query = [&](ULONG) { return std::vector<ULONG>{word}; };
      // Empties the record of commands, so that the sub-ids checked below belong to this request
      // alone.
      r.box().Clear();
      auto call = r.GetExt(PROPSETID_EXT_TRANSPORT, id);
      ASSERT_EQ(call->status(), STATUS_SUCCESS);
      EXPECT_EQ(static_cast<LONG>(call->As<KSPROPERTY_EXTXPORT_S>().u.SignalMode), mode) << word;
      // Input and output share one decoding and differ only in the sub-id asked: 15 for the input,
      // 16 for the output.
      EXPECT_EQ(r.SubIds(), std::vector<ULONG>{id == KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE ? 15u : 16u});
    }
  }
}

// --------------------------------------------------------------------------------------------
// Transport commands

TEST(Transport, EveryStateSetSendsItsCommand) {
  // The transport state to set and the one command expected for it. With a sub-id the last two
  // columns are unused; with 0 they are the opcode and operand of the AV/C frame.
  struct Case {
    LONG mode;
    ULONG subId;         // 0: an AV/C frame
    UCHAR opcode, operand;
  };
  // Play, fast forward and the speed modes 5029 to 5035 go to the camera as AV/C frames. Stop,
  // freeze, rewind, record, its pause (4904) and the single steps go through the box's own query
  // command. Moving a mode from one path to the other changes what the box receives, even if the
  // tape would do the same.
  const Case cases[] = {
      {ED_MODE_PLAY, 0, 0xC3, 0x75},  {ED_MODE_STOP, 2, 0, 0},   {ED_MODE_FREEZE, 1, 0, 0},
      {ED_MODE_FF, 0, 0xC4, 0x75},    {ED_MODE_REW, 9, 0, 0},    {ED_MODE_RECORD, 10, 0, 0},
      {ED_MODE_STEP_FWD, 20, 0, 0},   {4904, 11, 0, 0},          {ED_MODE_STEP_REV, 21, 0, 0},
      {5029, 0, 0xC3, 0x3F},          {5030, 0, 0xC3, 0x31},     {5031, 0, 0xC3, 0x4F},
      {5032, 0, 0xC3, 0x41},          {5035, 0, 0xC3, 0x48},
  };
  CamRig r;
  // Accepts whatever comes by echoing its opcode and first operand behind 0x09.
  r.camera = [](const AvcSent& s) {
    return std::vector<UCHAR>{0x09, 0x20, static_cast<UCHAR>(s.opcode), s.operands.at(0)};
  };
  for (const Case& c : cases) {
    r.box().Clear();
    auto call = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, 544,
                       [&](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.Mode = c.mode; });
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(call->status(), STATUS_SUCCESS);
    const std::vector<ULONG> ids = r.SubIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0], 12u);  // the box's node status first
    if (c.subId != 0) {
      // The whole list is compared, so an extra query or a repeated action would fail here.
      EXPECT_EQ(ids, (std::vector<ULONG>{12, c.subId}));
      EXPECT_TRUE(r.Avc().empty());
    } else {
      ASSERT_EQ(r.Avc().size(), 1u);
      const AvcSent s = r.Avc()[0];
      EXPECT_EQ(s.subunit, 2u);
      EXPECT_EQ(s.ctype, 0u);
      EXPECT_EQ(s.opcode, c.opcode);
      EXPECT_EQ(s.operands, std::vector<UCHAR>{c.operand});
    }
  }
  r.box().Clear();
  auto other = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, 544,
                      [](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.Mode = 4299; });
  EXPECT_EQ(other->status(), STATUS_NOT_SUPPORTED);
}

TEST(Transport, ARefusalByTheCameraOrTheBoxIsNoSuccess) {
  CamRig r;
  for (UCHAR code : {UCHAR{0x0A}, UCHAR{0x08}}) {
    // The box delivers these answers without any failure bit, so the refusal shows only in the
    // response code. The handler must look at that byte: both rejected (0x0A) and not implemented
    // (0x08) have to end in an error.
    r.camera = [&](const AvcSent& s) { return std::vector<UCHAR>{code, 0x20, static_cast<UCHAR>(s.opcode), 0x75}; };
    auto play = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, 544,
                       [](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.Mode = ED_MODE_PLAY; });
    EXPECT_EQ(play->status(), STATUS_UNSUCCESSFUL);
  }
  // Fails sub-id 2 alone. The node status query that comes first still succeeds, so the error
  // reported is that of the stop action itself.
  r.fail = [](const CommandBlock& b) { return b.Code == CMD_1394_QUERY && b.Args[0] == 2; };
  auto stop = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, 544,
                     [](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.Mode = ED_MODE_STOP; });
  EXPECT_EQ(stop->status(), STATUS_UNSUCCESSFUL);
}

TEST(Transport, SearchFramesCarryTheTargetAndAcceptAnInterimAnswer) {
  CamRig r;
  // A search outlasts its command, so the camera answers interim (0x0F) at once. The driver has to
  // take that as success, unlike the refusal codes above.
  r.camera = [](const AvcSent& s) { return std::vector<UCHAR>{0x0F, 0x20, static_cast<UCHAR>(s.opcode), 0x20}; };
  auto tc = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_TIMECODE_SEARCH, 544, [](camtest::Call& k) {
    auto& t = k.As<KSPROPERTY_EXTXPORT_S>().u.Timecode;
    // The four bytes go into the frame in this same order behind the 0x20, without conversion.
    t = {0x12, 0x34, 0x56, 0x01};
  });
  EXPECT_EQ(tc->status(), STATUS_SUCCESS);
  auto atn = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_ATN_SEARCH, 544,
                    [](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.dwAbsTrackNumber = 0x123456; });
  EXPECT_EQ(atn->status(), STATUS_SUCCESS);
  const auto sent = r.Avc();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].opcode, 0x51u);
  EXPECT_EQ(sent[0].ctype, 0u);
  EXPECT_EQ(sent[0].operands, (std::vector<UCHAR>{0x20, 0x12, 0x34, 0x56, 0x01}));
  EXPECT_EQ(sent[1].opcode, 0x52u);
  // The track number is doubled before sending: 2 x 0x123456 = 0x2468AC, low byte first, with 0xFF
  // filling the fourth place.
  EXPECT_EQ(sent[1].operands, (std::vector<UCHAR>{0x20, 0xAC, 0x68, 0x24, 0xFF}));  // 0x2468AC
  // A track number whose double does not fit the frame's three bytes is refused unsent.
  auto big = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_ATN_SEARCH, 544,
                    [](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.dwAbsTrackNumber = 0x800000; });
  EXPECT_EQ(big->status(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.Avc().size(), 2u);
}

// --------------------------------------------------------------------------------------------
// External device and timecode sets

TEST(ExtDevice, CapabilitiesFollowTheMediumAndTheRate) {
  // The camera's medium answer and the box's signal word are the inputs, the three capability
  // fields that depend on them the results. True is -1 in these fields, not 1.
  struct Case {
    std::vector<UCHAR> medium;  // empty: the medium query fails
    ULONG signal;
    LONG canRecord, deviceType, normRate;
  };
  // Recording needs a cassette that is present and not protected. The rate depends on the signal
  // word alone: 0x80 and 0x84 give 25, 0x00 gives 29.97. When the medium cannot be read, the
  // device type becomes unknown but the rate is still reported.
  const Case cases[] = {
      {Stable({0x20, 0xDA, 0x32, 0x00}), 0x00, -1, ED_DEVTYPE_VCR, ED_RATE_2997},
      {Stable({0x20, 0xDA, 0x32, 0x01}), 0x80, 0, ED_DEVTYPE_VCR, ED_RATE_25},  // protected
      {Stable({0x20, 0xDA, 0x60, 0x00}), 0x84, 0, ED_DEVTYPE_VCR, ED_RATE_25},  // no cassette
      {{}, 0x00, 0, ED_DEVTYPE_UNKNOWN, ED_RATE_2997},
  };
  CamRig r;
  for (const Case& c : cases) {
    r.camera = [&](const AvcSent&) { return c.medium; };
    r.query = [&](ULONG) { return std::vector<ULONG>{c.signal}; };
    // Only AV/C commands fail, and only in the row without a medium answer, so the signal query
    // keeps working there.
    r.fail = [&](const CommandBlock& b) { return b.Code == CMD_AVC_COMMAND && c.medium.empty(); };
    auto call = r.Send(true, PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_CAPABILITIES, 544, [](camtest::Call& k) {
      // Fills the result with 0x77 bytes, so that a field the handler forgets shows up in the
      // comparison of the whole structure.
      std::memset(&k.As<KSPROPERTY_EXTDEVICE_S>().u, 0x77, sizeof(DEVCAPS));
    });
    ASSERT_EQ(call->status(), STATUS_SUCCESS);  // also when the medium query failed
    EXPECT_EQ(call->returned(), 544u);
    const DEVCAPS& d = call->As<KSPROPERTY_EXTDEVICE_S>().u.Capabilities;
    EXPECT_EQ(d.CanRecord, c.canRecord);
    EXPECT_EQ(d.DeviceType, c.deviceType);
    EXPECT_EQ(d.NormRate, c.normRate);
    // The structure seen as 23 LONGs in order. Only entries 0, 6 and 14 vary with the case; the
    // others are constants, so adding or moving a field breaks this comparison.
    const LONG expected[23] = {c.canRecord, 0, -1, -1, 0, 0, c.deviceType, -1, 0, 0, 0, 0,
                               0, 5006, c.normRate, 0, -1, 0, 0, 0, 0, 5006, 0};
    EXPECT_EQ(std::memcmp(&d, expected, sizeof(expected)), 0);
  }
  // The signal query, unlike the medium query, is required: when it fails, the whole request
  // fails.
  r.fail = [](const CommandBlock& b) { return b.Code == CMD_1394_QUERY; };
  EXPECT_EQ(r.GetExt(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_CAPABILITIES)->status(), STATUS_UNSUCCESSFUL);
}

TEST(ExtDevice, IdentityVersionPowerAndPort) {
  CamRig r;
  r.query = [](ULONG id) { return id == 22 ? std::vector<ULONG>{0x11223344, 0x55667788} : std::vector<ULONG>{}; };
  auto id = r.GetExt(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_ID);
  ASSERT_EQ(id->status(), STATUS_SUCCESS);
  // The eight bytes are reversed as a whole: the second word the box sent comes first, and each
  // word has its own bytes swapped. 0x55667788 thus becomes 0x88776655 in entry 0.
  EXPECT_EQ(id->As<KSPROPERTY_EXTDEVICE_S>().u.NodeUniqueID[0], 0x88776655u);
  EXPECT_EQ(id->As<KSPROPERTY_EXTDEVICE_S>().u.NodeUniqueID[1], 0x44332211u);

  auto version = r.GetExt(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_VERSION);
  ASSERT_EQ(version->status(), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(version->As<KSPROPERTY_EXTDEVICE_S>().u.pawchString), u"2.0.1");

  // The power query goes to the box's subunit 1, and the answer comes from 0xFF, the AV/C address
  // of the unit as a whole, not from the tape at 0x20. The state is in the first operand, 0x70 for
  // on and 0x60 for off.
  for (auto [byte, state] : {std::pair<UCHAR, ULONG>{0x70, ED_POWER_ON}, {0x60, ED_POWER_OFF}}) {
    r.camera = [&](const AvcSent& s) {
      EXPECT_EQ(s.subunit, 1u);
      EXPECT_EQ(s.opcode, 0xB2u);
      return Stable({0xFF, 0xB2, byte});
    };
    auto power = r.GetExt(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_POWER_STATE);
    ASSERT_EQ(power->status(), STATUS_SUCCESS);
    EXPECT_EQ(power->As<KSPROPERTY_EXTDEVICE_S>().u.PowerState, state);
  }
  EXPECT_EQ(r.GetExt(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_PORT)->As<KSPROPERTY_EXTDEVICE_S>().u.DevPort, 8u);
  EXPECT_EQ(r.GetExt(PROPSETID_EXT_DEVICE, 5)->status(), STATUS_NOT_SUPPORTED);
}

TEST(Timecode, ReaderPassesTheBytesAndTheTrackReaderItsFields) {
  CamRig r;
  // Answers by opcode: 0x51 with a timecode, 0x52 with a track number. The values differ in every
  // byte, so a swapped order would be seen.
  r.camera = [](const AvcSent& s) {
    if (s.opcode == 0x51) return Stable({0x20, 0x51, 0x71, 0x12, 0x34, 0x56, 0x01});
    return Stable({0x20, 0x52, 0x71, 0x25, 0x34, 0x12, 0xFF});
  };
  auto tc = r.Send(true, PROPSETID_TIMECODE_READER, KSPROPERTY_TIMECODE_READER, 48, [](camtest::Call& k) {
    k.As<KSPROPERTY_TIMECODE_S>().TimecodeSamp.dwUser = 77;
  });
  ASSERT_EQ(tc->status(), STATUS_SUCCESS);
  EXPECT_EQ(tc->returned(), 48u);
  // The camera's bytes 12 34 56 01 are stored in the order received, which read as a little-endian
  // number gives 0x01563412. The BCD digits are not converted.
  EXPECT_EQ(tc->As<KSPROPERTY_TIMECODE_S>().TimecodeSamp.timecode.dwFrames, 0x01563412u);
  EXPECT_EQ(tc->As<KSPROPERTY_TIMECODE_S>().TimecodeSamp.dwUser, 77u);  // nothing else written
  EXPECT_EQ(r.Avc().back().operands, (std::vector<UCHAR>{0x71, 0xFF, 0xFF, 0xFF, 0xFF}));

  auto atn = r.Send(true, PROPSETID_TIMECODE_READER, KSPROPERTY_ATN_READER, 48, [](camtest::Call& k) {
    // Presets the upper byte, to show that the track reader changes only the lower one.
    k.As<KSPROPERTY_TIMECODE_S>().TimecodeSamp.timecode.wFrameFract = 0xAB00;
  });
  ASSERT_EQ(atn->status(), STATUS_SUCCESS);
  const TIMECODE_SAMPLE& s = atn->As<KSPROPERTY_TIMECODE_S>().TimecodeSamp;
  EXPECT_EQ(s.timecode.wFrameRate, 0x7152);   // opcode and operand, as the camera sent them
  EXPECT_EQ(s.timecode.wFrameFract, 0xAB25);  // only its low byte: the first track byte
  // The track bytes 25 34 12 come low byte first and form 0x123425. The shift drops bit 0, which
  // leaves 0x91A12 and undoes the doubling used by the track search.
  EXPECT_EQ(s.timecode.dwFrames, 0x123425u >> 1);
  EXPECT_EQ(s.dwUser, 1u);
  EXPECT_EQ(s.dwFlags, 5047u);

  // A short or refused answer is no timecode.
  r.camera = [](const AvcSent&) { return std::vector<UCHAR>{0x0A, 0x20, 0x51, 0x71}; };
  EXPECT_EQ(r.GetExt(PROPSETID_TIMECODE_READER, KSPROPERTY_TIMECODE_READER, 48)->status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.GetExt(PROPSETID_TIMECODE_READER, 2, 48)->status(), STATUS_NOT_SUPPORTED);
}

// --------------------------------------------------------------------------------------------
// Routing

TEST(Routing, CameraSetsAnswerOnlyForTheDvSourceThePrivateSetAlways) {
  CamRig r;
  // Moves the selection away from the DV source that the rig sets up. It stays so for the rest of
  // the test, including the private set.
  r.ctx()->SelectedVideoSource = 1;
  r.query = [](ULONG) { return std::vector<ULONG>{0x80}; };
  auto state = r.Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, 544,
                      [](camtest::Call& k) { k.As<KSPROPERTY_EXTXPORT_S>().u.XPrtState.Mode = ED_MODE_PLAY; });
  EXPECT_EQ(state->status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.GetExt(PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_PORT)->status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.GetExt(PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE)->status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.GetExt(PROPSETID_TIMECODE_READER, KSPROPERTY_TIMECODE_READER, 48)->status(), STATUS_UNSUCCESSFUL);
  // The source is checked before anything is sent: not even the node status query that normally
  // comes before a transport command has reached the box.
  EXPECT_TRUE(r.box().Commands().empty());
  // No Set of the device and timecode sets exists: nothing is done.
  EXPECT_EQ(r.Send(false, PROPSETID_EXT_DEVICE, 0, 544)->status(), STATUS_SUCCESS);
  // The private set, under both its identifiers.
  static constexpr GUID kAlias = MakeGuid("AF2135A2-7452-455E-8CAD-19EEF14ABF78");
  // Both identifiers must lead to the same handler, and it must answer although another source is
  // selected.
  for (const GUID* set : {&PROPSETID_AvBox1394, &kAlias}) {
    auto mode = r.Send(true, *set, KSPROPERTY_AVBOX1394_INPUTSIGNAL, 32);
    EXPECT_EQ(mode->status(), STATUS_SUCCESS);
    // The private set returns the signal word as the box sent it, 0x80, where the transport set
    // would report the mode 5040. The mask limits the check to the lower 16 bits of the field at
    // byte 24.
    EXPECT_EQ(proptest::GetU32(mode->data, 24) & 0xFFFF, 0x80u);
  }
}

}  // namespace
