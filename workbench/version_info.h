// Texts of a module file's version resource ("FileVersion", "ProductName" ...).
#pragma once
#include <string>

// The text of `key` in the module's string block of its first translation (US English,
// Unicode when the resource names none); false when the file has no version resource or no
// such text.
bool GetFileVersionString(const char* path, const char* key, std::string* text);
