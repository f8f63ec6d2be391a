// The mixer API over the emulated sound cards: records as a caller fills and reads them, every
// kind of lookup, values per channel, and the errors that leave a card as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "platform/win32/sound_cards.h"

namespace {

namespace tw = plat::test::win32;

constexpr UINT kEditor = 1;  // the video editor card's device id among the defaults

// Installs the default cards before each test and removes them afterwards. Handles made through
// Open are closed by TearDown, which then expects no open mixer at all, so a test that calls
// mixerOpen itself has to close its handle.
class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { tw::SetMixerDevices(tw::DefaultMixerDevices()); }
  void TearDown() override {
    // Handles are closed before the cards are taken away. One whose card the test has replaced
    // still closes without error, so opened_ may hold stale handles.
    for (HMIXER h : opened_) mixerClose(h);
    EXPECT_EQ(tw::OpenMixerCount(), 0u);
    tw::SetMixerDevices({});
  }

  // Opens a card and leaves the closing to TearDown. A failure is only an EXPECT, since ASSERT
  // cannot be used in a function that returns a value; the test then goes on with whatever h
  // holds.
  HMIXER Open(UINT id) {
    HMIXER h = nullptr;
    EXPECT_EQ(mixerOpen(&h, id, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    opened_.push_back(h);
    return h;
  }
  // The query functions take one object type for handles and device ids alike, and the
  // MIXER_OBJECTF flag says which is meant.
  static HMIXEROBJ Obj(HMIXER h) { return reinterpret_cast<HMIXEROBJ>(h); }

  // Looks up a source line by two indexes counted from 0: the destination on the card and the
  // source within that destination. The record is cleared first, so nothing from an earlier lookup
  // remains in it.
  static MMRESULT Source(HMIXER h, DWORD dest, DWORD source, MIXERLINE* line) {
    *line = {};
    line->cbStruct = sizeof *line;
    line->dwDestination = dest;
    line->dwSource = source;
    return mixerGetLineInfo(Obj(h), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE);
  }
  // Asks for the one control of the given type on a line. The request has room for a single
  // record, so cControls is 1 and cbmxctrl is the size of a full MIXERCONTROL.
  static MMRESULT ByType(HMIXER h, DWORD lineId, DWORD type, MIXERCONTROL* control) {
    MIXERLINECONTROLS request{};
    request.cbStruct = sizeof request;
    request.dwLineID = lineId;
    request.dwControlType = type;
    request.cControls = 1;
    request.cbmxctrl = sizeof *control;
    request.pamxctrl = control;
    return mixerGetLineControls(Obj(h), &request,
                                MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
  }
  // Builds a request for reading or writing values. cbDetails is the size of one value, not of the
  // buffer, so words must hold as many DWORDs as there are channels: 8 bytes for two. The record
  // keeps the pointer, so the array has to outlive it.
  static MIXERCONTROLDETAILS Details(DWORD id, DWORD channels, DWORD* words) {
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = id;
    d.cChannels = channels;
    d.cbDetails = sizeof(DWORD);
    d.paDetails = words;
    return d;
  }
  // The speakers destination of the editor card and its box line (source 4).
  void EditorBoxLine(HMIXER h, MIXERLINE* line) {
    MIXERLINE speakers{};
    speakers.cbStruct = sizeof speakers;
    speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    // Found by component type because the speakers are not destination 0 on this card. No
    // MIXER_OBJECTF_HMIXER is given here; a handle is accepted without it.
    ASSERT_EQ(mixerGetLineInfo(Obj(h), &speakers, MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    ASSERT_EQ(Source(h, speakers.dwDestination, 4, line), MMSYSERR_NOERROR);
    // The trailing blank belongs to the name, and lookups by name have to include it.
    ASSERT_STREQ(line->szName, "Line/Mic/Video ");
  }

  // The box line's volume and on/off switch.
  void BoxLineControls(HMIXER h, MIXERCONTROL* volume, MIXERCONTROL* onoff) {
    MIXERLINE line{};
    // An ASSERT inside a helper leaves only that helper. This wrapper passes the stop on, so the
    // lookups below never run with an unfilled line.
    ASSERT_NO_FATAL_FAILURE(EditorBoxLine(h, &line));
    ASSERT_EQ(ByType(h, line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, volume), MMSYSERR_NOERROR);
    ASSERT_EQ(ByType(h, line.dwLineID, MIXERCONTROL_CONTROLTYPE_ONOFF, onoff), MMSYSERR_NOERROR);
  }

  // Handles from Open, in opening order, waiting for TearDown.
  std::vector<HMIXER> opened_;
};

TEST_F(MixerTest, DevicesReportTheirCapabilitiesByIdAndByHandle) {
  ASSERT_EQ(mixerGetNumDevs(), 3u);
  const char* products[] = {"Onboard Audio", "Orvane Video Editor", "USB Headset"};
  for (UINT id = 0; id < 3; ++id) {
    MIXERCAPS caps{};
    ASSERT_EQ(mixerGetDevCaps(id, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, products[id]);
  }
  MIXERCAPS caps{};
  // The ids are 0 to 2, so the device count 3 is the first bad one.
  EXPECT_EQ(mixerGetDevCaps(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  HMIXER h = Open(kEditor);
  // The same parameter takes an open handle in place of an id, which is why it is cast to an
  // integer.
  ASSERT_EQ(mixerGetDevCaps(reinterpret_cast<UINT_PTR>(h), &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Orvane Video Editor");
  EXPECT_EQ(caps.cDestinations, 2u);

  // A short record gets what fits; a product name longer than the field is cut.
  auto devices = tw::DefaultMixerDevices();
  // With MAXPNAMELEN at 32, the 40 letters are cut to 31 and a terminator.
  devices[0].product = std::string(40, 'p');
  tw::SetMixerDevices(devices);
  MIXERCAPS part{};
  // A marker: the size passed next ends just before szPname, so the x survives only if nothing is
  // written past that size.
  part.szPname[0] = 'x';
  ASSERT_EQ(mixerGetDevCaps(0, &part, offsetof(MIXERCAPS, szPname)), MMSYSERR_NOERROR);
  EXPECT_EQ(part.szPname[0], 'x');
  ASSERT_EQ(mixerGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(caps.szPname), std::string(MAXPNAMELEN - 1, 'p'));
}

TEST_F(MixerTest, LinesAreFoundByIndexIdentifierAndComponentType) {
  HMIXER h = Open(kEditor);
  MIXERLINE speakers{};
  speakers.cbStruct = sizeof speakers;
  speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  ASSERT_EQ(mixerGetLineInfo(Obj(h), &speakers,
                             MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
            MMSYSERR_NOERROR);
  // The recording destination comes first on this card.
  EXPECT_EQ(speakers.dwDestination, 1u);
  EXPECT_STREQ(speakers.szName, "Volume Control");
  EXPECT_STREQ(speakers.szShortName, "Volume");
  EXPECT_EQ(speakers.cConnections, 5u);
  // Source lines carry this flag and destinations do not, which is how a caller tells the two
  // apart.
  EXPECT_EQ(speakers.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);

  std::vector<std::string> shortNames;
  for (DWORD s = 0; s < speakers.cConnections; ++s) {
    MIXERLINE line{};
    ASSERT_EQ(Source(h, speakers.dwDestination, s, &line), MMSYSERR_NOERROR);
    EXPECT_NE(line.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);
    EXPECT_EQ(line.dwDestination, speakers.dwDestination);
    shortNames.push_back(line.szShortName);

    // The identifier from the lookup by index must lead back to the same line, and memcmp compares
    // whole records, not just names.
    MIXERLINE again{};
    again.cbStruct = sizeof again;
    again.dwLineID = line.dwLineID;
    ASSERT_EQ(mixerGetLineInfo(Obj(h), &again, MIXER_GETLINEINFOF_LINEID), MMSYSERR_NOERROR);
    EXPECT_EQ(std::memcmp(&again, &line, sizeof line), 0);
  }
  EXPECT_EQ(shortNames,
            (std::vector<std::string>{"Wave", "Line", "Mic", "CD", "Line/Mic/Video "}));

  MIXERLINE dest{};
  dest.cbStruct = sizeof dest;
  dest.dwDestination = 0;
  ASSERT_EQ(mixerGetLineInfo(Obj(h), &dest, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
  EXPECT_EQ(dest.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);

  MIXERLINE none{};
  // With five connections the sources are 0 to 4, so 5 is the first that does not exist.
  EXPECT_EQ(Source(h, speakers.dwDestination, 5, &none), MIXERR_INVALLINE);
  none.cbStruct = sizeof none;
  none.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
  EXPECT_EQ(mixerGetLineInfo(Obj(h), &none, MIXER_GETLINEINFOF_COMPONENTTYPE), MIXERR_INVALLINE);
  // A record even one byte short is refused, although destination 0 exists.
  none.cbStruct = sizeof none - 1;
  EXPECT_EQ(mixerGetLineInfo(Obj(h), &none, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_INVALPARAM);
  none.cbStruct = sizeof none;
  // An undefined query number is a flag error, while a known kind of object that is not a mixer is
  // reported as not supported.
  EXPECT_EQ(mixerGetLineInfo(Obj(h), &none, 0x7), MMSYSERR_INVALFLAG);
  EXPECT_EQ(mixerGetLineInfo(Obj(h), &none, MIXER_OBJECTF_WAVEOUT), MMSYSERR_NOTSUPPORTED);
}

TEST_F(MixerTest, ControlsComeAllAtOnceOrOneByIdentifierOrType) {
  HMIXER h = Open(kEditor);
  MIXERLINE line{};
  EditorBoxLine(h, &line);
  ASSERT_EQ(line.cControls, 2u);

  // Sized to the line's two controls, because the query for all of them takes the count and the
  // record size from the caller.
  std::vector<MIXERCONTROL> all(2);
  MIXERLINECONTROLS request{};
  request.cbStruct = sizeof request;
  request.dwLineID = line.dwLineID;
  request.cControls = 2;
  request.cbmxctrl = sizeof(MIXERCONTROL);
  request.pamxctrl = all.data();
  ASSERT_EQ(mixerGetLineControls(Obj(h), &request, MIXER_GETLINECONTROLSF_ALL), MMSYSERR_NOERROR);
  EXPECT_EQ(all[0].dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(all[0].Bounds.dwMaximum, 0xFFFFu);
  EXPECT_EQ(all[1].dwControlType, MIXERCONTROL_CONTROLTYPE_ONOFF);
  // Uniform means one value for all channels. That is why a request with two channels for this
  // switch is refused in a later test.
  EXPECT_EQ(all[1].fdwControl, MIXERCONTROL_CONTROLF_UNIFORM);
  EXPECT_NE(all[0].dwControlID, all[1].dwControlID);

  MIXERCONTROL one{};
  ASSERT_EQ(ByType(h, line.dwLineID, MIXERCONTROL_CONTROLTYPE_ONOFF, &one), MMSYSERR_NOERROR);
  EXPECT_EQ(std::memcmp(&one, &all[1], sizeof one), 0);
  // Types are matched exactly: the on/off switch is not handed out for a mute.
  EXPECT_EQ(ByType(h, line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &one), MIXERR_INVALCONTROL);

  MIXERCONTROL byId{};
  request.dwControlID = all[0].dwControlID;
  // The identifier alone finds the control. dwLineID goes in as 0 and comes back as the line that
  // owns it.
  request.dwLineID = 0;
  request.cControls = 1;
  request.pamxctrl = &byId;
  ASSERT_EQ(mixerGetLineControls(Obj(h), &request, MIXER_GETLINECONTROLSF_ONEBYID),
            MMSYSERR_NOERROR);
  EXPECT_EQ(request.dwLineID, line.dwLineID);
  EXPECT_EQ(std::memcmp(&byId, &all[0], sizeof byId), 0);

  // The whole list must be asked for, into records of the full size.
  request.dwLineID = line.dwLineID;
  request.pamxctrl = all.data();
  request.cControls = 1;
  EXPECT_EQ(mixerGetLineControls(Obj(h), &request, MIXER_GETLINECONTROLSF_ALL),
            MMSYSERR_INVALPARAM);
  request.cControls = 2;
  request.cbmxctrl = sizeof(MIXERCONTROL) - 4;
  EXPECT_EQ(mixerGetLineControls(Obj(h), &request, MIXER_GETLINECONTROLSF_ALL),
            MMSYSERR_INVALPARAM);
  request.cbmxctrl = sizeof(MIXERCONTROL);
  // Count and record size are right again here, so the unknown line is the only thing left to
  // refuse.
  request.dwLineID = 0x7FFF0000;
  EXPECT_EQ(mixerGetLineControls(Obj(h), &request, MIXER_GETLINECONTROLSF_ALL), MIXERR_INVALLINE);
}

TEST_F(MixerTest, ValuesAreReadAndWrittenPerChannelAndReachTheCard) {
  HMIXER h = Open(kEditor);
  MIXERCONTROL volume{}, onoff{};
  ASSERT_NO_FATAL_FAILURE(BoxLineControls(h, &volume, &onoff));

  // The two channels get different values, so swapped or merged channels would show.
  DWORD words[2] = {0x1234, 0x5678};
  auto d = Details(volume.dwControlID, 2, words);
  ASSERT_EQ(mixerSetControlDetails(Obj(h), &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
  // Taken after the write, since this local copy does not follow later changes. The pointer found
  // below leads into it, so devices has to stay alive while model is used.
  auto devices = tw::MixerDevices();
  auto* model = tw::FindMixerControl(devices, "Orvane Video Editor", "Volume Control",
                                     "Line/Mic/Video ", MIXERCONTROL_CONTROLTYPE_VOLUME);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->values, (std::vector<std::uint32_t>{0x1234, 0x5678}));

  // One channel reads the first and sets them all.
  DWORD first = 0;
  d = Details(volume.dwControlID, 1, &first);
  ASSERT_EQ(mixerGetControlDetails(Obj(h), &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
  EXPECT_EQ(first, 0x1234u);
  // Written through one channel and read back through two, so both words turning from 0x1234 and
  // 0x5678 into 0x4000 proves the spread.
  DWORD all = 0x4000;
  d = Details(volume.dwControlID, 1, &all);
  ASSERT_EQ(mixerSetControlDetails(Obj(h), &d, 0), MMSYSERR_NOERROR);
  d = Details(volume.dwControlID, 2, words);
  ASSERT_EQ(mixerGetControlDetails(Obj(h), &d, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(words[0], 0x4000u);
  EXPECT_EQ(words[1], 0x4000u);

  // A card changed by the test is what the next read sees.
  devices = tw::MixerDevices();
  // This changes only the local list; the card has the new value once SetMixerDevices installs it.
  tw::FindMixerControl(devices, "Orvane Video Editor", "Volume Control", "Line/Mic/Video ",
                       MIXERCONTROL_CONTROLTYPE_ONOFF)
      ->values = {1};
  tw::SetMixerDevices(devices);
  // Installing cards ends the handles opened before, so a new one is needed. The control
  // identifier found through the old handle still fits, because the layout of the card is
  // unchanged.
  h = Open(kEditor);
  DWORD on = 0;
  d = Details(onoff.dwControlID, 1, &on);
  ASSERT_EQ(mixerGetControlDetails(Obj(h), &d, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(on, 1u);
}

TEST_F(MixerTest, RefusedDetailsLeaveTheCardAsItWas) {
  HMIXER h = Open(kEditor);
  MIXERCONTROL volume{}, onoff{};
  ASSERT_NO_FATAL_FAILURE(BoxLineControls(h, &volume, &onoff));
  // Both are taken after the lookups, just before the refused writes, and compared at the end.
  const auto before = tw::MixerDevices();
  const std::size_t writes = tw::MixerWriteCount();

  // The middle word is one above the maximum 0xFFFF. Starting at words + 1 makes it the first
  // channel's value; starting at words gives a valid 1 first. With three channels the bad word is
  // included, yet MMSYSERR_INVALPARAM is expected, so the channel count is judged before the
  // values.
  DWORD words[3] = {1, 0x10000, 1};
  struct Case {
    const char* what;
    MIXERCONTROLDETAILS details;
    DWORD flags;
    MMRESULT result;
  } cases[] = {
      {"value past the maximum", Details(volume.dwControlID, 2, words + 1), 0, MIXERR_INVALVALUE},
      {"no such control", Details(0xFFFF, 1, words), 0, MIXERR_INVALCONTROL},
      {"three channels of a stereo line", Details(volume.dwControlID, 3, words), 0,
       MMSYSERR_INVALPARAM},
      {"two channels of a uniform control", Details(onoff.dwControlID, 2, words), 0,
       MMSYSERR_INVALPARAM},
      {"no channel", Details(onoff.dwControlID, 0, words), 0, MMSYSERR_INVALPARAM},
      {"no buffer", Details(onoff.dwControlID, 1, nullptr), 0, MMSYSERR_INVALPARAM},
      {"custom data", Details(onoff.dwControlID, 1, words), MIXER_SETCONTROLDETAILSF_CUSTOM,
       MMSYSERR_NOTSUPPORTED},
      {"unknown query", Details(onoff.dwControlID, 1, words), 0x5, MMSYSERR_INVALFLAG},
  };
  for (auto& c : cases) {
    EXPECT_EQ(mixerSetControlDetails(Obj(h), &c.details, c.flags), c.result) << c.what;
  }
  // Control, channel and value are valid in these two requests, so only the shortened size can be
  // the cause: the record by one byte, then the value with 2 bytes instead of 4.
  auto shortRecord = Details(onoff.dwControlID, 1, words);
  shortRecord.cbStruct = sizeof shortRecord - 1;
  EXPECT_EQ(mixerSetControlDetails(Obj(h), &shortRecord, 0), MMSYSERR_INVALPARAM);
  auto smallValue = Details(onoff.dwControlID, 1, words);
  smallValue.cbDetails = 2;
  EXPECT_EQ(mixerSetControlDetails(Obj(h), &smallValue, 0), MMSYSERR_INVALPARAM);

  EXPECT_EQ(tw::MixerDevices(), before);
  // The write count also catches a write that stored the value already there, which comparing the
  // cards would miss.
  EXPECT_EQ(tw::MixerWriteCount(), writes);
}

TEST_F(MixerTest, HandlesOpenCloseAndFailOnceTheirCardIsGone) {
  HMIXER h = nullptr;
  // A failed open must leave the caller's handle null, as checked next.
  EXPECT_EQ(mixerOpen(&h, 3, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(h, nullptr);
  // Asking for change messages to a window is refused, even though the card itself could be
  // opened.
  EXPECT_EQ(mixerOpen(&h, kEditor, 1, 0, CALLBACK_WINDOW), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(mixerOpen(nullptr, kEditor, 0, 0, 0), MMSYSERR_INVALPARAM);

  auto devices = tw::DefaultMixerDevices();
  // Makes the card act as if it were in use: the open fails with MMSYSERR_ALLOCATED and no handle
  // is counted.
  devices[kEditor].refuseOpen = true;
  tw::SetMixerDevices(devices);
  EXPECT_EQ(mixerOpen(&h, kEditor, 0, 0, 0), MMSYSERR_ALLOCATED);
  EXPECT_EQ(tw::OpenMixerCount(), 0u);

  tw::SetMixerDevices(tw::DefaultMixerDevices());
  // Opened without the helper, because this test closes the handle itself and checks what a second
  // close returns.
  ASSERT_EQ(mixerOpen(&h, kEditor, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(tw::OpenMixerCount(), 1u);
  MIXERLINE line{};
  line.cbStruct = sizeof line;
  // A handle names its card even under the plain mixer flag; a device id is no handle.
  EXPECT_EQ(mixerGetLineInfo(Obj(h), &line, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
  EXPECT_EQ(mixerGetLineInfo(reinterpret_cast<HMIXEROBJ>(std::uintptr_t{kEditor}), &line,
                             MIXER_OBJECTF_HMIXER),
            MMSYSERR_INVALHANDLE);

  // The card goes (and comes back as another device at the same id): the old handle is dead.
  tw::SetMixerDevices(tw::DefaultMixerDevices());
  // The new list equals the old one, yet the handle is dead: it belongs to the installed card, not
  // to its id or contents.
  EXPECT_EQ(mixerGetLineInfo(Obj(h), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_NODRIVER);
  // A dead handle still counts as open until it is closed, and only once can it be closed.
  EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(mixerClose(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(tw::OpenMixerCount(), 0u);

  tw::SetMixerDevices({});
  EXPECT_EQ(mixerGetNumDevs(), 0u);
}

}  // namespace
