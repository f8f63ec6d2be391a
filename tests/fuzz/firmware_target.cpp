// The encoder firmware file of a cold box, its size and bytes from the input.
#include <vector>

#include "driver/bringup.h"
#include "tests/fuzz/input.h"
#include "tests/fuzz/targets.h"

namespace fuzz {
namespace {

// Sizes a download meets: none, tiny, around its chunks, large.
std::size_t ChooseSize(Reader& in, std::size_t inputBytes) {
  const uint8_t mode = in.Byte();
  const int delta = static_cast<int>(in.Byte() % 9) - 4;
  switch (mode % 5) {
    case 0:
      return inputBytes;
    case 1:
      return in.Byte() % 64;
    case 2: {
      const std::size_t chunks = 1 + in.Byte() % 4;
      return static_cast<std::size_t>(
          std::max<long long>(0, static_cast<long long>(chunks * kFirmwareChunkDefault) + delta));
    }
    case 3:
      return in.U16() * 8u;
    default:
      return in.U32() % (1u << 20);
  }
}

}  // namespace

Settled RunFirmwareFile(const uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const uint8_t setup = in.Byte();
  StackOptions options;
  options.config.firmwareRunning = false;
  options.config.firmwareStart =
      (setup & 1) ? boxsim::FirmwareStart::Delayed : boxsim::FirmwareStart::AtOnce;
  if ((setup & 0x0E) != 0x0E) {
    std::vector<uint8_t> image(ChooseSize(in, in.left()));
    in.Fill(image.data(), image.size());
    options.firmware = std::move(image);
  }
  return RunStack(options);
}

}  // namespace fuzz
