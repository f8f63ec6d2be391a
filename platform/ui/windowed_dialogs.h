// Message boxes and the file dialogs as windows of the window system (modal dialogs with their
// controls), so that a front end draws them and a user answers them with keys and clicks.
// Without this, a box takes its default button and a file dialog is cancelled at once (unless
// a test answered them in advance).
#pragma once

namespace plat::ui {

// From now on, MessageBox and GetOpenFileName/GetSaveFileName show windows.
void UseWindowedDialogs();

// Controls of a message box besides its buttons (IDOK ...): the text and the icon's mark.
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxIconId = 20;

// Controls of a file dialog besides IDOK and IDCANCEL: the folder shown, the list of its entries
// (folders first, as "[name]", ".." among them), the "File name:" edit and the "Files of type:" combo.
constexpr int kFileDialogFolderId = 0x440;
constexpr int kFileDialogListId = 0x460;
constexpr int kFileDialogTypeId = 0x470;
constexpr int kFileDialogNameId = 0x480;

}  // namespace plat::ui
