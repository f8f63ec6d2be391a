// The windows behind the system's message boxes and file dialogs (see windowed_dialogs.h).
#pragma once
#include <string>

#include "platform/ui/commdlg.h"
#include "platform/win32/msgbox.h"

namespace plat::ui::detail {

// A message box as a modal dialog on the calling thread; the button chosen.
int ShowMessageBoxWindow(const plat::win32::MessageBoxRequest& box);

}  // namespace plat::ui::detail
