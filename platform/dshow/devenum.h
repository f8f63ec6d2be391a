// The system device enumerator (CLSID_SystemDeviceEnum) and where it finds devices.
//
// Device interfaces. The kernel-streaming side publishes each filter of a device under each
// interface class (category) that the filter belongs to, one registry key per interface:
//
//   Machine\System\CurrentControlSet\Control\DeviceClasses\{category}\<reference>
//     "DevicePath"    REG_SZ  the interface's device path, e.g.
//                             "\\?\usb#vid_0000&pid_0000#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global"
//     "FriendlyName"  REG_SZ  the name shown to the user
//     "CLSID"         REG_SZ  (optional) braced class id of the filter that stands for the
//                             device; the kernel-streaming proxy when absent
//   {category} is the braced upper-case text of the class GUID (e.g. AM_KSCATEGORY_CAPTURE);
//   <reference> is any key name unique within the category (the device path with '\' turned
//   into '#' is the usual choice). Further REG_SZ and REG_DWORD values of the key are offered in
//   the device's property bag too. Entries are enumerated in the order the keys were created.
//   The paths of one filter in different categories agree up to their first '{'.
//
// Filter categories. Filters registered with the filter mapper (IFilterMapper2::RegisterFilter)
// are entries of the same kind under
//   Machine\Software\Classes\CLSID\{category}\Instance\<instance>
//     "FriendlyName" REG_SZ, "CLSID" REG_SZ, "Merit" REG_DWORD, "FilterData" REG_BINARY
// (category CLSID_LegacyAmFilterCategory when none is given).
//
// CreateClassEnumerator(category) lists the device interfaces of that category, then its
// registered filters. CLSID_VideoInputDeviceCategory (and CLSID_AudioInputDeviceCategory) list the
// interfaces of AM_KSCATEGORY_CAPTURE whose path, up to its first '{', is also published under
// AM_KSCATEGORY_VIDEO (AM_KSCATEGORY_AUDIO), with their capture-category device path. Each moniker
// binds to an IPropertyBag (FriendlyName, DevicePath, CLSID ...) and, through BindToObject, to a
// new object of the entry's class, which is handed the property bag through
// IPersistPropertyBag::Load when it offers that interface (so that the proxy learns its device
// path). An empty category gives S_FALSE and a null enumerator.
#pragma once
#include <string>

#include "platform/com/objidl.h"
#include "platform/com/propbag.h"
#include "platform/dshow/strmif.h"

inline constexpr IID IID_IPersistPropertyBag = MakeGuid("37D84F60-42CB-11CE-8135-00AA004BB851");

// An object that takes its properties from a property bag.
struct IPersistPropertyBag : IPersist {
  STDMETHOD(InitNew)() PURE;
  STDMETHOD(Load)(IPropertyBag* pPropBag, IErrorLog* pErrorLog) PURE;
  STDMETHOD(Save)(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) PURE;

 protected:
  ~IPersistPropertyBag() = default;
};

namespace plat::dshow {

// The class a device interface binds to when its entry names none: the kernel-streaming proxy.
inline constexpr CLSID kDefaultDeviceFilterClsid = MakeGuid("17CCA71B-ECD7-11D0-B908-00A0C9223196");

// Writes (or removes) a device interface entry as described above; `clsid` null leaves the
// class to the default. False when there is no registry.
bool PublishDeviceInterface(REFGUID category, std::u16string_view reference,
                            std::u16string_view friendlyName, std::u16string_view devicePath,
                            const CLSID* clsid = nullptr);
bool RemoveDeviceInterface(REFGUID category, std::u16string_view reference);

}  // namespace plat::dshow
