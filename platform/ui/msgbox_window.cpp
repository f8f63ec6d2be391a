// A message box as a modal dialog: its text wrapped and sized to fit, an icon mark, the buttons
// of its type with the default one focused, centred on its owner.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/dialog_windows.h"
#include "platform/ui/memory_template.h"
#include "platform/ui/windowed_dialogs.h"

namespace plat::ui::detail {
namespace {

// Layout in dialog units: a character cell is 4 wide and 8 high.
constexpr short kCharWidth = 4;
constexpr short kLineHeight = 8;
constexpr short kMargin = 8;
constexpr short kButtonWidth = 48;
constexpr short kButtonHeight = 14;
constexpr short kButtonGap = 8;
constexpr short kIconWidth = 12;
// Longer lines wrap at a space (or, in a word longer than this, anywhere).
constexpr std::size_t kWrapChars = 56;

struct ButtonKind {
  int id;
  const char* text;
};
constexpr ButtonKind kOk{IDOK, "OK"}, kCancel{IDCANCEL, "Cancel"}, kAbort{IDABORT, "&Abort"},
    kRetry{IDRETRY, "&Retry"}, kIgnore{IDIGNORE, "&Ignore"}, kYes{IDYES, "&Yes"}, kNo{IDNO, "&No"};

// The buttons of each type (MB_OK ... MB_RETRYCANCEL), in order.
const std::vector<ButtonKind> kTypes[] = {
    {kOk}, {kOk, kCancel}, {kAbort, kRetry, kIgnore}, {kYes, kNo, kCancel}, {kYes, kNo}, {kRetry, kCancel},
};

const char* IconMark(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "X";
    case MB_ICONWARNING: return "!";
    case MB_ICONINFORMATION: return "i";
    case MB_ICONQUESTION: return "?";
    default: return nullptr;
  }
}

// Characters of a UTF-8 text (continuation bytes do not count).
std::size_t Width(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The byte offset after `chars` characters of `s` (or its end).
std::size_t Advance(const std::string& s, std::size_t from, std::size_t chars) {
  std::size_t i = from;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

// The text's lines: its own line breaks, then long lines broken at the last space that fits.
std::vector<std::string> Wrap(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    do {
      if (Width(paragraph) <= kWrapChars) {
        lines.push_back(paragraph);
        break;
      }
      const std::size_t limit = Advance(paragraph, 0, kWrapChars);
      std::size_t cut = paragraph.rfind(' ', limit);
      const bool atSpace = cut != std::string::npos && cut > 0;
      if (!atSpace) cut = limit;
      lines.push_back(paragraph.substr(0, cut));
      paragraph.erase(0, atSpace ? cut + 1 : cut);
    } while (!paragraph.empty());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

struct Box {
  UINT type;
  const std::vector<ButtonKind>* buttons;
  int defaultId;
};

bool HasButton(const Box& box, int id) {
  return std::any_of(box.buttons->begin(), box.buttons->end(), [&](const ButtonKind& b) { return b.id == id; });
}

INT_PTR BoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      box = reinterpret_cast<Box*>(lParam);
      CentreOnOwner(dialog);
      SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(box->defaultId), 0);
      SetFocus(GetDlgItem(dialog, box->defaultId));
      return FALSE;
    case DM_GETDEFID:
      if (!box) return FALSE;
      AnswerDefaultId(dialog, box->defaultId);
      return TRUE;
    case WM_COMMAND: {
      if (!box) return FALSE;
      const int id = LOWORD(wParam);
      if (HasButton(*box, id)) {
        EndDialog(dialog, id);
      } else if (id == IDCANCEL && (box->type & MB_TYPEMASK) == MB_OK) {
        // Esc (or closing the box) answers a box with only OK.
        EndDialog(dialog, IDOK);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

int ShowMessageBoxWindow(const plat::win32::MessageBoxRequest& request) {
  Box box{request.type, &kTypes[request.type & MB_TYPEMASK], plat::win32::DefaultButton(request.type)};
  const std::vector<std::string> lines = Wrap(request.text);
  std::string text;
  std::size_t widest = 0;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) text += '\n';
    text += line;
    widest = std::max(widest, Width(line));
  }
  const char* mark = IconMark(request.type);
  const short textX = static_cast<short>(kMargin + (mark ? kIconWidth + kMargin : 0));
  const short textWidth = static_cast<short>(widest * kCharWidth);
  const short textHeight = static_cast<short>(lines.size() * kLineHeight);
  const short buttons = static_cast<short>(box.buttons->size());
  const short buttonsWidth = static_cast<short>(buttons * kButtonWidth + (buttons - 1) * kButtonGap);
  const short width = static_cast<short>(std::max<int>(textX + textWidth, kMargin + buttonsWidth) + kMargin);
  const short buttonsY = static_cast<short>(kMargin + textHeight + kMargin);
  const short height = static_cast<short>(buttonsY + kButtonHeight + kMargin);

  MemoryTemplate dialog(request.caption, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, width, height);
  if (mark)
    dialog.Add("Static", mark, kMessageBoxIconId, SS_CENTER | SS_NOPREFIX, kMargin, kMargin, kIconWidth, kLineHeight);
  dialog.Add("Static", text, kMessageBoxTextId, SS_LEFT | SS_NOPREFIX, textX, kMargin, textWidth, textHeight);
  short x = static_cast<short>((width - buttonsWidth) / 2);
  bool first = true;
  for (const ButtonKind& b : *box.buttons) {
    const DWORD style = (b.id == box.defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | (first ? WS_GROUP : 0);
    dialog.Add("Button", b.text, b.id, style, x, buttonsY, kButtonWidth, kButtonHeight);
    x = static_cast<short>(x + kButtonWidth + kButtonGap);
    first = false;
  }
  const INT_PTR answer = dialog.RunModal(request.owner, &BoxProc, reinterpret_cast<LPARAM>(&box));
  // A box that could not be made answers as nobody was there to ask.
  return answer > 0 ? static_cast<int>(answer) : box.defaultId;
}

}  // namespace plat::ui::detail
