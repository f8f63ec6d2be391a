/*
 * Reads whole files into memory and asks for sizes, turning failures to open or to query into
 * empty results.
 */
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>

namespace testsupport {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  // Opening at the end lets tellg give the size before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace testsupport
