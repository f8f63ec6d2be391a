// The device installer of the PnP manager (internal to the kernel layer).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/pnp.h"

namespace plat::pnp::installer {

// One install data file, parsed.
struct InfFile;

// Parses the file; null (with a message on the debug output) when it cannot be read or its
// [Version] section has no valid ClassGuid.
const InfFile* Load(const std::string& infPath, const std::string& moduleDir);
// Frees what Load returned (null: nothing).
void Free(const InfFile* inf);

// Where a device's registry entries live.
struct DeviceKeys {
  std::u16string instanceKey;  // hive path
  std::u16string driverKey;    // hive path; empty when no driver is installed
  std::u16string service;      // empty when no driver is installed
};

// Finds or creates the device's registry entries. A device seen before keeps its entries (its
// driver key and instance number); a new one is installed from the first file whose [Devices]
// section names its hardware id. Returns false when there is no hive.
bool Install(const std::vector<const InfFile*>& files, const DeviceIds& ids, DeviceKeys* keys);

// A string value of the hive up to its first NUL; empty when missing or not a string.
std::u16string ReadString(const std::u16string& key, std::u16string_view name);

}  // namespace plat::pnp::installer
