// The setting items of the encoder page: names, values, value texts and their editors.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filters/property_list.h"

namespace fenmoraif {

// Keeps each encoder setting as an item that can turn its value into text and exchange it with the
// shared editor controls. An item covers either a range or a list of values; FillEditor shows the
// current one, and ReadEditor takes the user's choice back, asks the owner whether it is allowed,
// stores it and reports the change. The resolution item's value is an index into the table of the
// current standard, kept beside the actual width and height. This table is indexed by item id, so
// its rows must stay in the order of the ids.
const ItemTableEntry ItemTable[ITEM_COUNT] = {
    {IMAGE_VIDEO, "Standard"},        {IMAGE_VIDEO, "Compression"},
    {IMAGE_VIDEO, "Resolution"},      {IMAGE_VIDEO, "Bit rate control"},
    {IMAGE_VIDEO, "Bit rate"},        {IMAGE_VIDEO, "Peak bit rate"},
    {IMAGE_VIDEO, "Closed GOP rate"}, {IMAGE_AUDIO, "Format"},
    {IMAGE_AUDIO, "Sampling rate"},   {IMAGE_AUDIO, "Bit rate"},
};

namespace {

// A combo box over a range gets one entry per value; wider ranges belong in an edit box.
constexpr LONG kMaxComboEntries = 256;
// What the edit box's text is read as at most.
constexpr int kEditTextSize = 64;

// Cuts the text to fit and always ends it with a NUL: "8000" into 4 bytes gives "800".
void CopyText(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::size_t n = text.size() < static_cast<std::size_t>(size - 1) ? text.size() : static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The value is stored as item data because an entry's position says nothing about it: values that
// aren't allowed are left out of the box. A negative result from CB_ADDSTRING is an error, and the
// entry is skipped.
void AddComboEntry(HWND combo, const std::string& text, LONG value, bool selected) {
  LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (at < 0) return;
  SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(value));
  if (selected) SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
}

}  // namespace

// Reads a decimal number at the start of the text and ignores what follows, so " 4000 kbit" gives
// 4000. On failure `*value` is untouched.
bool ParseLeadingNumber(const char* text, LONG* value) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
  const char* digits = text + ((*text == '+' || *text == '-') ? 1 : 0);
  // strtoll returns 0 for text without digits, which would look like a typed 0; "" and "-" are
  // refused here.
  if (*digits < '0' || *digits > '9') return false;
  // strtoll sets errno on overflow but doesn't clear it on success.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text, &end, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<LONG>(n);
  return true;
}

// For a range, `names[0]` belongs to `min`, and there must be a name for every value up to `max`.
CValueItem::CValueItem(IItemOwner* owner, int id, DWORD flags, LONG min, LONG max, LONG step,
                       const char* const* names)
    : Page(owner), Id_(id), Flags(flags & ~ITEM_VALUE_LIST), Min(min), Max(max), Step(step), Names(names) {}

// For a list, `names` runs parallel to `values`: the same index gives a value and its text.
CValueItem::CValueItem(IItemOwner* owner, int id, DWORD flags, const LONG* values, int count,
                       const char* const* names)
    : Page(owner), Id_(id), Flags(flags | ITEM_VALUE_LIST), Values(values), Count(count), Names(names) {}

const char* CValueItem::GetName() const { return ItemTable[Id_].Name; }

bool CValueItem::GetValueText(char* buffer, int size) const {
  CopyText(ValueToText(Value_), buffer, size);
  return true;
}

bool CValueItem::IsEnabled() const { return Page->IsItemEnabled(this); }

COLORREF CValueItem::GetTextColor() const {
  return GetSysColor(IsEnabled() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
}

// Without names the text is the number itself. A value outside the list or range gives an empty
// text; with Min 1, value 2 gives Names[1].
std::string CValueItem::ValueToText(LONG value) const {
  if (!Names) return std::to_string(value);
  if (IsList()) {
    for (int i = 0; i < Count; ++i)
      if (Values[i] == value) return Names[i];
    return {};
  }
  if (value < Min || value > Max) return {};
  return Names[value - Min];
}

// The combo box wins when both flags are set; null means the item has no editor.
HWND CValueItem::EditorOf(const EditorControls& editor) const {
  if (Flags & ITEM_COMBO) return editor.Combo;
  if (Flags & ITEM_EDIT_SPIN) return editor.Edit;
  return nullptr;
}

HWND CValueItem::FillEditor(const EditorControls& editor) {
  HWND window = EditorOf(editor);
  if (!window) return nullptr;
  if (window == editor.Combo) {
    SendMessageA(window, CB_RESETCONTENT, 0, 0);
    auto offer = [&](LONG v) {
      // If the current value isn't allowed, no entry gets selected, and ReadEditor then fails
      // without changing the item.
      if (Page->IsValueAllowed(this, v)) AddComboEntry(window, ValueToText(v), v, v == Value_);
    };
    if (IsList()) {
      for (int i = 0; i < Count; ++i) offer(Values[i]);
    } else {
      // Caps the entries at 256: a range of 0 to 1000 stops at 255, while 0 to 255 is offered
      // whole.
      const LONG last = Max - Min >= kMaxComboEntries ? Min + kMaxComboEntries - 1 : Max;
      for (LONG v = Min; v <= last; ++v) offer(v);
    }
    return window;
  }
  SetWindowTextA(window, std::to_string(Value_).c_str());
  if (IsList()) {
    ShowWindow(editor.Spin, SW_HIDE);
  } else {
    ShowWindow(editor.Spin, SW_SHOW);
    // The range goes first, since the spin control limits a new position to the range it has.
    SendMessageA(editor.Spin, UDM_SETRANGE32, static_cast<WPARAM>(Min), static_cast<LPARAM>(Max));
    SendMessageA(editor.Spin, UDM_SETPOS32, 0, static_cast<LPARAM>(Value_));
    UDACCEL accel{1, static_cast<UINT>(Step)};
    SendMessageA(editor.Spin, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  }
  return window;
}

bool CValueItem::ReadEditor(const EditorControls& editor) {
  HWND window = EditorOf(editor);
  if (!window) return false;
  LONG value = 0;
  if (window == editor.Combo) {
    LRESULT at = SendMessageA(window, CB_GETCURSEL, 0, 0);
    if (at < 0) return false;
    value = static_cast<LONG>(SendMessageA(window, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
  } else {
    char text[kEditTextSize] = {};
    GetWindowTextA(window, text, sizeof text);
    // Any size the driver may take, but never a negative count where the range starts at 0 or more.
    if (!ParseLeadingNumber(text, &value) || (Min >= 0 && !IsList() && value < 0)) return false;
  }
  // An unchanged value succeeds without asking the owner, so merely leaving the editor doesn't
  // report a change.
  if (value == Value_) return true;
  if (!Page->IsValueAllowed(this, value)) return false;
  // Stored before the owner is told, so that its rules work on the new value.
  Value_ = value;
  Page->OnItemChanged(this);
  return true;
}

CResolutionItem::CResolutionItem(IItemOwner* owner)
    : CValueItem(owner, ITEM_RESOLUTION, ITEM_COMBO, 0, kResolutionCount - 1, 1, nullptr) {}

std::string CResolutionItem::ValueToText(LONG index) const {
  if (!Table_ || index < 0 || index >= kResolutionCount) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d", Table_[index].Width, Table_[index].Height);
  return text;
}

// An index of -1 or a missing table has no entry to show, so the stored size appears with a mark,
// as in "500 x 300 (?)".
bool CResolutionItem::GetValueText(char* buffer, int size) const {
  if (Table_ && Value_ >= 0) return CValueItem::GetValueText(buffer, size);
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d (?)", Width_, Height_);
  CopyText(text, buffer, size);
  return true;
}

bool CResolutionItem::ReadEditor(const EditorControls& editor) {
  if (!CValueItem::ReadEditor(editor)) return false;
  if (!Table_ || Value_ < 0 || Value_ >= kResolutionCount) return false;
  // The size follows the chosen entry, so that a later MatchTable looks for this choice in another
  // standard's table.
  Width_ = Table_[Value_].Width;
  Height_ = Table_[Value_].Height;
  return true;
}

void CResolutionItem::SetSize(LONG width, LONG height) {
  Width_ = width;
  Height_ = height;
  MatchTable(Table_);
}

bool CResolutionItem::MatchTable(const ResolutionEntry* table) {
  // Cleared first, so that a failed match never leaves an index meant for the previous table. The
  // width and height are kept, and a later table that holds them matches again.
  Value_ = -1;
  Table_ = table;
  if (!table) return false;
  for (int i = 0; i < kResolutionCount; ++i) {
    if (table[i].Width == Width_ && table[i].Height == Height_) {
      Value_ = i;
      return true;
    }
  }
  return false;
}

// Sets index and size together without telling the owner; a refused index changes nothing.
bool CResolutionItem::SelectEntry(int index) {
  if (!Table_ || index < 0 || index >= kResolutionCount) return false;
  Value_ = index;
  Width_ = Table_[index].Width;
  Height_ = Table_[index].Height;
  return true;
}

}  // namespace fenmoraif
