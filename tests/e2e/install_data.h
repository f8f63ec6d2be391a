// For end-to-end tests: the driver's install data with some device values replaced, and the
// 16-bit swap of the box's byte-swapped wiring. Needs FENMORA_SOURCE_INF (the install data file).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A copy of the install data with the DWORD values named in `values` replaced
// ("HKR,,Name,type,value"), in the temp folder under a name with `tag`; its path.
inline std::string InstallDataWith(const std::map<std::string, std::string>& values,
                                   const std::string& tag) {
  std::ifstream in(FENMORA_SOURCE_INF);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (const auto& [name, value] : values) {
      const std::string head = "HKR,," + name + ",0x00010001,";
      if (line.rfind(head, 0) == 0) line = head + value;
    }
    out += line + "\n";
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("fenmora-" + tag + "-" + std::to_string(::getpid()) + ".inf"))
                               .string();
  std::ofstream(path) << out;
  return path;
}

// Exchanges the two bytes of every 16-bit word.
inline void SwapPairs(std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

}  // namespace e2e
