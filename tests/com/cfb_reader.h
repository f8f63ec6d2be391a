// A minimal compound-file reader for the tests, written apart from the storage layer: it
// checks the header, the FAT and DIFAT, the directory and its red-black sibling trees, and
// returns every stream by its path ("Storage/Stream").
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace comtest {

struct CfbContents {
  std::string error;                                    // empty when the file is sound
  std::map<std::string, std::vector<std::uint8_t>> streams;
  std::vector<std::string> storages;
  std::uint32_t fatSectors = 0, difatSectors = 0, miniFatSectors = 0, directorySectors = 0;
};

CfbContents ReadCfb(const std::string& path);

}  // namespace comtest
