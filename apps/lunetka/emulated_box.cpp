/*
 * Turns the panel's choices of signal and picture into settings of the simulated box's chips, and
 * reads them back. Two tables hold the mapping for both directions. Nothing is cached here: the
 * getters read the box's state through Inspect and the setters change it through Configure or the
 * box's own calls. The box is created with its signals, camera and tape set but unplugged, and
 * Plug and Unplug then attach it to the machine's bus or remove it.
 */
#include "apps/lunetka/emulated_box.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/chips.h"
#include "platform/base/clock.h"
#include "platform/machine/machine.h"

namespace lunetka {
namespace {

// A choice of the panel: its value, its name and what the box's chips take for it.
template <class T, class Chip>
struct Choice {
  T value;
  const char* name;
  Chip chip;
};

// The row order is the order AllSignals gives, and the first row is what a failed lookup falls
// back to. None and NTSC-M share a chip value, so a search by chip value must skip None.
constexpr Choice<Signal, boxsim::LineStandard> kSignals[] = {
    {Signal::None, "None", boxsim::LineStandard::NtscM},
    {Signal::NtscM, "NTSC-M", boxsim::LineStandard::NtscM},
    {Signal::Ntsc443, "NTSC 4.43", boxsim::LineStandard::Ntsc443},
    {Signal::Pal, "PAL", boxsim::LineStandard::Pal},
    {Signal::PalM, "PAL-M", boxsim::LineStandard::PalM},
    {Signal::PalN, "PAL-N", boxsim::LineStandard::PalN},
    {Signal::Secam, "SECAM", boxsim::LineStandard::Secam},
};

// Bars comes first and so is also the answer for a pattern that has no row.
constexpr Choice<Picture, boxsim::Pattern> kPictures[] = {
    {Picture::Bars, "Colour bars", boxsim::Pattern::Bars},
    {Picture::Ramp, "Grey ramp", boxsim::Pattern::Ramp},
};

// The reference points into a constant table and stays valid for the whole run, which is why names
// can be returned from it as plain pointers.
template <class T, class Chip, std::size_t N>
const Choice<T, Chip>& EntryOf(const Choice<T, Chip> (&table)[N], T value) {
  for (const auto& e : table)
    if (e.value == value) return e;
  return table[0];
}

// The first choice the chips' value stands for, `skip` aside.
template <class T, class Chip, std::size_t N>
T ValueOf(const Choice<T, Chip> (&table)[N], Chip chip, std::optional<T> skip = std::nullopt) {
  // An empty `skip` equals no value, so by default no row is passed over. With None skipped, the
  // chip value NtscM gives Signal::NtscM; without that, the first row would match and give None.
  for (const auto& e : table)
    if (e.value != skip && e.chip == chip) return e.value;
  return table[0].value;
}

template <class T, class Chip, std::size_t N>
std::vector<T> Values(const Choice<T, Chip> (&table)[N]) {
  std::vector<T> v;
  for (const auto& e : table) v.push_back(e.value);
  return v;
}

// The signal on an input, its picture kept.
boxsim::InputSignal ToInput(Signal signal, boxsim::InputSignal input = {}) {
  // Only presence and standard are replaced. The pattern of the given input survives, even through
  // None, so a signal switched off and on again shows the same picture.
  input.present = signal != Signal::None;
  input.standard = EntryOf(kSignals, signal).chip;
  return input;
}

// Presence decides first: an absent input still carries a line standard, which must not be shown
// as a signal.
Signal FromInput(const boxsim::InputSignal& input) {
  return input.present ? ValueOf(kSignals, input.standard, std::optional(Signal::None)) : Signal::None;
}

// The camera on the 1394 port as the shop sells it.
boxsim::CameraIdentity TheCamera() {
  boxsim::CameraIdentity identity;
  identity.uniqueIdHigh = 0x0080C8F1;
  identity.uniqueIdLow = 0x00A1B2C3;
  identity.text1 = "Halcyra";
  identity.text2 = "DV-100";
  return identity;
}

}  // namespace

const std::vector<Signal>& AllSignals() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<Signal> all = Values(kSignals);
  return all;
}

const char* SignalName(Signal signal) { return EntryOf(kSignals, signal).name; }

const std::vector<Picture>& AllPictures() {
  static const std::vector<Picture> all = Values(kPictures);
  return all;
}

const char* PictureName(Picture picture) { return EntryOf(kPictures, picture).name; }

// Holds the machine by reference and does not own it, so the machine must outlive the EmulatedBox.
struct EmulatedBox::Impl {
  plat::Machine& machine;
  std::shared_ptr<boxsim::Box> box;
};

EmulatedBox::EmulatedBox(const BoxSetup& setup) {
  plat::Machine* machine = plat::Machine::Current();
  // Without a machine there is no bus to plug into and nothing for Impl to refer to, so the
  // program ends here.
  if (!machine) std::abort();
  boxsim::Config config;
  config.firmwareRunning = setup.warm;
  config.recordCapture = setup.recordCapture;
  if (setup.camera) config.camera = TheCamera();
  impl_ = std::make_unique<Impl>(Impl{*machine, boxsim::Box::Create(config)});
  // Set while the box is still unplugged, so the driver finds the signals in place when it first
  // meets the device.
  impl_->box->SetSignal(kComposite, ToInput(setup.composite));
  impl_->box->SetSignal(kSVideo, ToInput(setup.sVideo));
  // The tape is set whether or not a camera is attached; the two are separate settings.
  impl_->box->Configure([&](boxsim::BoxState& s) { s.dvCamera.setup.cassette = setup.tape; });
}

// Waits until plug and play has handled the removal before the box is let go. This can block, so
// the destructor is subject to the same rule as WaitIdle: not on a window's thread.
EmulatedBox::~EmulatedBox() {
  Unplug();
  WaitIdle();
}

bool EmulatedBox::Plugged() const { return impl_->box->plugged(); }

void EmulatedBox::Plug() {
  if (Plugged()) return;
  impl_->box->PlugInto(impl_->machine.Bus());
}

void EmulatedBox::Unplug() { impl_->box->Unplug(); }

void EmulatedBox::WaitIdle() { impl_->machine.WaitIdle(); }

bool EmulatedBox::WaitRunning(double seconds) const {
  // `seconds` limits only the wait for the box's stage. The WaitIdle after it lets the machine
  // finish handling the returned device, so true means that both sides are done.
  const auto units = static_cast<LONGLONG>(seconds * plat::clock::kUnitsPerSecond);
  if (!impl_->box->WaitForStage(boxsim::Box::Stage::Running, units)) return false;
  impl_->machine.WaitIdle();
  return true;
}

Signal EmulatedBox::InputSignal(int input) const {
  return impl_->box->Inspect([input](const boxsim::BoxState& s) { return FromInput(s.tvp().signal(input)); });
}

void EmulatedBox::SetInputSignal(int input, Signal signal) {
  // The present signal is read and replaced inside one Configure call, and passing it to ToInput
  // is what keeps its picture.
  impl_->box->Configure([&](boxsim::BoxState& s) { s.tvp().SetSignal(input, ToInput(signal, s.tvp().signal(input))); });
}

Picture EmulatedBox::InputPicture(int input) const {
  const boxsim::Pattern pattern =
      impl_->box->Inspect([input](const boxsim::BoxState& s) { return s.tvp().signal(input).pattern; });
  return ValueOf(kPictures, pattern);
}

void EmulatedBox::SetInputPicture(int input, Picture picture) {
  impl_->box->Configure([&](boxsim::BoxState& s) {
    // Changes a copy of the whole signal, so presence and standard stay. On an input without a
    // signal the picture is stored all the same and shows once a signal is set.
    boxsim::InputSignal signal = s.tvp().signal(input);
    signal.pattern = EntryOf(kPictures, picture).chip;
    s.tvp().SetSignal(input, signal);
  });
}

bool EmulatedBox::DecoderLocked() const {
  return impl_->box->Inspect([](const boxsim::BoxState& s) { return s.tvp().locked(); });
}

bool EmulatedBox::CameraAttached() const {
  return impl_->box->Inspect([](const boxsim::BoxState& s) { return s.camera.has_value(); });
}

void EmulatedBox::SetCameraAttached(bool attached) {
  // An attached camera is left as it is, not replaced by a new one. One attached again later has
  // the same identity as the one from the constructor.
  if (attached == CameraAttached()) return;
  impl_->box->SetCamera(attached ? std::optional<boxsim::CameraIdentity>(TheCamera()) : std::nullopt);
}

bool EmulatedBox::TapeIn() const {
  return impl_->box->Inspect([](const boxsim::BoxState& s) { return s.dvCamera.setup.cassette; });
}

void EmulatedBox::SetTapeIn(bool in) {
  impl_->box->Configure([in](boxsim::BoxState& s) { s.dvCamera.setup.cassette = in; });
}

std::vector<std::uint8_t> EmulatedBox::CapturedBytes() const { return impl_->box->capturedBytes(); }

}  // namespace lunetka
