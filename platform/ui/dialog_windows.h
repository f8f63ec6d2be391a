// The windows behind the system's message boxes and file dialogs (see windowed_dialogs.h).
#pragma once
#include <string>

#include "platform/ui/commdlg.h"
#include "platform/win32/msgbox.h"

namespace plat::ui::detail {

// A message box as a modal dialog on the calling thread; the button chosen.
int ShowMessageBoxWindow(const plat::win32::MessageBoxRequest& box);
// An open or save dialog as a modal dialog on the calling thread; true with the path chosen.
bool ShowFileDialogWindow(const FileDialogRequest& request, std::string* path);

}  // namespace plat::ui::detail
