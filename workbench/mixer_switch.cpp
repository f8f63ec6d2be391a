/*
 * Reads and writes a sound-card line's on/off switch through the Windows mixer API. A call goes
 * from product name to open mixer, to the source line feeding the speakers, to that line's on/off
 * control and then to its value; a step that fails ends the call with E_FAIL. The steps share no
 * state, and a mixer opened for a call is closed as its scope ends. CMixerLineKeeper sits on top
 * and remembers the user's setting from SwitchOn until Restore.
 */
#include "workbench/mixer_switch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The speakers line's value is at most 16 bytes with its terminator; a localised line name is
// read through 128 bytes and kept to 31 characters.
constexpr DWORD kSpeakersValueBytes = 16;
constexpr DWORD kLocalNameBytes = 128;
constexpr std::size_t kLocalNameMax = 31;

// Closes the handle when the scope ends, on early returns too. Out() does not close a handle
// already held, so fill an object once, and pass it by pointer: a copy would close the same handle
// again.
class ScopedMixer {
 public:
  ~ScopedMixer() {
    if (handle_) mixerClose(handle_);
  }
  HMIXER* Out() { return &handle_; }
  HMIXER Get() const { return handle_; }

 private:
  HMIXER handle_ = nullptr;
};

class ScopedKey {
 public:
  ~ScopedKey() {
    if (key_) RegCloseKey(key_);
  }
  bool Open(const char* path, REGSAM access) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &key_) == ERROR_SUCCESS;
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HMIXEROBJ AsObject(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// UTF-8 text cut to at most `max` bytes without splitting a character.
std::string_view CutText(std::string_view text, std::size_t max) {
  // UTF-8 continuation bytes look like 10xxxxxx, so a cut that lands on one moves back to the
  // character's first byte. Cutting the three bytes of "aé" at 2 lands inside the é, n drops to 1
  // and "a" remains.
  std::size_t n = std::min(text.size(), max);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The localised name of `line`, when the installation recorded one.
std::string LocalisedLineName(const char* line) {
  ScopedKey key;
  if (!key.Open(kLocalLineNamesKey, KEY_READ)) return {};
  char text[kLocalNameBytes + 1];
  DWORD type = REG_NONE;
  // One byte less than the buffer, which leaves index 128 for the terminator even when the value
  // fills 128 bytes. A longer value makes the query fail and counts as no localised name.
  DWORD size = kLocalNameBytes;
  if (RegQueryValueExA(key.Get(), line, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  // Stored text need not end in a terminator.
  text[std::min(size, kLocalNameBytes)] = '\0';
  return std::string(CutText(text, kLocalNameMax));
}

bool IsReadableType(DWORD type) {
  return (type >= MIXERCONTROL_CONTROLTYPE_BOOLEAN && type <= MIXERCONTROL_CONTROLTYPE_MUTE) ||
         (type >= MIXERCONTROL_CONTROLTYPE_FADER && type <= MIXERCONTROL_CONTROLTYPE_TREBLE);
}

// The details request for one 4-byte word per channel and item.
struct ControlValues {
  // paDetails points into `words`, so the vector must not be resized after construction and the
  // object must not be copied.
  MIXERCONTROLDETAILS details{};
  std::vector<DWORD> words;

  ControlValues(const MIXERCONTROL& control, DWORD channels) {
    // A uniform control has one value for its channels, and more than two would not fit the packed
    // DWORD; both cases use a single value.
    if ((control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) || channels > 2) channels = 1;
    const DWORD items = control.cMultipleItems;
    // cMultipleItems is 0 for an ordinary control, which still needs a word per channel: 2
    // channels with 0 items give 2 words, 1 channel with 4 items gives 4.
    words.assign(static_cast<std::size_t>(channels) * std::max<DWORD>(items, 1), 0);
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = channels;
    details.cMultipleItems = items;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = words.data();
  }
  bool TwoChannels() const { return details.cChannels == 2 && words.size() >= 2; }
};

}  // namespace

bool ShortNameMatches(const char* shortName, const char* wanted) {
  const std::string_view name = TrimTrailingBlanks(shortName);
  if (name.empty() || !wanted) return false;
  // With a 16-character short-name field, 15 characters of `wanted` count: "Microphone Volume" is
  // compared as "Microphone Volu". Blanks are trimmed after the cut, since the cut itself may
  // leave one at the end.
  return name == TrimTrailingBlanks(CutText(wanted, MIXER_SHORT_NAME_CHARS - 1));
}

HRESULT FindMixer(const char* product, HMIXER* mixer) {
  if (!product || !mixer || mixerGetNumDevs() == 0) return E_FAIL;
  MIXERCAPS caps{};
  // Ids run from 0 without gaps, so the first failing query ends the search. A matching device
  // that will not open is passed over in favour of a later one with the same name.
  for (UINT id = 0; mixerGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR; ++id) {
    if (std::strncmp(caps.szPname, product, sizeof caps.szPname) != 0) continue;
    HMIXER opened = nullptr;
    if (mixerOpen(&opened, id, 0, 0, MIXER_OBJECTF_MIXER | CALLBACK_NULL) == MMSYSERR_NOERROR) {
      *mixer = opened;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT FindMixerSourceLine(HMIXER mixer, const char* line, MIXERLINE* source) {
  if (!line || !source) return E_FAIL;
  ScopedKey names;
  if (!names.Open(kMixerNamesKey, KEY_QUERY_VALUE)) return E_FAIL;

  MIXERLINE speakers{};
  speakers.cbStruct = sizeof speakers;
  speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  if (mixerGetLineInfo(AsObject(mixer), &speakers,
                       MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR)
    return E_FAIL;
  // The installation names the speakers line it was set up for; another card's is not ours.
  BYTE value[kSpeakersValueBytes];
  // The data is not used but has to fit the 16 bytes: a longer value makes the query fail and the
  // line is refused.
  DWORD size = sizeof value;
  if (RegQueryValueExA(names.Get(), speakers.szName, nullptr, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return E_FAIL;

  const std::string localised = LocalisedLineName(line);
  // Sources are numbered 0 to cConnections - 1 under their destination. One that cannot be queried
  // is skipped, and the first match under either name wins.
  for (DWORD i = 0; i < speakers.cConnections; ++i) {
    MIXERLINE candidate{};
    candidate.cbStruct = sizeof candidate;
    candidate.dwDestination = speakers.dwDestination;
    candidate.dwSource = i;
    if (mixerGetLineInfo(AsObject(mixer), &candidate,
                         MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
      continue;
    if ((!localised.empty() && ShortNameMatches(candidate.szShortName, localised.c_str())) ||
        ShortNameMatches(candidate.szShortName, line)) {
      *source = candidate;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT FindLineControl(HMIXER mixer, const char* line, DWORD type, MIXERCONTROL* control) {
  MIXERLINE source{};
  if (FAILED(FindMixerSourceLine(mixer, line, &source)) || source.cControls == 0) return E_FAIL;
  std::vector<MIXERCONTROL> all(source.cControls, MIXERCONTROL{});
  MIXERLINECONTROLS request{};
  request.cbStruct = sizeof request;
  request.dwLineID = source.dwLineID;
  request.cControls = source.cControls;
  request.cbmxctrl = sizeof(MIXERCONTROL);
  request.pamxctrl = all.data();
  if (mixerGetLineControls(AsObject(mixer), &request,
                           MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return E_FAIL;
  for (const MIXERCONTROL& c : all)
    if (c.dwControlType == type) {
      *control = c;
      return S_OK;
    }
  return E_FAIL;
}

// Two channels are packed into one DWORD: 0x1234 and 0xABCD come back as 0xABCD1234. A single
// channel returns its whole 32-bit word.
HRESULT GetControlValue(HMIXER mixer, const MIXERCONTROL& control, DWORD channels,
                        DWORD* value) {
  if (!value || !IsReadableType(control.dwControlType)) return E_FAIL;
  ControlValues v(control, channels);
  if (mixerGetControlDetails(AsObject(mixer), &v.details,
                             MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
      MMSYSERR_NOERROR)
    return E_FAIL;
  *value = v.TwoChannels() ? (v.words[0] & 0xFFFF) | (v.words[1] << 16) : v.words[0];
  return S_OK;
}

HRESULT SetControlValue(HMIXER mixer, const MIXERCONTROL& control, DWORD channels, DWORD value) {
  if (control.fdwControl & MIXERCONTROL_CONTROLF_DISABLED) return S_OK;
  if (!IsReadableType(control.dwControlType)) return E_FAIL;
  ControlValues v(control, channels);
  // A single channel gets the low 16 bits alone: 0x00010001 writes 1.
  v.words[0] = LOWORD(value);
  if (v.TwoChannels()) v.words[1] = HIWORD(value);
  return mixerSetControlDetails(AsObject(mixer), &v.details,
                                MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
                 MMSYSERR_NOERROR
             ? S_OK
             : E_FAIL;
}

namespace {

// The line's on/off switch on the open mixer; one channel, as the switch is one value.
HRESULT FindSwitch(const char* product, const char* line, ScopedMixer* mixer,
                   MIXERCONTROL* control) {
  // The handle is in the caller's ScopedMixer before the line search starts, so it is closed even
  // when the line or its switch is not found.
  if (FAILED(FindMixer(product, mixer->Out()))) return E_FAIL;
  return FindLineControl(mixer->Get(), line, MIXERCONTROL_CONTROLTYPE_ONOFF, control);
}
constexpr DWORD kSwitchChannels = 1;

}  // namespace

HRESULT ReadMixerLineSwitch(const char* product, const char* line, DWORD* value) {
  ScopedMixer mixer;
  MIXERCONTROL control{};
  if (FAILED(FindSwitch(product, line, &mixer, &control))) return E_FAIL;
  return GetControlValue(mixer.Get(), control, kSwitchChannels, value);
}

HRESULT WriteMixerLineSwitch(const char* product, const char* line, DWORD value) {
  ScopedMixer mixer;
  MIXERCONTROL control{};
  if (FAILED(FindSwitch(product, line, &mixer, &control))) return E_FAIL;
  return SetControlValue(mixer.Get(), control, kSwitchChannels, value);
}

// Drops the result; give `value` a sensible start, as that is what remains after a failure.
void GetMixerLineSwitch(const char* product, const char* line, DWORD* value) {
  ReadMixerLineSwitch(product, line, value);
}

void SetMixerLineSwitch(const char* product, const char* line, DWORD value) {
  WriteMixerLineSwitch(product, line, value);
}

void CMixerLineKeeper::SwitchOn() {
  if (!saved_) {
    DWORD current = 0;
    if (FAILED(ReadMixerLineSwitch(product_, line_, &current))) return;
    value_ = current;
    // Set before the switch is written, so Restore puts the setting back even if turning the line
    // on reported a failure.
    saved_ = true;
  }
  WriteMixerLineSwitch(product_, line_, kMixerSwitchOn);
}

// value_ is not cleared, so SavedValue means something only while HasSaved is true.
void CMixerLineKeeper::Restore() {
  // A setting that could not be written back stays kept for the next preview or restore.
  if (saved_ && SUCCEEDED(WriteMixerLineSwitch(product_, line_, value_))) saved_ = false;
}
