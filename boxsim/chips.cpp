/*
 * Models the video decoder's register behaviour and puts the box's chips on the I2C bus. Writes
 * pass through Store, which sorts them into patch bytes, ignored writes and plain registers. Reads
 * pass through Load, which works out the status registers from the selected input's signal at the
 * moment of the read, so a change of signal, input or power shows at once.
 */
#include "boxsim/chips.h"

#include <memory>

namespace boxsim {
namespace {

struct StandardRow {
  LineStandard standard;
  bool fiftyHz;
  std::uint8_t tvpCode;  // low nibble of TVP5150A register 0x8C
};

constexpr StandardRow kStandards[] = {
    {LineStandard::NtscM, false, 1},  {LineStandard::Pal, true, 3},
    {LineStandard::PalM, false, 5},   {LineStandard::PalN, true, 7},
    {LineStandard::Ntsc443, false, 9}, {LineStandard::Secam, true, 11},
};

// A value outside the table falls back to the first row, NTSC M.
const StandardRow& RowOf(LineStandard standard) {
  for (const StandardRow& row : kStandards)
    if (row.standard == standard) return row;
  return kStandards[0];
}

// TVP5150A power-on values that differ from 0: brightness, saturation, contrast at the
// middle, outputs off.
constexpr RegisterWrite kTvpDefaults[] = {{0x09, 0x80}, {0x0A, 0x80}, {0x0C, 0x80}, {0x15, 0x01}};

constexpr std::uint8_t kPatchOpen[] = {0x51, 0x50, 0xFF, 0x04};

}  // namespace

bool IsFiftyHertz(LineStandard standard) { return RowOf(standard).fiftyHz; }
std::uint8_t TvpStandardCode(LineStandard standard) { return RowOf(standard).tvpCode; }

void Tvp5150::SetSignal(int input, InputSignal signal) {
  if (input >= 0 && input < kInputs) signals_[input] = signal;
}

InputSignal Tvp5150::signal(int input) const {
  // The explicit false matters: a default InputSignal counts as present.
  return input >= 0 && input < kInputs ? signals_[input] : InputSignal{false};
}

void Tvp5150::SetRomVersion(std::uint8_t major, std::uint8_t minor) {
  romMajor_ = major;
  romMinor_ = minor;
}

void Tvp5150::ForceStatus(std::uint8_t reg, std::optional<std::uint8_t> value) {
  if (reg == 0x88) status88_ = value;
  if (reg == 0x8C) status8C_ = value;
}

bool Tvp5150::locked() const { return !poweredDown() && signals_[selectedInput()].present; }

// All four registers must match, so closing takes effect at the first differing byte: writing 00
// to 0x21 is enough.
bool Tvp5150::patchAccessOpen() const {
  for (std::size_t i = 0; i < 4; ++i)
    if (regs_[0x21 + i] != kPatchOpen[i]) return false;
  return true;
}

void Tvp5150::Defaults(std::vector<std::uint8_t>& regs) const {
  for (const RegisterWrite& d : kTvpDefaults) regs[d.reg] = d.value;
}

void Tvp5150::Store(std::uint8_t reg, std::uint8_t value) {
  if (reg == 0x7E) {
    // With access closed the byte is dropped; it never reaches regs_ either way.
    if (patchAccessOpen()) microcode_.push_back(value);
    return;
  }
  if (reg >= 0x80 && reg <= 0x8F) return;  // status and version: read-only
  regs_[reg] = value;
}

std::uint8_t Tvp5150::Load(std::uint8_t reg) const {
  const InputSignal& s = signals_[selectedInput()];
  switch (reg) {
    case 0x82:
      return romMajor_;
    case 0x83:
      return romMinor_;
    case 0x88:
      // A forced value wins even when the decoder is powered down or has no signal.
      if (status88_) return *status88_;
      if (!locked()) return 0;
      // A locked PAL input reads 0x24 here and 3 at 0x8C; NTSC M reads 0x04 and 1.
      return static_cast<std::uint8_t>(0x04 | (IsFiftyHertz(s.standard) ? 0x20 : 0));
    case 0x8C:
      if (status8C_) return *status8C_;
      return locked() ? TvpStandardCode(s.standard) : 0;
    default:
      return regs_[reg];
  }
}

void AttachChips(I2cBus& bus) {
  bus.Attach(kTvpAddress, std::make_unique<Tvp5150>());
  bus.Attach(kSaaAddress, std::make_unique<Saa7114>());
  bus.Attach(kCodecAddress, std::make_unique<AudioCodec>());
  bus.Attach(kTvEncoderAddress, std::make_unique<RegisterFile>("SAA7126", 0x7F));
  bus.Attach(kAuxAddress, std::make_unique<RegisterFile>("aux", 0x07));
}

}  // namespace boxsim
