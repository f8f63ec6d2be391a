// Installs the windows behind message boxes and file dialogs.
#include "platform/ui/windowed_dialogs.h"

#include "platform/ui/dialog_windows.h"

namespace plat::ui {

void UseWindowedDialogs() {
  plat::win32::SetMessageBoxPresenter(&detail::ShowMessageBoxWindow);
  SetFileDialogPresenter(&detail::ShowFileDialogWindow);
}

}  // namespace plat::ui
