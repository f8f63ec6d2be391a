// The external (tape) device behind the filter: IAMExtDevice over the external-device set,
// IAMExtTransport over the external-transport set and IAMTimecodeReader over the timecode-reader
// set. Each record is the 544-byte (48 for the timecode) KSPROPERTY-headed union of the set.
// What the sets do not carry (local control, rates, chase, bump, edits, TCR modes, VITC) is
// not implemented.
#include <cstddef>
#include <cstdio>

#include "platform/com/objbase.h"
#include "platform/dshow/axextend.h"
#include "platform/ksproxy/std_object.h"

namespace plat::ksproxy {
namespace {

// ---- IAMExtDevice ----------------------------------------------------------------------------

// Each capability and the DEVCAPS word that answers it.
struct CapabilityWord {
  LONG Capability;
  // A pointer to member lets one line in GetCapability read whichever field the matching row
  // names, with no switch. It accepts LONG fields only.
  LONG DEVCAPS::*Word;
};
// A capability without a row is answered with E_NOTIMPL, so supporting another one takes only a
// new row. Each capability should appear once, because the search keeps the last match.
constexpr CapabilityWord kCapabilityWords[] = {
    {ED_DEVCAP_CAN_RECORD, &DEVCAPS::CanRecord},
    {ED_DEVCAP_CAN_RECORD_STROBE, &DEVCAPS::CanRecordStrobe},
    {ED_DEVCAP_HAS_AUDIO, &DEVCAPS::HasAudio},
    {ED_DEVCAP_HAS_VIDEO, &DEVCAPS::HasVideo},
    {ED_DEVCAP_USES_FILES, &DEVCAPS::UsesFiles},
    {ED_DEVCAP_CAN_SAVE, &DEVCAPS::CanSave},
    {ED_DEVCAP_DEVICE_TYPE, &DEVCAPS::DeviceType},
    {ED_DEVCAP_TIMECODE_READ, &DEVCAPS::TCRead},
    {ED_DEVCAP_TIMECODE_WRITE, &DEVCAPS::TCWrite},
    {ED_DEVCAP_CTLTRK_READ, &DEVCAPS::CTLRead},
    {ED_DEVCAP_INDEX_READ, &DEVCAPS::IndexRead},
    {ED_DEVCAP_PREROLL, &DEVCAPS::Preroll},
    {ED_DEVCAP_POSTROLL, &DEVCAPS::Postroll},
    {ED_DEVCAP_SYNC_ACCURACY, &DEVCAPS::SyncAcc},
    {ED_DEVCAP_NORMAL_RATE, &DEVCAPS::NormRate},
    {ED_DEVCAP_CAN_PREVIEW, &DEVCAPS::CanPreview},
    {ED_DEVCAP_CAN_MONITOR_SOURCES, &DEVCAPS::CanMonitorSrc},
    {ED_DEVCAP_CAN_TEST, &DEVCAPS::CanTest},
    {ED_DEVCAP_VIDEO_INPUTS, &DEVCAPS::VideoIn},
    {ED_DEVCAP_AUDIO_INPUTS, &DEVCAPS::AudioIn},
    {ED_DEVCAP_NEEDS_CALIBRATING, &DEVCAPS::Calibrate},
    {ED_DEVCAP_SEEK_TYPE, &DEVCAPS::SeekType},
};

// A copy of `units` UTF-16 units and a terminator in a CoTaskMemAlloc block.
HRESULT TaskText(const WCHAR* text, size_t units, LPOLESTR* out) {
  // The extra unit is for the terminator: sixteen digits take 17 units, or 34 bytes. The block
  // passes to the caller, who frees it with CoTaskMemFree.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((units + 1) * sizeof(OLECHAR)));
  // Nothing has been written to out at this point, so the caller's pointer keeps its value on
  // failure.
  if (copy == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < units; ++i) copy[i] = text[i];
  // The source need not be terminated, since its length comes in units; the copy gets its
  // terminator here.
  copy[units] = 0;
  *out = copy;
  return S_OK;
}

// Every item of this set shares one record type, and the property id decides which member of its
// union is meaningful. A method must therefore read or write the member that belongs to the id it
// passes.
class CExtDevice final : public CStandardInterface<IAMExtDevice, IID_IAMExtDevice> {
 public:
  CExtDevice(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("External device control", outer, props, PROPSETID_EXT_DEVICE) {}

  // The double parameter is unnamed because no answer is given through it; a caller's variable
  // there stays unchanged.
  STDMETHODIMP GetCapability(LONG capability, LONG* value, double*) override {
    if (value == nullptr) return E_POINTER;
    const CapabilityWord* word = nullptr;
    for (const CapabilityWord& w : kCapabilityWords)
      if (w.Capability == capability) word = &w;
    // An unknown capability is turned away here, before the driver is asked anything.
    if (word == nullptr) return E_NOTIMPL;
    KSPROPERTY_EXTDEVICE_S record{};
    // The driver returns all its capabilities at once, and the row found above picks one word from
    // them. Each call makes a new get, as nothing is cached.
    const HRESULT hr = GetRecord(KSPROPERTY_EXTDEVICE_CAPABILITIES, &record);
    if (SUCCEEDED(hr)) *value = record.u.Capabilities.*(word->Word);
    return hr;
  }

  // The device's 64-bit node identity as sixteen hexadecimal digits, in record order.
  STDMETHODIMP get_ExternalDeviceID(LPOLESTR* text) override {
    if (text == nullptr) return E_POINTER;
    KSPROPERTY_EXTDEVICE_S record{};
    const HRESULT hr = GetRecord(KSPROPERTY_EXTDEVICE_ID, &record);
    if (FAILED(hr)) return hr;
    // Sixteen digits and the terminator that snprintf writes.
    char digits[17];
    // Zero padding keeps the text at sixteen characters whatever the values: words 0xA1B2 and 0x3
    // give 0000A1B200000003. The casts match the argument type that %X expects.
    std::snprintf(digits, sizeof digits, "%08X%08X",
                  static_cast<unsigned>(record.u.NodeUniqueID[0]),
                  static_cast<unsigned>(record.u.NodeUniqueID[1]));
    // Holds no terminator, because TaskText takes the length and adds one. Widening digit by digit
    // is enough, as hexadecimal digits have the same codes in UTF-16.
    WCHAR wide[16];
    for (int i = 0; i < 16; ++i) wide[i] = static_cast<WCHAR>(digits[i]);
    return TaskText(wide, 16, text);
  }

  STDMETHODIMP get_ExternalDeviceVersion(LPOLESTR* text) override {
    if (text == nullptr) return E_POINTER;
    KSPROPERTY_EXTDEVICE_S record{};
    const HRESULT hr = GetRecord(KSPROPERTY_EXTDEVICE_VERSION, &record);
    if (FAILED(hr)) return hr;
    size_t units = 0;  // the driver's text need not end inside the record
    while (units < kExtDeviceStringUnits && record.u.pawchString[units] != 0) ++units;
    // A text that fills the whole field is copied in full and still ends in a terminator; one that
    // starts with zero gives an empty string, not a null pointer.
    return TaskText(record.u.pawchString, units, text);
  }

  STDMETHODIMP put_DevicePower(LONG mode) override {
    KSPROPERTY_EXTDEVICE_S record{};
    // The mode is not checked here; whether it is acceptable is left to the driver, whose result
    // is returned directly.
    record.u.PowerState = static_cast<ULONG>(mode);
    return SetRecord(KSPROPERTY_EXTDEVICE_POWER_STATE, &record);
  }
  STDMETHODIMP get_DevicePower(LONG* mode) override {
    if (mode == nullptr) return E_POINTER;
    KSPROPERTY_EXTDEVICE_S record{};
    const HRESULT hr = GetRecord(KSPROPERTY_EXTDEVICE_POWER_STATE, &record);
    // PowerState is the same union member that put_DevicePower fills, so the two agree on the
    // representation.
    if (SUCCEEDED(hr)) *mode = static_cast<LONG>(record.u.PowerState);
    return hr;
  }

  STDMETHODIMP Calibrate(HEVENT, LONG, LONG*) override { return E_NOTIMPL; }

  STDMETHODIMP put_DevicePort(LONG port) override {
    KSPROPERTY_EXTDEVICE_S record{};
    // The port follows the same pattern as the power state, with its own id and union member.
    record.u.DevPort = static_cast<ULONG>(port);
    return SetRecord(KSPROPERTY_EXTDEVICE_PORT, &record);
  }
  STDMETHODIMP get_DevicePort(LONG* port) override {
    if (port == nullptr) return E_POINTER;
    KSPROPERTY_EXTDEVICE_S record{};
    const HRESULT hr = GetRecord(KSPROPERTY_EXTDEVICE_PORT, &record);
    if (SUCCEEDED(hr)) *port = static_cast<LONG>(record.u.DevPort);
    return hr;
  }
};

// ---- IAMExtTransport -------------------------------------------------------------------------

class CExtTransport final : public CStandardInterface<IAMExtTransport, IID_IAMExtTransport> {
 public:
  CExtTransport(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("External transport control", outer, props, PROPSETID_EXT_TRANSPORT) {}

  // The capability asked for travels in the record and its answer comes back in its place.
  STDMETHODIMP GetCapability(LONG capability, LONG* value, double*) override {
    if (value == nullptr) return E_POINTER;
    KSPROPERTY_EXTXPORT_S record{};
    // Unlike CExtDevice, which fetches every capability and picks one, this sends the number of a
    // single capability. GetRecord passes the fields as instance data as well as data, so the
    // driver finds the question in either place.
    record.u.Capabilities = static_cast<ULONG>(capability);
    const HRESULT hr = GetRecord(KSPROPERTY_EXTXPORT_CAPABILITIES, &record);
    // The same union member now holds the answer, which is why it must not be read as one after a
    // failed get: it could still be the question.
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(record.u.Capabilities);
    return hr;
  }

  STDMETHODIMP put_MediaState(LONG state) override {
    KSPROPERTY_EXTXPORT_S record{};
    // Setting and getting the media state use one item and one union member, so the value keeps
    // its meaning in both directions.
    record.u.LoadMedium = static_cast<ULONG>(state);
    return SetRecord(KSPROPERTY_EXTXPORT_LOAD_MEDIUM, &record);
  }
  STDMETHODIMP get_MediaState(LONG* state) override {
    if (state == nullptr) return E_POINTER;
    KSPROPERTY_EXTXPORT_S record{};
    const HRESULT hr = GetRecord(KSPROPERTY_EXTXPORT_LOAD_MEDIUM, &record);
    if (SUCCEEDED(hr)) *state = static_cast<LONG>(record.u.LoadMedium);
    return hr;
  }

  // These stubs return before looking at their arguments, so output pointers are neither checked
  // nor written.
  STDMETHODIMP put_LocalControl(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_LocalControl(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStatus(LONG, LONG*) override { return E_NOTIMPL; }

  // The signal mode of the transport's input or output (ED_TRANSBASIC_SIGNAL_*).
  STDMETHODIMP GetTransportBasicParameters(LONG param, LONG* value, LPOLESTR*) override {
    if (value == nullptr) return E_POINTER;
    // The parameter only selects the item id. Both signal items answer in SignalMode, so the get
    // and the copy below serve either one.
    ULONG id = 0;
    if (param == ED_TRANSBASIC_INPUT_SIGNAL)
      id = KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE;
    else if (param == ED_TRANSBASIC_OUTPUT_SIGNAL)
      id = KSPROPERTY_EXTXPORT_OUTPUT_SIGNAL_MODE;
    else
      return E_NOTIMPL;
    KSPROPERTY_EXTXPORT_S record{};
    const HRESULT hr = GetRecord(id, &record);
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(record.u.SignalMode);
    return hr;
  }
  // The remaining parameter calls are fixed refusals that do not reach the driver.
  STDMETHODIMP SetTransportBasicParameters(LONG, LONG, LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetTransportVideoParameters(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTransportVideoParameters(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetTransportAudioParameters(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTransportAudioParameters(LONG, LONG) override { return E_NOTIMPL; }

  STDMETHODIMP put_Mode(LONG mode) override {
    KSPROPERTY_EXTXPORT_S record{};
    // Only Mode is filled in; State stays zero from the initialiser. get_Mode reads the same item
    // but prefers State, so it can return a value other than the one set here.
    record.u.XPrtState.Mode = mode;
    return SetRecord(KSPROPERTY_EXTXPORT_STATE, &record);
  }
  // The transport's state within its mode: paused, winding and the like are states of play
  // and stop. A state the driver could not decode (0) leaves the mode itself.
  STDMETHODIMP get_Mode(LONG* mode) override {
    if (mode == nullptr) return E_POINTER;
    KSPROPERTY_EXTXPORT_S record{};
    const HRESULT hr = GetRecord(KSPROPERTY_EXTXPORT_STATE, &record);
    // Binding the reference reads nothing, so it may come before the result is checked; the fields
    // are read only on success.
    const TRANSPORT_STATE& state = record.u.XPrtState;
    // With Mode 7 and State 12 the caller gets 12; with Mode 7 and State 0 it gets 7.
    if (SUCCEEDED(hr)) *mode = state.State != 0 ? state.State : state.Mode;
    return hr;
  }

  // From here on each method is present because the interface demands it, and answers E_NOTIMPL
  // whatever its arguments.
  STDMETHODIMP put_Rate(double) override { return E_NOTIMPL; }
  STDMETHODIMP get_Rate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetChase(LONG*, LONG*, HEVENT*) override { return E_NOTIMPL; }
  STDMETHODIMP SetChase(LONG, LONG, HEVENT) override { return E_NOTIMPL; }
  STDMETHODIMP GetBump(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetBump(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_AntiClogControl(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_AntiClogControl(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetEditPropertySet(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetEditPropertySet(LONG*, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetEditProperty(LONG, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetEditProperty(LONG, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_EditStart(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_EditStart(LONG) override { return E_NOTIMPL; }
};

// ---- IAMTimecodeReader -----------------------------------------------------------------------

class CTimecodeReader final : public CStandardInterface<IAMTimecodeReader, IID_IAMTimecodeReader> {
 public:
  CTimecodeReader(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("Timecode reader", outer, props, PROPSETID_TIMECODE_READER) {}

  // Mode and VITC line calls are refused; GetTimecode is the one method of this class that reaches
  // the driver.
  STDMETHODIMP GetTCRMode(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTCRMode(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP put_VITCLine(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_VITCLine(LONG*) override { return E_NOTIMPL; }

  // The caller's sample goes to the reader and comes back with what it read.
  STDMETHODIMP GetTimecode(PTIMECODE_SAMPLE sample) override {
    if (sample == nullptr) return E_POINTER;
    ULONG id = 0;
    // The flags are compared as a whole, not tested bit by bit, and choose which reader is asked.
    // A sample with both values combined, or with zero, gets E_INVALIDARG. The casts bring the
    // LONG constants to the unsigned type of dwFlags.
    if (sample->dwFlags == static_cast<DWORD>(ED_DEVCAP_TIMECODE_READ))
      id = KSPROPERTY_TIMECODE_READER;
    else if (sample->dwFlags == static_cast<DWORD>(ED_DEVCAP_ATN_READ))
      id = KSPROPERTY_ATN_READER;
    else
      return E_INVALIDARG;
    KSPROPERTY_TIMECODE_S record{};
    // The whole sample is copied in, dwFlags included, so the driver sees everything the caller
    // set.
    record.TimecodeSamp = *sample;
    const HRESULT hr = GetRecord(id, &record);
    // Success replaces the caller's whole sample, flags included, so a caller that reuses it
    // should set dwFlags again. Failure leaves it untouched.
    if (SUCCEEDED(hr)) *sample = record.TimecodeSamp;
    return hr;
  }
};

}  // namespace

// Each of the three interfaces has its own property set, hence its own object and creator. All of
// them borrow props and hand back one reference in inner.
HRESULT CreateExtDevice(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CExtDevice>(outer, props, inner);
}
// An independent object: it shares no state with the device object beyond the outer and the
// property set passed in.
HRESULT CreateExtTransport(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CExtTransport>(outer, props, inner);
}
// As with the other two, a failed allocation returns E_OUTOFMEMORY and leaves inner unwritten.
HRESULT CreateTimecodeReader(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CTimecodeReader>(outer, props, inner);
}

}  // namespace plat::ksproxy
