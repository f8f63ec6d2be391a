// Message boxes and the file dialogs as windows of the window system (modal dialogs with their
// controls), so that a front end draws them and a user answers them with keys and clicks.
// Without this, a box takes its default button and a file dialog is cancelled at once (unless
// a test answered them in advance).
#pragma once

namespace plat::ui {

// From now on, MessageBox and GetOpenFileName/GetSaveFileName show windows.
void UseWindowedDialogs();

}  // namespace plat::ui
