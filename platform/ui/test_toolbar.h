// Test interface of the toolbar control (beside test.h): a user's click on a button, and the
// tip text the toolbar would show over it.
#pragma once
#include <string>

#include "platform/ui/winuser.h"

namespace plat::ui::test {

// Presses and releases the mouse over the button with command `id` (as Click does, posted);
// false when the toolbar has no such visible button.
bool ClickToolButton(HWND toolbar, int id);
// The tip of button `id`, asked from the toolbar's parent as the tooltip asks it (empty when the
// toolbar has no tooltips or the parent gives none).
std::string ToolTip(HWND toolbar, int id);

}  // namespace plat::ui::test
