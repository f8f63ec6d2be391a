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

// `text` as an install data file in the temp folder under a name with `tag`; its path.
inline std::string WriteInstallData(const std::string& text, const std::string& tag) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("fenmora-" + tag + "-" + std::to_string(::getpid()) + ".inf"))
                               .string();
  std::ofstream(path) << text;
  return path;
}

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
  return WriteInstallData(out, tag);
}

// A copy of the install data whose device install writes `entries` ("HKR,sub,name,type,value"
// lines) after all of its own, so that they take the place of values of the same names.
inline std::string InstallDataAdding(const std::vector<std::string>& entries,
                                     const std::string& tag) {
  std::ifstream in(FENMORA_SOURCE_INF);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("AddReg", 0) == 0) line += ", Test.AddReg";
    out += line + "\n";
  }
  out += "[Test.AddReg]\n";
  for (const std::string& e : entries) out += e + "\n";
  return WriteInstallData(out, tag);
}

// Exchanges the two bytes of every 16-bit word.
inline void SwapPairs(std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

}  // namespace e2e
