// Kernel status codes as user-mode errors: the one table every user-mode layer uses when a
// kernel request's NTSTATUS becomes a Win32 error or an HRESULT.
//   Win32ErrorFromNtStatus  the Win32 error of a status; ERROR_SUCCESS for a success code
//                           (STATUS_TIMEOUT excepted: ERROR_TIMEOUT); ERROR_MR_MID_NOT_FOUND for
//                           a status the table does not know
//   HResultFromNtStatus     S_OK for success, otherwise the Win32 error as a Win32-facility
//                           HRESULT (device not ready: 0x80070015, not found: 0x80070490, ...)
#pragma once
#include "platform/base/status.h"
#include "platform/win32/win_types.h"

DWORD Win32ErrorFromNtStatus(NTSTATUS status);
HRESULT HResultFromNtStatus(NTSTATUS status);
