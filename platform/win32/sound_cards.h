// The machine's sound cards, as the mixer API (mmsystem.h) sees them: mixer devices in device-id
// order, each with destination lines, their source lines, and the controls of every line.
// This header has no Win32 types, so that the machine can include it beside the kernel's names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::win32 {

// A machine that starts puts in the default cards (test::win32::DefaultMixerDevices) and, when
// the hive has none yet, the mixer line names that the box's installation records under
// HKEY_LOCAL_MACHINE "Software\Halcyra Tech"; a machine that ends takes the cards out.
void StartSoundCards();
void StopSoundCards();

}  // namespace plat::win32

// Test interface: the cards' lines and controls, read and set as a whole; the system's code never
// uses it. Types and flags are the mixer API's constants (MIXERLINE_*, MIXERCONTROL_*).
namespace plat::test::win32 {

struct MixerControlModel {
  std::uint32_t type = 0;   // MIXERCONTROL_CONTROLTYPE_*
  std::string shortName;    // cut to 15 bytes when reported
  std::string name;         // cut to 63 bytes when reported
  std::uint32_t flags = 0;  // MIXERCONTROL_CONTROLF_*
  std::uint32_t items = 0;  // with MIXERCONTROL_CONTROLF_MULTIPLE: the item count
  std::int32_t minimum = 0;
  std::int32_t maximum = 1;
  std::uint32_t steps = 0;
  // The control's state: one word per channel of its line (one for a uniform control), times
  // the item count for a multiple control, channel by channel.
  std::vector<std::uint32_t> values;
  bool operator==(const MixerControlModel&) const = default;
};

struct MixerLineModel {
  std::uint32_t componentType = 0;  // MIXERLINE_COMPONENTTYPE_*
  std::string shortName;
  std::string name;
  std::uint32_t channels = 2;
  std::uint32_t flags = 1;       // MIXERLINE_LINEF_* (the source bit is added for sources)
  std::uint32_t targetType = 0;  // MIXERLINE_TARGETTYPE_*
  std::vector<MixerControlModel> controls;
  std::vector<MixerLineModel> sources;  // of a destination line; empty for a source line
  bool operator==(const MixerLineModel&) const = default;
};

struct MixerDeviceModel {
  std::string product;  // cut to 31 bytes when reported
  std::uint16_t manufacturer = 1;
  std::uint16_t productId = 1;
  std::uint32_t driverVersion = 0x0100;
  bool refuseOpen = false;  // mixerOpen fails with MMSYSERR_ALLOCATED
  std::vector<MixerLineModel> destinations;
  bool operator==(const MixerDeviceModel&) const = default;
};

// The cards of a fresh machine: "Onboard Audio", "Orvane Video Editor" (whose speakers
// destination "Volume Control" mixes "Wave", "Line In", "Microphone", "CD Audio" and the box's
// "Line/Mic/Video ", that one with an on/off switch that is off) and "USB Headset".
std::vector<MixerDeviceModel> DefaultMixerDevices();

// The cards as they are now, with every control's current values.
std::vector<MixerDeviceModel> MixerDevices();
// Replaces the cards (a card that comes or goes); handles of the devices that were there before
// fail from now on with MMSYSERR_NODRIVER.
void SetMixerDevices(std::vector<MixerDeviceModel> devices);

// The first control of `type` on the source line named `source` of the destination line named
// `destination` (an empty source: on the destination line itself) of the first device named
// `product`, in `devices`; null when there is none.
MixerControlModel* FindMixerControl(std::vector<MixerDeviceModel>& devices,
                                    const std::string& product, const std::string& destination,
                                    const std::string& source, std::uint32_t type);

// Mixer handles open in the process, and control writes that succeeded so far.
std::size_t OpenMixerCount();
std::size_t MixerWriteCount();

}  // namespace plat::test::win32
