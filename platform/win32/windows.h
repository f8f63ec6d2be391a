// The user-mode Win32 layer in one include: types, errors, handles, registry, files, volumes,
// modules, text conversion, synchronisation and time, the message-queue core, message boxes and
// string resources.
#pragma once
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/messages.h"
#include "platform/win32/modules.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/registry.h"
#include "platform/win32/resources.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/volumes.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_types.h"
