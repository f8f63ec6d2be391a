// Device interfaces that the stream class port publishes for its adapters' filters, and where
// they live in the machine's registry (the system device enumerator reads them from there).
//
// A started adapter publishes
//  - its streaming filter (the one whose pins are the minidriver's streams) once for every
//    category of the topology that SRB_GET_STREAM_INFO reported, reference string "global",
//    except a category in which it registers a filter without pins (below): that filter alone
//    stands for the category, so that a client finds one crossbar, not two;
//  - every filter that the minidriver registers with StreamClassRegisterFilterWithNoKSPins
//    (e.g. a crossbar) in that filter's category, reference string "nopins<n>" (n counts such
//    filters of the adapter from 0).
// The interfaces disappear at surprise removal or removal, whichever comes first.
//
// Layout (hive paths; <inst#> is the device instance id with every '\' replaced by '#'):
//
//  Machine\System\CurrentControlSet\Control\DeviceClasses\{category}   (key)
//    ##?#<inst#>#{category}                     one key per device in the category
//      DeviceInstance   REG_SZ     the device instance id, e.g. USB\VID_2F1A&PID_3070\6&2a3b&0&1
//      #<reference>                             one key per interface of that device
//        DevicePath     REG_SZ     \\?\<inst#>#{category}\<reference>: what a client opens
//        FriendlyName   REG_SZ     the driver key's FriendlyName, else the device's DeviceDesc
//        FilterKind     REG_DWORD  0 streaming filter, 1 filter without kernel-streaming pins
//        FilterIndex    REG_DWORD  kind 1: n of "nopins<n>"
//        PinCount       REG_DWORD  kind 1: number of pins
//        PinDirections  REG_BINARY kind 1: one little-endian ULONG per pin, 1 output, 0 input
//        PinMediums     REG_BINARY kind 1: one KSPIN_MEDIUM (24 bytes) per pin
//        Categories     REG_BINARY kind 0: every category of the filter, 16-byte GUIDs
//
// {category} is the upper-case braced GUID text. A device without an instance id known to the
// PnP manager gets ROOT\STREAMCLASS\<nnnn> (its adapter's arrival number).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/ks.h"

namespace plat::ks {

inline constexpr std::u16string_view kDeviceClassesKey =
    u"Machine\\System\\CurrentControlSet\\Control\\DeviceClasses";
inline constexpr std::u16string_view kGlobalReference = u"global";

enum class FilterKind : ULONG { Streaming = 0, NoKsPins = 1 };

struct InterfaceRecord {
  GUID Category{};
  std::u16string Reference;
  std::u16string DevicePath;
  std::u16string FriendlyName;
  FilterKind Kind = FilterKind::Streaming;
  ULONG FilterIndex = 0;
  std::vector<ULONG> PinDirections;      // kind 1
  std::vector<KSPIN_MEDIUM> PinMediums;  // kind 1
  std::vector<GUID> Categories;          // kind 0
};

// \\?\<inst#>#{category}\<reference>
std::u16string DevicePathOf(std::u16string_view instanceId, const GUID& category,
                            std::u16string_view reference);
// Machine\...\DeviceClasses\{category}\##?#<inst#>#{category}
std::u16string InterfaceDeviceKey(std::u16string_view instanceId, const GUID& category);

}  // namespace plat::ks
