// The test server's class and interface, shared by the server module and the tests.
#pragma once
#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_TestCounter = MakeGuid("6A1F3C20-8B7D-4E51-9C0A-2F4D5E6B7A81");
inline constexpr CLSID CLSID_TestMissingModule = MakeGuid("6A1F3C21-8B7D-4E51-9C0A-2F4D5E6B7A81");
inline constexpr CLSID CLSID_TestNoExport = MakeGuid("6A1F3C22-8B7D-4E51-9C0A-2F4D5E6B7A81");
inline constexpr IID IID_ITestCounter = MakeGuid("6A1F3C30-8B7D-4E51-9C0A-2F4D5E6B7A81");

struct ITestCounter : IUnknown {
  STDMETHOD(Add)(LONG amount) PURE;
  STDMETHOD_(LONG, Value)() PURE;

 protected:
  ~ITestCounter() = default;
};

// QueryInterface of an object that answers IUnknown and one interface `iid` with `self`.
template <class T>
HRESULT AnswerOne(T* self, REFIID iid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && riid != iid) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = self;
  self->AddRef();
  return S_OK;
}
