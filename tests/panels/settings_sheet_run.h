// Runs the settings sheet modally on the calling thread (the program's GUI thread) while a user,
// on a thread of their own, looks at it and presses its buttons through the window system.
#pragma once
#include <functional>
#include <string>

#include "platform/ui/test.h"
#include "workbench/settings_sheet.h"

namespace sheettest {

namespace uit = plat::ui::test;

// The user's part: gets the sheet's window; their last act closes it (OK or Cancel). Should it
// not, the sheet is cancelled once a generous wait has passed. Waits are bounded on the clock.
using User = std::function<void(HWND sheet)>;
bool RunSheet(CAppSettings* store, const SettingsSheetRequest& request, const User& user);

// Control `id` of the page or child dialog that holds the control `anchor` (ids repeat across
// the pages: the Source page, the MPEG child and the DV child each have a 1013).
HWND ControlBeside(HWND sheet, int anchor, int id);
// The edit's text replaced by `text`, as typed; returns once the edit shows it.
void Retype(HWND edit, const std::string& text);
// Waits until the condition holds; false when it did not within a generous bound.
bool Eventually(const std::function<bool()>& done);

}  // namespace sheettest
