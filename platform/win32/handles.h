// Handles of kernel objects (files, semaphores).
//   CloseHandle: closes a file or semaphore handle; ERROR_INVALID_HANDLE for anything else.
#pragma once
#include "platform/win32/win_types.h"

BOOL CloseHandle(HANDLE h);
