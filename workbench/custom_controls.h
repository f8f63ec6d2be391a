// The workbench's own controls, subclassed onto controls of its dialog templates: a duration
// edit that changes only digit by digit or with the arrow keys, a centred coloured static that
// can blink, and a static whose text colour changes together with its text.
#pragma once
#include <string>

#include "platform/ui/afxwin.h"

// Posted by CEditEx to its parent after every rewrite of its text (wParam 1, lParam 0);
// registered when the program starts.
extern const UINT WM_DATETIME_EDIT;

// A duration shown as "hh:mm:ss". 'h', 'm' and 's' mark digit positions of the fields (a run of
// n equal letters is one field of n digits); any other character is a separator.
class CEditEx : public CEdit {
  DECLARE_DYNAMIC(CEditEx)
 public:
  CEditEx();

  std::string Format = "hh:mm:ss";
  int Hours = 0;
  int Minutes = 30;
  int Seconds = 0;

  int GetTotalSeconds() const;
  // Sets the fields; the text changes only with UpdateText.
  void SetTotalSeconds(int seconds);
  // Rebuilds the text from the fields (held to their bounds) and tells the parent.
  void UpdateText();
  // Reads a text back into the fields, as far as it matches Format.
  void ParseText(const std::string& text);

  static constexpr int kMaxHours = 9;
  static constexpr int kMaxMinutes = 59;
  static constexpr int kMaxSeconds = 59;

 protected:
  void PreSubclassWindow() override;
  void OnChar(UINT ch, UINT repeat, UINT flags);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);

 private:
  static bool IsField(char c) { return c == 'h' || c == 'm' || c == 's'; }
  int* FieldOf(char letter);
  static int Bound(char letter, int value);
  // Parses the digits of one field; false when they are not a number.
  static bool ParseField(const std::string& digits, int* value);
  int Caret() const;
  void PlaceCaret(int caret);
  // One position right, then on over separators of Format.
  int StepRight(int caret) const;

  DECLARE_MESSAGE_MAP()
};

// A static that draws its text centred at the top in TextColor and blinks on a timer.
class CStaticEx : public CStatic {
  DECLARE_DYNAMIC(CStaticEx)
 public:
  static constexpr UINT_PTR TIMER_BLINK = 101;
  static constexpr UINT kBlinkPeriod = 500;  // ms

  COLORREF TextColor = RGB(0, 0, 255);
  // The next blink tick shows the control.
  bool BlinkHidden = true;

  void StartBlink();
  // Leaves the visibility as it is.
  void StopBlink();

 protected:
  void OnTimer(UINT_PTR id);
  void OnPaint();

  DECLARE_MESSAGE_MAP()
};

// A static whose text colour is set together with its text; CLR_DEFAULT keeps the dialog's.
class CColorLabel : public CStatic {
 public:
  COLORREF TextColor = CLR_DEFAULT;

  // Stores the colour, sets the text and redraws at once, only when either differs.
  void SetTextColor(const char* text, COLORREF colour);

 protected:
  HBRUSH CtlColor(CDC* dc, UINT type);

  DECLARE_MESSAGE_MAP()
};
