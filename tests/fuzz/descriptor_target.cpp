// The descriptors the box shows at enumeration, bare and running, as the input edits them.
#include <memory>

#include "tests/fuzz/input.h"
#include "tests/fuzz/targets.h"

namespace fuzz {
namespace {

// One descriptor read: kept, or edited byte by byte, cut or extended.
void Edit(Reader& in, std::vector<uint8_t>& bytes) {
  const uint8_t op = in.Byte();
  if (op < 100) return;
  if (op < 200) {
    const int edits = 1 + in.Byte() % 4;
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const uint8_t at = in.Byte();
      const uint8_t value = in.Byte();
      bytes[at % bytes.size()] = (at & 0x80) && value < 0x40 ? static_cast<uint8_t>(value & 3)
                                                              : value;
    }
  } else if (op < 230) {
    bytes.resize(in.Byte() % (bytes.size() + 1));
  } else {
    const std::size_t extra = 1 + in.Byte() % 48;
    for (std::size_t i = 0; i < extra; ++i) bytes.push_back(in.Byte());
  }
}

}  // namespace

Settled RunDescriptors(const uint8_t* data, std::size_t size) {
  auto in = std::make_shared<Reader>(data, size);
  StackOptions options;
  options.config.firmwareRunning = true;
  options.arm = [in](boxsim::Box& box) {
    // The host reads the device descriptor for the ids before the driver reads either;
    // the hardware ids follow the first read, so most inputs keep that one.
    box.RewriteDescriptors([in](bool, uint8_t, std::vector<uint8_t>& bytes) { Edit(*in, bytes); });
  };
  return RunStack(options);
}

}  // namespace fuzz
