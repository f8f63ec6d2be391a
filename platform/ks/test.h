// Test interface of the stream class port. The system's code never uses it.
#pragma once
#include <vector>

#include "platform/ks/strmini.h"

namespace plat::test::ks {

// The minidriver's device extension (HwDeviceExtension) and the FDO of an adapter that is
// present (from AddDevice until its removal ends), by arrival number; null otherwise.
PVOID DeviceExtension(ULONG adapterId);
PDEVICE_OBJECT Fdo(ULONG adapterId);
// The device property table the minidriver reported in SRB_GET_STREAM_INFO (the records point
// into the minidriver); empty when there is no such adapter.
std::vector<KSPROPERTY_SET> DevicePropertySets(ULONG adapterId);

}  // namespace plat::test::ks
