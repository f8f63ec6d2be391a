/*
 * Looks up a control interface in one table and makes its object when the driver can serve it.
 * IsStandardInterface tells whether an iid is in the table at all; CreateStandardInterface finds
 * the same row, asks the driver about the row's key item and only then runs the row's creator. The
 * table is constant and nothing is cached here, so keeping the object is up to the caller.
 */
#include "platform/ksproxy/standard.h"

#include "platform/dshow/axextend.h"
#include "platform/ks/extdevice.h"
#include "platform/ksproxy/std_object.h"

namespace plat::ksproxy {
namespace {

using Creator = HRESULT (*)(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);

// Each interface, the set it speaks, the item whose support stands for the set's, its object.
struct StandardInterface {
  const IID* Iid;
  const GUID* Set;
  ULONG KeyItem;
  Creator Create;
};

// Each iid has one row: Find stops at the first match, so a second row would never be reached.
const StandardInterface kInterfaces[] = {
    {&IID_IAMCrossbar, &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, CreateCrossbar},
    {&IID_IAMAnalogVideoDecoder, &PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS,
     CreateAnalogVideoDecoder},
    {&IID_IAMVideoProcAmp, &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
     CreateVideoProcAmp},
    {&IID_IAMVideoCompression, &PROPSETID_VIDCAP_VIDEOCOMPRESSION,
     KSPROPERTY_VIDEOCOMPRESSION_GETINFO, CreateVideoCompression},
    {&IID_IAMExtDevice, &PROPSETID_EXT_DEVICE, KSPROPERTY_EXTDEVICE_CAPABILITIES, CreateExtDevice},
    {&IID_IAMExtTransport, &PROPSETID_EXT_TRANSPORT, KSPROPERTY_EXTXPORT_STATE, CreateExtTransport},
    {&IID_IAMTimecodeReader, &PROPSETID_TIMECODE_READER, KSPROPERTY_TIMECODE_READER,
     CreateTimecodeReader},
};

const StandardInterface* Find(REFIID iid) {
  for (const StandardInterface& s : kInterfaces)
    if (*s.Iid == iid) return &s;
  return nullptr;
}

}  // namespace

bool IsStandardInterface(REFIID iid) { return Find(iid) != nullptr; }

HRESULT CreateStandardInterface(REFIID iid, IUnknown* outer, IKsPropertySet* props,
                                IUnknown** inner) {
  if (inner == nullptr) return E_POINTER;
  *inner = nullptr;
  if (props == nullptr) return E_POINTER;
  const StandardInterface* s = Find(iid);
  if (s == nullptr) return E_NOINTERFACE;
  DWORD support = 0;
  // QuerySupported can succeed with no access bits, so support is checked as well; a failed query
  // also ends as E_NOINTERFACE, whatever the driver's error was.
  if (props->QuerySupported(*s->Set, s->KeyItem, &support) != S_OK || support == 0)
    return E_NOINTERFACE;
  return s->Create(outer, props, inner);
}

}  // namespace plat::ksproxy
