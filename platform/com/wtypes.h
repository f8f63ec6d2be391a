// Basic types that COM interfaces share with the rest of the user-mode platform.
#pragma once
#include "platform/base/guid.h"
#include "platform/base/types.h"
// Window and module handles (a module handle is the loader's handle of the module), FILETIME.
#include "platform/win32/win_types.h"

using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using FLOAT = float;
using DOUBLE = double;
using LCID = DWORD;
using SCODE = LONG;
using VARIANT_BOOL = SHORT;
using LPCLSID = CLSID*;
using LPGUID = GUID*;
using LPIID = IID*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A window message; defined by the window system.
struct MSG;
using LPMSG = MSG*;
