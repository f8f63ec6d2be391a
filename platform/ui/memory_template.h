// Dialog templates made at run time, for the system's own dialogs (message boxes, file dialogs):
// the same records as a module's compiled templates, in dialog units, with the texts they point
// at kept alive by the template.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "platform/ui/resource_types.h"
#include "platform/ui/winuser.h"

namespace plat::ui::detail {

class MemoryTemplate {
 public:
  MemoryTemplate(const std::string& caption, DWORD style, short cx, short cy);
  // Controls in tab order; returns the index of the control.
  std::size_t Add(const char* className, const std::string& text, int id, DWORD style, short x, short y,
                  short cx, short cy);
  // The record, valid while this object lives and no control is added.
  const DialogResource* Resource();
  // Runs it as a modal dialog owned by `owner` (a child window stands for its top-level window).
  INT_PTR RunModal(HWND owner, DLGPROC proc, LPARAM param);

 private:
  const char* Keep(const std::string& text);
  std::deque<std::string> texts_;
  std::vector<DialogItemResource> items_;
  DialogResource resource_{};
};

// Answers DM_GETDEFID in a dialog procedure: Enter presses the focused push button, as a focused
// push button is the default one, else `defaultId`.
void AnswerDefaultId(HWND dialog, int defaultId);

// Moves a top-level window to the centre of its owner's window, or of the screen's work area
// without one, inside the work area.
void CentreOnOwner(HWND window);

}  // namespace plat::ui::detail
