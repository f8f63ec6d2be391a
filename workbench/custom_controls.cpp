/*
 * Implements a duration edit and two coloured statics. The edit holds its value twice, as integer
 * fields and as window text: a key press reads the text into the fields with ParseText, and
 * UpdateText writes the clamped fields back and notifies the parent. Format steers both
 * directions, so a caret position in the text is also an index into Format. One static paints
 * itself, while the other only answers the colour request reflected to it by its parent.
 */
#include "workbench/custom_controls.h"

#include <algorithm>
#include <cstdio>
#include <string>

// The number is assigned at run time, so a parent maps it with ON_REGISTERED_MESSAGE and cannot
// use it as a case label.
const UINT WM_DATETIME_EDIT = ::RegisterWindowMessageA("WM_DATETIME_EDIT");

namespace {

std::string WindowText(const CWnd& w) {
  CString text;
  w.GetWindowText(text);
  return std::string(static_cast<const char*>(text), static_cast<std::size_t>(text.GetLength()));
}

}  // namespace

// ---- CEditEx ----

IMPLEMENT_DYNAMIC(CEditEx, CEdit)

BEGIN_MESSAGE_MAP(CEditEx, CEdit)
  ON_WM_CHAR()
  ON_WM_KEYDOWN()
END_MESSAGE_MAP()

CEditEx::CEditEx() = default;

int CEditEx::GetTotalSeconds() const { return Hours * 3600 + Minutes * 60 + Seconds; }

void CEditEx::SetTotalSeconds(int seconds) {
  // 5025 seconds give 1, 23 and 45. Nothing is clamped here; UpdateText applies the bounds to the
  // digits it writes.
  Hours = seconds / 3600;
  Minutes = (seconds % 3600) / 60;
  Seconds = seconds % 60;
}

int* CEditEx::FieldOf(char letter) {
  switch (letter) {
    case 'h': return &Hours;
    case 'm': return &Minutes;
    case 's': return &Seconds;
    default: return nullptr;
  }
}

// There is no carry between fields: 60 seconds become 59, and -1 becomes 0.
int CEditEx::Bound(char letter, int value) {
  const int high = letter == 'h' ? kMaxHours : letter == 'm' ? kMaxMinutes : kMaxSeconds;
  return std::clamp(value, 0, high);
}

void CEditEx::UpdateText() {
  std::string text;
  for (std::size_t i = 0; i < Format.size();) {
    const char c = Format[i];
    if (!IsField(c)) {
      text += c;
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < Format.size() && Format[i + run] == c) ++run;
    char pattern[16];
    // A run of 2 makes the pattern "%02d", so 5 is written as "05" and keeps its place under
    // Format.
    std::snprintf(pattern, sizeof(pattern), "%%0%dd", static_cast<int>(run));
    char digits[32];
    std::snprintf(digits, sizeof(digits), pattern, Bound(c, *FieldOf(c)));
    text += digits;
    i += run;
  }
  if (!m_hWnd) return;
  // SetWindowText resets the selection, so the caret is saved first and put back afterwards.
  const int start = Caret();
  SetWindowText(text.c_str());
  PlaceCaret(start);
  if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageA(parent, WM_DATETIME_EDIT, 1, 0);
}

// Blanks are dropped, so " 7" reads as 7, and a sign is accepted only in front. On false, *value
// is untouched.
bool CEditEx::ParseField(const std::string& taken, int* value) {
  std::string digits;
  for (char c : taken)
    if (c != ' ') digits += c;
  if (digits.empty()) return false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c >= '0' && c <= '9') continue;
    if (i == 0 && (c == '+' || c == '-')) continue;
    return false;
  }
  // At most the width of a field: no overflow to fear, but keep it bounded anyway.
  long v = std::strtol(digits.c_str(), nullptr, 10);
  *value = static_cast<int>(std::clamp(v, -1000000L, 1000000L));
  return true;
}

// Stops at the first mismatch but keeps what it stored before: "01:2x:10" sets Hours to 1 and
// leaves Minutes and Seconds alone.
void CEditEx::ParseText(const std::string& text) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < Format.size();) {
    const char c = Format[i];
    if (!IsField(c)) {
      if (pos >= text.size() || text[pos] != c) return;
      ++pos;
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < Format.size() && Format[i + run] == c) ++run;
    const std::size_t take = std::min(run, text.size() - pos);
    int value = 0;
    if (!ParseField(text.substr(pos, take), &value)) return;
    pos += take;
    *FieldOf(c) = Bound(c, value);
    i += run;
  }
}

int CEditEx::Caret() const {
  int start = 0, end = 0;
  GetSel(start, end);
  return start;
}

void CEditEx::PlaceCaret(int caret) {
  // The caret stays inside the text.
  caret = std::clamp(caret, 0, GetWindowTextLength());
  SetSel(caret, caret);
  SendMessage(EM_SCROLLCARET);
}

// From 1 in "hh:mm:ss" this gives 3. The result can lie past the end, which PlaceCaret clamps.
int CEditEx::StepRight(int caret) const {
  ++caret;
  while (caret < static_cast<int>(Format.size()) && !IsField(Format[static_cast<std::size_t>(caret)])) ++caret;
  return caret;
}

void CEditEx::PreSubclassWindow() {
  UpdateText();
  CEdit::PreSubclassWindow();
}

// Digits overwrite and the base class is not called, so typing never changes the text's length.
// With "00:30:00" and the caret at 3, a 7 makes "00:70:00", which is clamped to "00:59:00".
// Backspace only moves the caret.
void CEditEx::OnChar(UINT ch, UINT, UINT) {
  std::string text = WindowText(*this);
  int caret = Caret();
  if (ch == static_cast<UINT>(VK_BACK)) {
    if (caret > 0) --caret;
  } else if (ch >= '0' && ch <= '9') {
    const auto at = static_cast<std::size_t>(caret);
    if (at < text.size() && at < Format.size() && text[at] != static_cast<char>(ch) && IsField(Format[at])) {
      text[at] = static_cast<char>(ch);
      ParseText(text);
      UpdateText();
    }
    caret = StepRight(caret);
  } else {
    caret = StepRight(caret);
  }
  PlaceCaret(caret);
}

void CEditEx::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  // Delete would shorten the text and shift it against Format.
  if (key == static_cast<UINT>(VK_INSERT) || key == static_cast<UINT>(VK_DELETE)) return;
  const int caret = Caret();
  if ((key != static_cast<UINT>(VK_UP) && key != static_cast<UINT>(VK_DOWN)) || caret >= static_cast<int>(Format.size())) {
    CEdit::OnKeyDown(key, repeat, flags);
    return;
  }
  char letter = Format[static_cast<std::size_t>(caret)];
  // On a separator the field to its left takes the step: caret 2 changes the hours.
  if (!IsField(letter) && caret > 0) letter = Format[static_cast<std::size_t>(caret - 1)];
  ParseText(WindowText(*this));
  if (int* field = FieldOf(letter)) {
    // The stored field stays within what the text can show.
    *field = Bound(letter, *field + (key == static_cast<UINT>(VK_UP) ? 1 : -1));
  } else {
    CEdit::OnKeyDown(key, repeat, flags);
  }
  UpdateText();
}

// ---- CStaticEx ----

IMPLEMENT_DYNAMIC(CStaticEx, CStatic)

BEGIN_MESSAGE_MAP(CStaticEx, CStatic)
  ON_WM_TIMER()
  ON_WM_PAINT()
END_MESSAGE_MAP()

void CStaticEx::StartBlink() { SetTimer(TIMER_BLINK, kBlinkPeriod); }

void CStaticEx::StopBlink() { KillTimer(TIMER_BLINK); }

void CStaticEx::OnTimer(UINT_PTR id) {
  if (id == TIMER_BLINK) {
    // BlinkHidden starts true, so the first tick shows the control; a full cycle takes two ticks,
    // or one second.
    if (BlinkHidden) {
      ShowWindow(SW_SHOWNORMAL);
      BlinkHidden = false;
    } else {
      ShowWindow(SW_HIDE);
      BlinkHidden = true;
    }
  }
  Default();
}

void CStaticEx::OnPaint() {
  CPaintDC dc(this);
  const std::string text = WindowText(*this);
  CRect r;
  GetClientRect(&r);
  dc.SetTextColor(TextColor);
  dc.SetBkMode(TRANSPARENT);
  dc.SelectObject(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT)));
  dc.DrawText(text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER);
}

// ---- CColorLabel ----

BEGIN_MESSAGE_MAP(CColorLabel, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

void CColorLabel::SetTextColor(const char* text, COLORREF colour) {
  if (WindowText(*this) == text && TextColor == colour) return;
  TextColor = colour;
  // The colour is stored before this because repainting asks CtlColor for it.
  SetWindowText(text);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// For a static, type is CTLCOLOR_STATIC (6), which maps to WM_CTLCOLOREDIT + 5, that is
// WM_CTLCOLORSTATIC. The label's colour is set last because the default handling sets the text
// colour of the DC itself.
HBRUSH CColorLabel::CtlColor(CDC* dc, UINT type) {
  // The parent's default answer, then the label's own colour over it.
  const UINT message = WM_CTLCOLOREDIT + (type - CTLCOLOR_EDIT);
  HWND parent = ::GetParent(m_hWnd);
  auto brush = reinterpret_cast<HBRUSH>(
      ::DefWindowProcA(parent ? parent : m_hWnd, message, reinterpret_cast<WPARAM>(dc->GetSafeHdc()),
                       reinterpret_cast<LPARAM>(m_hWnd)));
  if (TextColor != CLR_DEFAULT) dc->SetTextColor(TextColor);
  return brush;
}
