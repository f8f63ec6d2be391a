// The on/off switch of the box's audio line in the sound card's playback mix. A preview turns it
// on, so that the analog audio the box takes in is heard on the speakers, and puts the user's
// own setting back when it ends.
//
// Every call finds the mixer, the line and the control anew and closes what it opened, so a
// card that comes or goes between calls is simply found or not by the next one.
#pragma once
#include "platform/win32/mmsystem.h"
#include "platform/win32/windows.h"

// The mixer device that carries the box's audio, and the English name of the box's line on it.
constexpr char kPreviewMixerProduct[] = "Orvane Video Editor";
constexpr char kPreviewMixerLine[] = "Line/Mic/Video ";

// What the box's installation writes under HKEY_LOCAL_MACHINE: a value named after the mixer's
// speakers line (its presence is what counts), and the localised names of the mixer's lines,
// each a value named by the English name.
constexpr char kMixerNamesKey[] = "Software\\Halcyra Tech\\MixerName";
constexpr char kLocalLineNamesKey[] = "Software\\Halcyra Tech\\QvUsb\\MixerName\\";

constexpr DWORD kMixerSwitchOff = 0;
constexpr DWORD kMixerSwitchOn = 1;

// Reads the line's on/off switch into `value`; when any step fails `value` is left as it was.
void GetMixerLineSwitch(const char* product, const char* line, DWORD* value);
// Writes the line's on/off switch; when any step fails nothing changes.
void SetMixerLineSwitch(const char* product, const char* line, DWORD value);

// The same two, telling whether the switch was reached: S_OK or E_FAIL.
HRESULT ReadMixerLineSwitch(const char* product, const char* line, DWORD* value);
HRESULT WriteMixerLineSwitch(const char* product, const char* line, DWORD value);

// The steps, each S_OK or E_FAIL.
// The first device named exactly `product` that opens; the caller closes the handle.
HRESULT FindMixer(const char* product, HMIXER* mixer);
// The source line of the mixer's speakers destination that `line` (or its localised name)
// names; needs the installation's value for the speakers line.
HRESULT FindMixerSourceLine(HMIXER mixer, const char* line, MIXERLINE* source);
// That line's first control of `type`.
HRESULT FindLineControl(HMIXER mixer, const char* line, DWORD type, MIXERCONTROL* control);
// A boolean or unsigned control's value; with two channels the second is in the high word.
HRESULT GetControlValue(HMIXER mixer, const MIXERCONTROL& control, DWORD channels,
                        DWORD* value);
// Writes the low word (and with two channels the high word to the second channel); a disabled
// control is left alone and counts as done.
HRESULT SetControlValue(HMIXER mixer, const MIXERCONTROL& control, DWORD channels, DWORD value);

// Whether a line's short name stands for `wanted`: short names are the full name cut to the
// short-name field, so it must be all of `wanted` that fits there (trailing blanks aside). An
// empty short name, or a generic one that merely occurs in `wanted` ("Line", "Mic"), names
// another line.
bool ShortNameMatches(const char* shortName, const char* wanted);

// The user's own switch setting, kept while previews have the line switched on. SwitchOn saves
// the setting only when none is kept, so that previews rebuilt one after another do not save
// their own "on"; Restore writes the kept setting back, once. When the switch cannot be read
// nothing is kept and the line is not switched on, so the user's setting is never lost.
class CMixerLineKeeper {
 public:
  CMixerLineKeeper(const char* product = kPreviewMixerProduct,
                   const char* line = kPreviewMixerLine)
      : product_(product), line_(line) {}

  void SwitchOn();
  void Restore();

  bool HasSaved() const { return saved_; }
  DWORD SavedValue() const { return value_; }

 private:
  const char* product_;
  const char* line_;
  bool saved_ = false;
  DWORD value_ = 0;
};
