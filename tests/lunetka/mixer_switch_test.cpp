// The box line's switch on the machine's sound card: found by its English or its localised name,
// set and read back through the card; every failing step leaves the caller's value, the card and
// the open handles as they were; the user's own setting survives previews.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine_run.h"
#include "platform/win32/sound_cards.h"
#include "platform/win32/testing.h"
#include "workbench/mixer_switch.h"

namespace {

namespace tw = plat::test::win32;
using Devices = std::vector<tw::MixerDeviceModel>;

// Used in two places: as the destination's name in the card model and as the name of the registry
// value under kMixerNamesKey, which reads "Volume" on a fresh machine.
constexpr char kSpeakers[] = "Volume Control";
// Put into output variables before a read, so that a read that finds nothing shows by leaving it
// there; it equals neither switch state.
constexpr DWORD kUntouched = 0xDEADBEEF;

// Gives each test a fresh machine and checks afterwards that no mixer handle or registry key
// stayed open. Speakers, Source and Switch return references or pointers into the device list
// passed in, which is a copy of the model; a change reaches the card only when the list goes back
// through SetMixerDevices, as ChangeCard does.
class MixerSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = std::make_unique<MachineRun>(); }
  void TearDown() override {
    EXPECT_EQ(tw::OpenMixerCount(), 0u);
    EXPECT_EQ(tw::OpenKeyCount(), 0u);
    machine_.reset();
  }

  // The editor card's speakers destination, whose last source is the box's line.
  static tw::MixerLineModel& Speakers(Devices& devices) {
    // Needs a list of at least two devices with the editor card at index 1, as on a fresh machine.
    for (auto& dest : devices[1].destinations)
      if (dest.name == kSpeakers) return dest;
    // A reference has to be returned even after the failure, so the first destination stands in
    // while the test is already marked failed.
    ADD_FAILURE() << "no speakers destination";
    return devices[1].destinations[0];
  }
  // The source line `source` there.
  static tw::MixerLineModel* Source(Devices& devices, const std::string& source) {
    for (auto& s : Speakers(devices).sources)
      if (s.name == source) return &s;
    return nullptr;
  }
  // Finds the card by product name, not by position, and may give null; callers that dereference
  // the result count on the line and its on/off control being there.
  static tw::MixerControlModel* Switch(Devices& devices, const std::string& source) {
    return tw::FindMixerControl(devices, kPreviewMixerProduct, kSpeakers, source,
                                MIXERCONTROL_CONTROLTYPE_ONOFF);
  }
  // The box line's switch as the card holds it now.
  static std::vector<std::uint32_t> BoxSwitch() {
    Devices devices = tw::MixerDevices();
    auto* c = Switch(devices, kPreviewMixerLine);
    // Empty means that no switch was found, which is different from a switch that is off, {0}.
    return c ? c->values : std::vector<std::uint32_t>{};
  }
  static void ChangeCard(const std::function<void(Devices&)>& change) {
    Devices devices = tw::MixerDevices();
    change(devices);
    tw::SetMixerDevices(devices);
  }

  // Without `terminated` the closing zero byte is left out of the stored size: "abc" is stored as
  // 3 bytes instead of 4. A missing key is created. A failed ASSERT leaves only this helper, not
  // the test that called it.
  static void SetText(const char* key, const char* name, const std::string& text,
                      bool terminated = true) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + (terminated ? 1 : 0))),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void DeleteValue(const char* key, const char* name) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, name), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static std::string ReadText(const char* key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "(none)";
    char data[256] = {};
    // One byte is held back and the buffer starts zeroed, so text stored without a terminator
    // still ends in a zero.
    DWORD size = sizeof data - 1;
    LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? data : "(none)";
  }

  std::unique_ptr<MachineRun> machine_;
};

// Pins the state the other tests start from: the editor card at index 1, where Speakers looks, the
// box line off, and both registry names in place, the English line name standing for itself.
TEST_F(MixerSwitchTest, FreshMachineHasTheCardAndTheInstallationsLineNames) {
  Devices devices = tw::MixerDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[1].product, kPreviewMixerProduct);
  EXPECT_NE(devices[0].product, kPreviewMixerProduct);
  EXPECT_EQ(BoxSwitch(), std::vector<std::uint32_t>{kMixerSwitchOff});
  EXPECT_EQ(ReadText(kMixerNamesKey, kSpeakers), "Volume");
  EXPECT_EQ(ReadText(kLocalLineNamesKey, kPreviewMixerLine), kPreviewMixerLine);
}

// Only the box line changes: the generic lines before it ("Line", "Mic") have switches of their
// own, and the recording side has a line of the same name.
TEST_F(MixerSwitchTest, SwitchFoundByEnglishNameIsSetAndReadBack) {
  // With the registry name gone, only the English name is left to find the line by.
  DeleteValue(kLocalLineNamesKey, kPreviewMixerLine);
  Devices expected = tw::MixerDevices();
  const std::size_t writes = tw::MixerWriteCount();

  SetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, kMixerSwitchOn);
  // The expected list differs in this one value, so comparing whole lists also shows that no other
  // line or device changed.
  Switch(expected, kPreviewMixerLine)->values = {1};
  EXPECT_EQ(tw::MixerDevices(), expected);
  EXPECT_EQ(tw::MixerWriteCount(), writes + 1);

  DWORD value = kUntouched;
  GetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, &value);
  EXPECT_EQ(value, kMixerSwitchOn);

  SetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, kMixerSwitchOff);
  GetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, &value);
  EXPECT_EQ(value, kMixerSwitchOff);
  EXPECT_EQ(tw::MixerDevices(), tw::DefaultMixerDevices());
}

// A localised system: the card names the line in its language, and the installation recorded
// that name under the English one. The card's short name is the name cut to 15 bytes.
TEST_F(MixerSwitchTest, SwitchFoundByLocalisedRegistryName) {
  // Up to "Vid" the name takes 5 + 1 + 5 + 1 + 3 = 15 bytes, so a cut at 15 falls just before the
  // two-byte "é" and loses the last two letters.
  const std::string french = "Ligne/Micro/Vid\xC3\xA9o";
  ChangeCard([&](Devices& d) {
    auto* line = Source(d, kPreviewMixerLine);
    line->name = french;
    line->shortName = french;
  });
  // In the last case the registry holds the English name while the card's line has the French one,
  // so the lookup finds nothing. The long text is split into several literals because a hex escape
  // would otherwise take the "e" after it as another digit.
  struct Case {
    const char* what;
    std::string value;
    bool terminated;
    bool found;
  } cases[] = {
      {"terminated text", french, true, true},
      {"text stored without its terminator", french, false, true},
      {"a longer text, kept to 31 characters", french + " (entr\xC3\xA9" "e du bo\xC3\xAEtier vid\xC3\xA9o)", true, true},
      {"the English name only", kPreviewMixerLine, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetText(kLocalLineNamesKey, kPreviewMixerLine, c.value, c.terminated);
    // An earlier case may have left the switch on; without this reset the case that finds no line
    // would read 1 instead of 0.
    ChangeCard([&](Devices& d) { Switch(d, french)->values = {0}; });
    SetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, kMixerSwitchOn);
    Devices now = tw::MixerDevices();
    EXPECT_EQ(Switch(now, french)->values, std::vector<std::uint32_t>{c.found ? 1u : 0u});
    DWORD value = kUntouched;
    GetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, &value);
    EXPECT_EQ(value, c.found ? kMixerSwitchOn : kUntouched);
  }
}

TEST_F(MixerSwitchTest, EveryFailingStepLeavesTheValueAndTheCardUntouched) {
  // A null function leaves that side as it is. The overlong speakers value takes 6 + 2 + 11 = 19
  // bytes, as its "ä" is two bytes in UTF-8.
  struct Case {
    const char* what;
    std::function<void(Devices&)> card;
    std::function<void()> registry;
  } cases[] = {
      {"no mixer devices at all", [](Devices& d) { d.clear(); }, nullptr},
      {"no mixer of that product", [](Devices& d) { d.erase(d.begin() + 1); }, nullptr},
      {"a product name that differs in case",
       [](Devices& d) { d[1].product = "orvane video editor"; }, nullptr},
      {"the mixer refuses to open", [](Devices& d) { d[1].refuseOpen = true; }, nullptr},
      {"no speakers destination",
       [](Devices& d) {
         // The name stays and only the component type changes, which shows that the right name
         // does not make up for the wrong type.
         for (auto& dest : d[1].destinations)
           if (dest.name == kSpeakers) dest.componentType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
       },
       nullptr},
      {"the installation's key is missing", nullptr,
       [] { ASSERT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, kMixerNamesKey), ERROR_SUCCESS); }},
      {"no value for the speakers line", nullptr,
       [] { DeleteValue(kMixerNamesKey, kSpeakers); }},
      {"a speakers value longer than 16 bytes", nullptr,
       [] { SetText(kMixerNamesKey, kSpeakers, "Lautst\xC3\xA4rkeregelung"); }},
      {"no line of that name",
       [](Devices& d) {
         // Both names have to change, because a matching short name alone is enough to select a
         // line.
         auto* line = Source(d, kPreviewMixerLine);
         line->name = line->shortName = "Aux";
       },
       nullptr},
      {"only generic lines whose short names occur in the name",
       [](Devices& d) { Speakers(d).sources.pop_back(); },
       nullptr},
      {"a line with an empty short name",
       [](Devices& d) {
         // An empty string occurs in every text, so a plain substring test would take this line
         // for the box's. The box's own line, the last source, is then removed so that nothing
         // else can match.
         Source(d, "Line In")->shortName = "";
         Speakers(d).sources.pop_back();
       },
       nullptr},
      {"no on/off control on the line",
       [](Devices& d) { Source(d, kPreviewMixerLine)->controls.pop_back(); }, nullptr},
      {"no controls at all on the line",
       [](Devices& d) { Source(d, kPreviewMixerLine)->controls.clear(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old machine goes before the new one is built; assigning directly would have both alive
    // for a moment.
    machine_.reset();
    machine_ = std::make_unique<MachineRun>();
    if (c.card) ChangeCard(c.card);
    if (c.registry) c.registry();
    // Taken after the case's change, so the comparison below covers just the read and the write.
    const Devices before = tw::MixerDevices();
    const std::size_t writes = tw::MixerWriteCount();

    DWORD value = kUntouched;
    GetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, &value);
    EXPECT_EQ(value, kUntouched);
    SetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, kMixerSwitchOn);
    EXPECT_EQ(tw::MixerDevices(), before);
    EXPECT_EQ(tw::MixerWriteCount(), writes);
    // Checked per case, so a leak shows under the case that caused it and not only in TearDown.
    EXPECT_EQ(tw::OpenMixerCount(), 0u);
    EXPECT_EQ(tw::OpenKeyCount(), 0u);
  }
}

TEST_F(MixerSwitchTest, FirstMatchingLineWinsAndADisabledSwitchIsLeftAlone) {
  // Another line that stands for the box's line, earlier in the mix.
  ChangeCard([](Devices& d) {
    // Only the short name is changed. The microphone keeps its full name, so Switch can still find
    // it by that, while the lookup under test meets it before the box's line.
    auto* mic = Source(d, "Microphone");
    mic->shortName = kPreviewMixerLine;
  });
  SetMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, kMixerSwitchOn);
  Devices now = tw::MixerDevices();
  EXPECT_EQ(Switch(now, "Microphone")->values, std::vector<std::uint32_t>{1});
  EXPECT_EQ(Switch(now, kPreviewMixerLine)->values, std::vector<std::uint32_t>{0});

  ChangeCard([](Devices& d) {
    Switch(d, "Microphone")->flags |= MIXERCONTROL_CONTROLF_DISABLED;
    // Back to 0, so that a write to the disabled switch would show as 1.
    Switch(d, "Microphone")->values = {0};
  });
  const Devices before = tw::MixerDevices();
  const std::size_t writes = tw::MixerWriteCount();
  // A disabled switch counts as success without a write; reading it still works and gives its
  // value.
  EXPECT_EQ(WriteMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, kMixerSwitchOn), S_OK);
  EXPECT_EQ(tw::MixerDevices(), before);
  EXPECT_EQ(tw::MixerWriteCount(), writes);
  DWORD value = kUntouched;
  EXPECT_EQ(ReadMixerLineSwitch(kPreviewMixerProduct, kPreviewMixerLine, &value), S_OK);
  EXPECT_EQ(value, 0u);
}

// "Line/Mic/Video " is 4 + 1 + 3 + 1 + 5 + 1 = 15 bytes and fits whole, so only the full text
// matches, in the same case, though its trailing space may be lost. The French name has 18 bytes,
// so its first 15 stand for it. "Line/Mic/Vid" is a prefix too, but at 12 bytes it was not cut for
// lack of room and is refused.
TEST_F(MixerSwitchTest, ShortNamesStandForTheWholeNameThatFits) {
  struct Case {
    const char* shortName;
    const char* wanted;
    bool matches;
  } cases[] = {
      {"Line/Mic/Video ", "Line/Mic/Video ", true},
      {"Line/Mic/Video", "Line/Mic/Video ", true},
      {"Ligne/Micro/Vid", "Ligne/Micro/Vid\xC3\xA9o", true},
      {"Line", "Line/Mic/Video ", false},
      {"Mic", "Line/Mic/Video ", false},
      {"Video ", "Line/Mic/Video ", false},
      {"", "Line/Mic/Video ", false},
      {" ", "Line/Mic/Video ", false},
      {"line/mic/video ", "Line/Mic/Video ", false},
      {"Line/Mic/Vid", "Line/Mic/Video ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShortNameMatches(c.shortName, c.wanted), c.matches)
        << "'" << c.shortName << "' for '" << c.wanted << "'";
}

// The steps themselves, on the line's stereo volume: two channels travel as the low and the high
// word; a control of a kind that holds no plain value is refused.
TEST_F(MixerSwitchTest, StepsCarryTwoChannelsAndRefuseOtherKindsOfControl) {
  // The added meter sits on the same line as the volume, so one lookup path yields both an
  // accepted and a refused kind of control.
  ChangeCard([](Devices& d) {
    tw::MixerControlModel meter;
    meter.type = MIXERCONTROL_CONTROLTYPE_PEAKMETER;
    meter.shortName = meter.name = "Peak";
    meter.minimum = -32768;
    meter.maximum = 32767;
    meter.values = {5, 7};
    Source(d, kPreviewMixerLine)->controls.push_back(meter);
  });
  HMIXER mixer = nullptr;
  // The handle comes back open and belongs to the caller, hence the mixerClose at the end;
  // TearDown would count it otherwise.
  ASSERT_EQ(FindMixer(kPreviewMixerProduct, &mixer), S_OK);
  MIXERCONTROL volume{}, meter{};
  ASSERT_EQ(FindLineControl(mixer, kPreviewMixerLine, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume),
            S_OK);
  ASSERT_EQ(FindLineControl(mixer, kPreviewMixerLine, MIXERCONTROL_CONTROLTYPE_PEAKMETER, &meter),
            S_OK);

  // The low word 0x1234 goes to the first channel and the high word 0x5678 to the second.
  EXPECT_EQ(SetControlValue(mixer, volume, 2, 0x56781234), S_OK);
  Devices now = tw::MixerDevices();
  EXPECT_EQ(tw::FindMixerControl(now, kPreviewMixerProduct, kSpeakers, kPreviewMixerLine,
                                 MIXERCONTROL_CONTROLTYPE_VOLUME)
                ->values,
            (std::vector<std::uint32_t>{0x1234, 0x5678}));
  DWORD value = 0;
  EXPECT_EQ(GetControlValue(mixer, volume, 2, &value), S_OK);
  EXPECT_EQ(value, 0x56781234u);
  // With one channel asked for, only the low word is filled, from the first channel.
  EXPECT_EQ(GetControlValue(mixer, volume, 1, &value), S_OK);
  EXPECT_EQ(value, 0x1234u);

  value = kUntouched;
  // Taken after the volume was changed, so it shows only what the refused calls do.
  const Devices before = tw::MixerDevices();
  EXPECT_EQ(GetControlValue(mixer, meter, 1, &value), E_FAIL);
  EXPECT_EQ(SetControlValue(mixer, meter, 1, 1), E_FAIL);
  EXPECT_EQ(value, kUntouched);
  EXPECT_EQ(tw::MixerDevices(), before);
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

// Previews rebuilt one after another keep the setting the user had before the first; it comes
// back once, and nothing is written back when nothing was saved.
TEST_F(MixerSwitchTest, KeeperSavesTheUsersSettingOncePerPreviewAndRestoresItOnce) {
  // Both starting states are tried: with 0 the restore has to switch the line off again, with 1 it
  // has to leave it on.
  for (std::uint32_t user : {0u, 1u}) {
    SCOPED_TRACE(user);
    ChangeCard([&](Devices& d) { Switch(d, kPreviewMixerLine)->values = {user}; });
    CMixerLineKeeper keeper;
    const std::size_t writes = tw::MixerWriteCount();
    // Nothing has been saved yet, so this must not touch the card.
    keeper.Restore();
    EXPECT_EQ(tw::MixerWriteCount(), writes);

    keeper.SwitchOn();
    // The second call finds the switch already on. If it saved again, a user's 0 would be replaced
    // by the 1 that the first call wrote.
    keeper.SwitchOn();
    EXPECT_EQ(BoxSwitch(), std::vector<std::uint32_t>{1});
    ASSERT_TRUE(keeper.HasSaved());
    EXPECT_EQ(keeper.SavedValue(), user);

    keeper.Restore();
    EXPECT_EQ(BoxSwitch(), std::vector<std::uint32_t>{user});
    EXPECT_FALSE(keeper.HasSaved());
    const std::size_t restored = tw::MixerWriteCount();
    // The first Restore dropped the saved value, so a second has nothing to write and cannot undo
    // a later change by the user.
    keeper.Restore();
    EXPECT_EQ(tw::MixerWriteCount(), restored);
  }
}

// A card that is away: nothing is saved and the line is not switched on when it comes back
// mid-preview; a setting saved before the card went is written back once it is there again.
TEST_F(MixerSwitchTest, KeeperNeverLosesTheSettingWhileTheCardIsAway) {
  const Devices present = tw::MixerDevices();
  CMixerLineKeeper keeper;
  // An empty list stands for the card being away, so SwitchOn can read no setting to save.
  tw::SetMixerDevices({});
  keeper.SwitchOn();
  EXPECT_FALSE(keeper.HasSaved());
  tw::SetMixerDevices(present);
  const std::size_t writes = tw::MixerWriteCount();
  keeper.Restore();
  EXPECT_EQ(tw::MixerWriteCount(), writes);

  keeper.SwitchOn();
  ASSERT_TRUE(keeper.HasSaved());
  // The card goes while the user's 0 is saved and the line is on. Restore cannot write now, so it
  // has to hold on to the value for a later try.
  tw::SetMixerDevices({});
  keeper.Restore();
  EXPECT_TRUE(keeper.HasSaved());
  Devices back = present;
  // The card returns with the line still on, as the preview left it. `present` holds the switch at
  // 0, so without this line the last check would pass even if nothing were written back.
  Switch(back, kPreviewMixerLine)->values = {1};
  tw::SetMixerDevices(back);
  keeper.Restore();
  EXPECT_FALSE(keeper.HasSaved());
  EXPECT_EQ(BoxSwitch(), std::vector<std::uint32_t>{0});
}

}  // namespace
