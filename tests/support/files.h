// Whole files as the tests read them back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> ReadFile(const std::string& path);
// The file's size; 0 when it does not exist.
std::uintmax_t FileSize(const std::string& path);

}  // namespace testsupport
