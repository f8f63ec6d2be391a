// Registration of a filter library: the setup records of its filters and the base classes'
// routine that registers (or removes) every entry of g_Templates with COM and the filter mapper.
#pragma once
#include "platform/dshow/combase.h"
#include "platform/dshow/strmif.h"

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// For each entry of g_Templates: the COM class key (default value the entry's name) with an
// in-process server key naming the module that defines g_Templates, threading model "Both";
// then, for entries with a setup record, the filter's registration with the filter mapper.
// FALSE removes the same. The first failure is returned.
extern "C" HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// The COM class registration of one class: HKEY_CLASSES_ROOT\CLSID\{clsid} with the
// description, InprocServer32 with the module path and threading model.
HRESULT AMovieSetupRegisterServer(REFCLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = u"Both",
                                  LPCWSTR szServerType = u"InprocServer32");
HRESULT AMovieSetupUnregisterServer(REFCLSID clsServer);
// Registers (or unregisters) one setup record with the filter mapper.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                   BOOL bRegister);
