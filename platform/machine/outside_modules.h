// The outside filter modules that a fresh machine has installed in the program's folder: their
// COM classes (InprocServer32 naming the module there) and, for those that intelligent connect
// may pick, their filter mapper entries with merit and pin types.
#pragma once
#include <string>

#include "platform/base/guid.h"
#include "platform/base/hive.h"
#include "platform/base/types.h"

namespace plat::outside {

struct MediaTypePair {
  const GUID* major;
  const GUID* minor;
};

struct Pin {
  bool output;
  const MediaTypePair* types;
  int typeCount;
};

struct Filter {
  const char* module;  // file name in the program's folder
  const CLSID* clsid;
  const char16_t* name;
  DWORD merit;  // 0: a COM class only, no mapper entry
  const Pin* pins;
  int pinCount;
};

// The table, and its entry count.
const Filter* Filters(int* count);

// Registers every module of the table from `programDir` into `hive`.
bool RegisterAll(registry::Hive& hive, const std::string& programDir);

}  // namespace plat::outside
