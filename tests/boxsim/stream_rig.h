// A running box whose clock stands still unless the test moves it: what the box does by the
// clock (the play buffer draining, the encoder taking DV frames) happens exactly when the test
// says, and a command or a transfer then shows it. Used by the playback and conversion tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "boxsim/command_codes.h"
#include "platform/base/clock.h"
#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {

constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;

// Byte i of a known stream: a mix of i, so that a lost, doubled or exchanged byte shows.
inline std::uint8_t StreamByte(std::uint64_t i) {
  std::uint64_t z = i + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  std::uint8_t b = static_cast<std::uint8_t>(z ^ (z >> 31));
  return b == 0xFF ? 0x7F : b;  // never 0xFF: padding stays recognisable
}

inline std::vector<std::uint8_t> StreamBytes(std::uint64_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = StreamByte(from + k);
  return v;
}

// The same bytes with the two of every 16-bit word exchanged, as the host sends them swapped.
inline std::vector<std::uint8_t> Swapped(std::vector<std::uint8_t> v) {
  for (std::size_t k = 0; k + 1 < v.size(); k += 2) std::swap(v[k], v[k + 1]);
  return v;
}

class FrozenBox : public ::testing::Test {
 protected:
  void TearDown() override {
    rig.reset();
    plat::test::clock::SetScale(1);
  }
  // Boots at the normal clock, then stops it.
  void Boot(Config config = {}) {
    config.recordPlayback = true;
    config.recordCapture = true;
    rig.reset();
    plat::test::clock::SetScale(1);
    rig = std::make_unique<RunningBox>(config);
    ASSERT_TRUE(rig->ok);
    plat::test::clock::SetScale(1e-12);
  }
  void Advance(LONGLONG units) { plat::test::clock::SetNow(plat::clock::Now() + units); }
  Box& box() { return *rig->box; }

  Response Do(std::uint32_t code, std::vector<std::uint32_t> args = {}) {
    return rig->Transact(code, std::move(args));
  }
  bool Ok(std::uint32_t code, std::vector<std::uint32_t> args = {}) {
    return !Do(code, std::move(args)).failed();
  }
  // A block without a response (CMD_TRANSFER_ANNOUNCE).
  void Send(std::uint32_t code, std::vector<std::uint32_t> args) {
    rig->Send(CommandBlock(code, false, std::move(args)));
  }
  std::uint32_t Position() { return Do(CMD_PLAY_POSITION).result(0); }
  std::uint64_t Clock() {
    const Response r = Do(CMD_DEVICE_CLOCK);
    return std::uint64_t{r.result(0)} << 32 | r.result(1);
  }
  // A data-out write; with the clock standing it is either done on return or held.
  std::shared_ptr<TestTransfer> Write(std::vector<std::uint8_t> bytes) {
    auto out = TestTransfer::Out(kEpDataOut, std::move(bytes));
    box().SubmitBulk(out);
    return out;
  }
  std::shared_ptr<TestTransfer> Read(std::size_t n) {
    auto in = TestTransfer::In(kEpDataIn, n);
    box().SubmitBulk(in);
    return in;
  }

  std::unique_ptr<RunningBox> rig;
};

}  // namespace boxsim::testing
