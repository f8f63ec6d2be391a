// The common part of the standard interface objects: the aggregation and the record exchange
// with the driver. A record is a KSPROPERTY header followed by the item's fields; it goes to the
// driver whole as the data, and its fields after the header go as the instance data too, so that
// the driver finds the caller's values in the property as well as in the data.
#pragma once
#include <cstddef>
#include <new>

#include "platform/dshow/axextend.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/strmif.h"
#include "platform/ks/ks.h"

namespace plat::ksproxy {

class CStandardObject : public CUnknown {
 protected:
  CStandardObject(LPCTSTR name, IUnknown* outer, IKsPropertySet* props, const GUID& set)
      : CUnknown(name, outer), m_props(props), m_set(set) {}

  template <class Record>
  HRESULT GetRecord(ULONG id, Record* record) {
    Prepare(id, KSPROPERTY_TYPE_GET, record);
    DWORD returned = 0;
    return m_props->Get(m_set, id, Fields(record), sizeof(Record) - sizeof(KSPROPERTY), record,
                        sizeof(Record), &returned);
  }
  template <class Record>
  HRESULT SetRecord(ULONG id, Record* record) {
    Prepare(id, KSPROPERTY_TYPE_SET, record);
    return m_props->Set(m_set, id, Fields(record), sizeof(Record) - sizeof(KSPROPERTY), record,
                        sizeof(Record));
  }

  IKsPropertySet* Props() { return m_props; }
  const GUID& PropertySet() const { return m_set; }

 private:
  template <class Record>
  void Prepare(ULONG id, ULONG flags, Record* record) {
    static_assert(offsetof(Record, Property) == 0 && sizeof(Record) > sizeof(KSPROPERTY));
    record->Property.Set = m_set;
    record->Property.Id = id;
    record->Property.Flags = flags;
  }
  template <class Record>
  static void* Fields(Record* record) {
    return reinterpret_cast<unsigned char*>(record) + sizeof(KSPROPERTY);
  }

  IKsPropertySet* const m_props;  // the outer's; no reference (the outer owns this object)
  const GUID& m_set;
};

// A standard object that answers one interface, `Iid`, beside its IUnknown.
template <class Interface, const IID& Iid>
class CStandardInterface : public CStandardObject, public Interface {
 public:
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == Iid) return GetInterface(static_cast<Interface*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

 protected:
  CStandardInterface(LPCTSTR name, IUnknown* outer, IKsPropertySet* props, const GUID& set)
      : CStandardObject(name, outer, props, set) {}
};

// Creates one object of class T with the reference `inner` receives.
template <class T>
HRESULT CreateAggregated(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  T* object = new (std::nothrow) T(outer, props);
  if (object == nullptr) return E_OUTOFMEMORY;
  object->NonDelegatingAddRef();
  *inner = object->GetInner();
  return S_OK;
}

// The creators of the seven objects (one per std_*.cpp file).
HRESULT CreateCrossbar(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);
HRESULT CreateAnalogVideoDecoder(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);
HRESULT CreateVideoProcAmp(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);
HRESULT CreateVideoCompression(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);
HRESULT CreateExtDevice(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);
HRESULT CreateExtTransport(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);
HRESULT CreateTimecodeReader(IUnknown* outer, IKsPropertySet* props, IUnknown** inner);

}  // namespace plat::ksproxy
