// The machine's sound cards: the default set, the test interface over them, and the mixer line
// names that the box's installation leaves in the registry.
#include "platform/win32/sound_cards.h"

#include <string_view>

#include "platform/base/hive.h"
#include "platform/win32/internal/sound_cards.h"
#include "platform/win32/mmsystem.h"

namespace plat::win32::detail {

// The one instance is a function-local static, so it is built on the first call, even when that
// comes from another file's static initialiser. It hands out a plain reference without locking:
// hold `cards.mutex` while reading or changing `devices` or `writes`, as the functions below do.
SoundCards& TheSoundCards() {
  static SoundCards cards;
  return cards;
}

}  // namespace plat::win32::detail

namespace {

using plat::test::win32::MixerControlModel;
using plat::test::win32::MixerDeviceModel;
using plat::test::win32::MixerLineModel;

constexpr std::uint32_t kFullScale = 0xFFFF;

// A uniform control holds one word, any other one per channel of its line.
MixerControlModel Control(std::uint32_t type, std::string shortName, std::string name,
                          std::uint32_t channels, std::uint32_t value, bool uniform) {
  MixerControlModel c;
  c.type = type;
  c.shortName = std::move(shortName);
  c.name = std::move(name);
  c.flags = uniform ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
  // Boolean controls keep the model's defaults, a range of 0 to 1 with no steps. The others get 0
  // to 65535: a volume ends up with maximum 65535, a mute with maximum 1.
  if ((type & MIXERCONTROL_CT_UNITS_MASK) != MIXERCONTROL_CT_UNITS_BOOLEAN) {
    c.maximum = static_cast<std::int32_t>(kFullScale);
    c.steps = kFullScale;
  }
  // The length of `values` must agree with the uniform flag set above. `Volume(2, 0xC000)` yields
  // {0xC000, 0xC000}, while `Mute(true)` yields the single word {1} whatever the channel count.
  c.values.assign(uniform ? 1 : channels, value);
  return c;
}

// Not uniform, so `channels` must equal the channel count of the line that receives the control.
// Nothing checks this: the one-channel microphone lines have to pass 1 here as well.
MixerControlModel Volume(std::uint32_t channels, std::uint32_t value) {
  return Control(MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", "Volume", channels, value, false);
}
MixerControlModel Mute(bool on) {
  return Control(MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", "Mute", 1, on, true);
}
// A separate control type from the mute, so a search by type on a line built with this switch does
// not find a mute, and the other way round.
MixerControlModel OnOff(bool on) {
  return Control(MIXERCONTROL_CONTROLTYPE_ONOFF, "On", "On/Off", 1, on, true);
}

// Every line starts out active with target type 0; a caller that needs a wave target sets it on
// the result. Leaving out `sources` gives a line with nothing below it, which is how the source
// lines are made.
MixerLineModel Line(std::uint32_t component, std::string shortName, std::string name,
                    std::uint32_t channels, std::vector<MixerControlModel> controls,
                    std::vector<MixerLineModel> sources = {}) {
  MixerLineModel l;
  l.componentType = component;
  l.shortName = std::move(shortName);
  l.name = std::move(name);
  l.channels = channels;
  l.flags = MIXERLINE_LINEF_ACTIVE;
  l.controls = std::move(controls);
  l.sources = std::move(sources);
  return l;
}

// The driver version and `refuseOpen` stay at the model's defaults, so each card built here can be
// opened.
MixerDeviceModel Device(std::string product, std::uint16_t mid, std::uint16_t pid,
                        std::vector<MixerLineModel> destinations) {
  MixerDeviceModel d;
  d.product = std::move(product);
  d.manufacturer = mid;
  d.productId = pid;
  d.destinations = std::move(destinations);
  return d;
}

// The PC's own codec.
MixerDeviceModel OnboardAudio() {
  MixerLineModel speakers = Line(
      MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Master", "Master Volume", 2,
      {Volume(2, 0xC000), Mute(false)},
      {Line(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "Wave", "Wave", 2, {Volume(2, 0xC000), Mute(false)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line", "Line In", 2, {Volume(2, 0x8000), Mute(true)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "Mic", "Microphone", 1,
            {Volume(1, 0x8000), Mute(true)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, "CD", "CD Audio", 2,
            {Volume(2, 0x8000), Mute(false)})});
  // Index 0 is the "Wave" line of the list above. A source inserted before it would take over the
  // wave-out target.
  speakers.sources[0].targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
  return Device("Onboard Audio", 0x0101, 0x0010, {speakers});
}

// The card whose playback mix carries the box's analog audio. Its recording side lists a line of
// the same name, and its generic lines come first, so that only a lookup on the right
// destination by the right name finds the box's line.
MixerDeviceModel VideoEditorCard() {
  MixerLineModel recording = Line(
      MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Recording", "Recording Control", 2, {Volume(2, 0xFFFF)},
      {Line(MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line/Mic/Video ", "Line/Mic/Video ", 2,
            {Volume(2, 0xFFFF), OnOff(true)})});
  recording.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
  // The last source's name ends in a space. Names are compared exactly, so the space has to stay
  // the same here, in the recording line above and in the registry values written below.
  MixerLineModel speakers = Line(
      MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Volume", "Volume Control", 2,
      {Volume(2, 0xC000), Mute(false)},
      {Line(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "Wave", "Wave", 2, {Volume(2, 0xC000), Mute(false)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line", "Line In", 2, {Volume(2, 0x8000), OnOff(false)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "Mic", "Microphone", 1,
            {Volume(1, 0x8000), OnOff(false)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, "CD", "CD Audio", 2,
            {Volume(2, 0x8000), Mute(false)}),
       Line(MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line/Mic/Video ", "Line/Mic/Video ", 2,
            {Volume(2, 0xC000), OnOff(false)})});
  speakers.sources[0].targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
  // Recording is destination 0 and speakers destination 1, so code that simply takes the first
  // destination lands on the recording side.
  return Device("Orvane Video Editor", 0x0203, 0x0701, {recording, speakers});
}

// Here the wave-out target sits on the speaker destination itself, because that line has no
// sources. The capture destination has no controls of its own, only those of its microphone, so a
// search on it with an empty source name finds nothing.
MixerDeviceModel UsbHeadset() {
  MixerLineModel speaker = Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Speaker", "Speaker", 2,
                                {Volume(2, 0x6000), Mute(false)});
  speaker.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
  MixerLineModel capture = Line(
      MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Capture", "Capture", 1, {},
      {Line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "Mic", "Microphone", 1,
            {Volume(1, 0x8000), Mute(false)})});
  capture.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
  return Device("USB Headset", 0x0305, 0x0002, {speaker, capture});
}

// Encodes the text as little-endian UTF-16 followed by a two-byte terminator, and the terminator
// counts in the stored size: "Volume" has 6 units and becomes 14 bytes.
std::vector<std::uint8_t> RegSz(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// What the box's installation wrote: a value named after the video editor card's speakers line
// (its content unused by the program), and the name under which this system's language shows
// the box's source line (here the English one).
void RecordInstalledLineNames() {
  plat::registry::Hive* hive = plat::registry::Current();
  // The parent key alone decides. If it exists, nothing below it is written, so values changed or
  // removed since the first start stay that way on the next one.
  if (!hive || hive->KeyExists(u"Machine\\Software\\Halcyra Tech")) return;
  const std::u16string names = u"Machine\\Software\\Halcyra Tech\\MixerName";
  const std::u16string local = u"Machine\\Software\\Halcyra Tech\\QvUsb\\MixerName";
  const auto speakers = RegSz(u"Volume");
  const auto line = RegSz(u"Line/Mic/Video ");
  // The two keys are handled independently: failing to create one skips only its own value.
  if (hive->CreateKey(names))
    hive->SetValue(names, u"Volume Control", plat::registry::REG_SZ, speakers.data(),
                   speakers.size());
  if (hive->CreateKey(local))
    hive->SetValue(local, u"Line/Mic/Video ", plat::registry::REG_SZ, line.data(), line.size());
}

// Returns the first line whose full name matches exactly, case and spaces included; the short name
// is not looked at. The pointer refers into `lines` and is invalid once that vector reallocates or
// goes away.
MixerLineModel* FindLine(std::vector<MixerLineModel>& lines, const std::string& name) {
  for (auto& l : lines)
    if (l.name == name) return &l;
  return nullptr;
}

}  // namespace

namespace plat::win32 {

void StartSoundCards() {
  test::win32::SetMixerDevices(test::win32::DefaultMixerDevices());
  RecordInstalledLineNames();
}

void StopSoundCards() { test::win32::SetMixerDevices({}); }

}  // namespace plat::win32

namespace plat::test::win32 {

std::vector<MixerDeviceModel> DefaultMixerDevices() {
  return {OnboardAudio(), VideoEditorCard(), UsbHeadset()};
}

// Copies the models while holding the lock. Editing the result leaves the live cards alone until
// it is handed to `SetMixerDevices`.
std::vector<MixerDeviceModel> MixerDevices() {
  auto& cards = plat::win32::detail::TheSoundCards();
  std::lock_guard<std::mutex> lock(cards.mutex);
  std::vector<MixerDeviceModel> out;
  for (auto& card : cards.devices) out.push_back(card->model);
  return out;
}

// Each model gets a new `SoundCard`, even when it equals one already present, so a card is never
// carried over from the previous set. The write counter is not reset.
void SetMixerDevices(std::vector<MixerDeviceModel> devices) {
  std::vector<std::shared_ptr<plat::win32::detail::SoundCard>> fresh;
  for (auto& d : devices)
    fresh.push_back(std::make_shared<plat::win32::detail::SoundCard>(
        plat::win32::detail::SoundCard{std::move(d)}));
  auto& cards = plat::win32::detail::TheSoundCards();
  std::lock_guard<std::mutex> lock(cards.mutex);
  // After the swap `fresh` holds the old cards. It was declared before the lock, so it is
  // destroyed after the mutex is released and the old cards are let go outside the lock.
  cards.devices.swap(fresh);
}

// Works on the caller's vector, not on the live cards, and the result points into it. With the
// default cards, "Orvane Video Editor", "Volume Control", "Line/Mic/Video " and the on/off type
// give a switch whose values are {0}; the mute type gives null, as that line has none.
MixerControlModel* FindMixerControl(std::vector<MixerDeviceModel>& devices,
                                    const std::string& product, const std::string& destination,
                                    const std::string& source, std::uint32_t type) {
  for (auto& d : devices) {
    if (d.product != product) continue;
    MixerLineModel* l = FindLine(d.destinations, destination);
    if (l && !source.empty()) l = FindLine(l->sources, source);
    // The first device with the product name settles the search: if its line or control is
    // missing, a second device of the same name is not tried.
    if (!l) return nullptr;
    for (auto& c : l->controls)
      if (c.type == type) return &c;
    return nullptr;
  }
  return nullptr;
}

// The count runs on across card replacements, so a test should compare the values before and after
// its action rather than expect zero.
std::size_t MixerWriteCount() {
  auto& cards = plat::win32::detail::TheSoundCards();
  std::lock_guard<std::mutex> lock(cards.mutex);
  return cards.writes;
}

}  // namespace plat::test::win32
