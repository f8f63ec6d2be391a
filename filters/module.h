// Module level of the filter library: its class names, its string ids and the loader of its
// string resources.
#pragma once
#include <cstddef>

#include "filters/resource.h"
#include "platform/base/guid.h"
#include "platform/win32/win_types.h"

namespace fenmoraif {

inline constexpr char kFileWriterName[] = "Halcyra USB AV File Writer";


// The module's string `id`; the empty string when the table lacks it. The text stays valid on
// the calling thread until that thread's next call: each thread has a buffer of its own.
const char* LoadResString(UINT id);

// The module's own handle, for its resources.
HINSTANCE ModuleInstance();

// Formats a registry key name from `pattern` with the text forms of two GUIDs (a missing one
// is the empty text) into `buffer`; false when the name does not fit with its NUL.
bool FormatKeyName(char* buffer, std::size_t size, const char* pattern, const GUID* first,
                   const GUID* second);

}  // namespace fenmoraif
