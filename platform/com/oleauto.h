// Automation types: BSTR (length-prefixed UTF-16 strings) and VARIANT.
#pragma once
#include "platform/com/comerror.h"
#include "platform/com/unknwn.h"
#include "platform/com/wtypes.h"

// A BSTR points at its first character; the 32-bit byte length stands just before it and a
// NUL character follows the text. A null BSTR is the empty string.
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
// `length` characters copied from `text` (left as zeros when `text` is null), NUL-terminated.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

#include "platform/base/varenum.h"

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
  };
};
using VARIANTARG = VARIANT;

// Sets the variant to VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface reference) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a type this runtime does not know.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then makes it a deep copy of `src` (new BSTR, added reference).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts `src` to `vt` into `dest` (which may be `src`): integers, booleans and BSTR text
// convert among themselves; DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW otherwise.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
