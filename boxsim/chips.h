// The chips on the box's I2C bus (8-bit addresses):
//   0xB8 TVP5150A video decoder, registers 0x00-0xFC
//   0x42 SAA7114 video decoder, registers 0x00-0xEF
//   0x98 audio codec, registers 0x00-0x0F (held in reset while device parameter 4 is 0)
//   0x88 SAA7126 TV encoder, registers 0x00-0x7F (plain register file)
//   0x22 auxiliary audio chip, registers 0x00-0x07 (plain register file)
// Every chip auto-increments its register pointer.
//
// TVP5150A behaviour:
//   0x00 input: bit 0 selects input 1 (S-Video) over input 0 (composite); bit 3 powers the
//        decoder down (no lock).
//   0x7E microcode port: the pointer stays there; bytes are taken as patch data while patch
//        access is open (0x21-0x24 = 51 50 FF 04; closed by 00 00 FF 04).
//   0x82/0x83 ROM version (Tvp5150::SetRomVersion), read-only.
//   0x88 status: bit 2 locked, bit 5 50 Hz field rate; 0x8C low nibble the detected standard
//        (1 NTSC M, 3 PAL, 5 PAL-M, 7 PAL-N, 9 NTSC 4.43, 11 SECAM). Both follow the signal
//        configured on the selected input (SetSignal) unless a test forces them
//        (ForceStatus). Status registers 0x80-0x8F are read-only.
// SAA7114: status 0x1F read-only, set by SetStatus (bit 6 clear = locked, bit 5 = 60 Hz).
//   0x03 output control: the encoder sees the picture only while bits 0 and 3 are set.
// Audio codec: muted() (register 0x04 bits 4:3 both set), attenuation registers 0x05-0x07
// (left 0x05, right 0x07).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "boxsim/i2c_bus.h"

namespace boxsim {

constexpr std::uint8_t kTvpAddress = 0xB8;
constexpr std::uint8_t kSaaAddress = 0x42;
constexpr std::uint8_t kCodecAddress = 0x98;
constexpr std::uint8_t kTvEncoderAddress = 0x88;
constexpr std::uint8_t kAuxAddress = 0x22;

enum class LineStandard : std::uint8_t { NtscM, Ntsc443, Pal, PalM, PalN, Secam };

// The picture a video input carries.
enum class Pattern : std::uint8_t {
  Bars,  // 75% colour bars, white to black from the left
  Ramp,  // a grey ramp, black to white from the left
};

// What a video input carries.
struct InputSignal {
  bool present = true;
  LineStandard standard = LineStandard::NtscM;
  Pattern pattern = Pattern::Bars;
};

// The line standard's field rate and the TVP5150A's detection code for it.
bool IsFiftyHertz(LineStandard standard);
std::uint8_t TvpStandardCode(LineStandard standard);

class Tvp5150 : public RegisterFile {
 public:
  static constexpr int kInputs = 2;  // 0 composite, 1 S-Video
  Tvp5150() : RegisterFile("TVP5150A", 0xFC) {}

  void SetSignal(int input, InputSignal signal);
  InputSignal signal(int input) const;
  void SetRomVersion(std::uint8_t major, std::uint8_t minor);
  // Forces a status register (0x88 or 0x8C) to a value; nullopt returns it to the signal.
  void ForceStatus(std::uint8_t reg, std::optional<std::uint8_t> value);

  int selectedInput() const { return regs_[0x00] & 0x01; }
  bool poweredDown() const { return (regs_[0x00] & 0x08) != 0; }
  // Register 0x03 bits 0 and 3: the YUV output and its clock drive the encoder's port.
  bool outputsOn() const { return (regs_[0x03] & 0x09) == 0x09; }
  bool locked() const;
  bool patchAccessOpen() const;
  const std::vector<std::uint8_t>& microcode() const { return microcode_; }

 protected:
  void Defaults(std::vector<std::uint8_t>& regs) const override;
  void Store(std::uint8_t reg, std::uint8_t value) override;
  std::uint8_t Load(std::uint8_t reg) const override;
  bool Advances(std::uint8_t reg) const override { return reg != 0x7E; }

 private:
  std::array<InputSignal, kInputs> signals_{};
  std::uint8_t romMajor_ = 3;
  std::uint8_t romMinor_ = 0x21;
  std::optional<std::uint8_t> status88_;
  std::optional<std::uint8_t> status8C_;
  std::vector<std::uint8_t> microcode_;
};

class Saa7114 : public RegisterFile {
 public:
  Saa7114() : RegisterFile("SAA7114", 0xEF) {}
  void SetStatus(std::uint8_t value) { status_ = value; }

 protected:
  void Store(std::uint8_t reg, std::uint8_t value) override {
    if (reg != 0x1F) regs_[reg] = value;
  }
  std::uint8_t Load(std::uint8_t reg) const override {
    return reg == 0x1F ? status_ : regs_[reg];
  }

 private:
  std::uint8_t status_ = 0x40;  // no lock, 50 Hz
};

class AudioCodec : public RegisterFile {
 public:
  AudioCodec() : RegisterFile("audio codec", 0x0F) {}
  bool muted() const { return (regs_[0x04] & 0x18) == 0x18; }
  // Output volumes, 255 - attenuation: left register 0x05, right 0x07 (the volume sequence
  // writes the pair at 0x05 and again at 0x06).
  unsigned leftVolume() const { return 255u - regs_[0x05]; }
  unsigned rightVolume() const { return 255u - regs_[0x07]; }
};

// Puts the box's chips on `bus`.
void AttachChips(I2cBus& bus);

}  // namespace boxsim
