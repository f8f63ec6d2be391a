// Registers the filter library as a registration tool does: its module's own export. The test
// target defines FENMORAIF_AX, the module's path.
#pragma once
#include <gtest/gtest.h>

#include "platform/win32/modules.h"

namespace filters_test {

inline void RegisterLibrary() {
  HMODULE module = LoadLibraryA(FENMORAIF_AX);
  ASSERT_NE(module, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg(), S_OK);
  FreeLibrary(module);
}

}  // namespace filters_test
