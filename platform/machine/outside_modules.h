// The outside filter modules that a fresh machine has installed in the program's folder: their
// COM classes (InprocServer32 naming the module there) and, for those that intelligent connect
// may pick, their filter mapper entries with merit and pin types.
#pragma once
#include <string>

#include "platform/base/hive.h"

namespace plat::outside {

// Registers every module of the outside filter table (platform/filters/outside/table.h) from
// `programDir` into `hive`.
bool RegisterAll(registry::Hive& hive, const std::string& programDir);

}  // namespace plat::outside
