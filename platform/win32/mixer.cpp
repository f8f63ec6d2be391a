// The mixer API over the machine's sound cards. Line identifiers: a destination's is its index,
// a source's is (source index + 1) << 16 | destination index. Control identifiers count from 1
// through each destination's controls, then its sources' controls, destination by destination.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/internal/handle_table.h"
#include "platform/win32/internal/sound_cards.h"
#include "platform/win32/mmsystem.h"

namespace {

using plat::test::win32::MixerControlModel;
using plat::test::win32::MixerDeviceModel;
using plat::test::win32::MixerLineModel;
using plat::win32::detail::SoundCard;
using plat::win32::detail::TheSoundCards;

// Values are copied as plain 4-byte words whatever the control's type, and kValueBytes rests on
// these sizes.
static_assert(sizeof(MIXERCONTROLDETAILS_BOOLEAN) == 4 && sizeof(MIXERCONTROLDETAILS_SIGNED) == 4 &&
              sizeof(MIXERCONTROLDETAILS_UNSIGNED) == 4);
static_assert(sizeof(MIXERCONTROLA::Bounds) == 24 && sizeof(MIXERCONTROLA::Metrics) == 24);

// Callers mix these bits with the query or callback bits in one flags word; each function masks
// its own part and refuses the rest.
constexpr DWORD kObjectMask = 0xF0000000;      // handle bit and object kind
constexpr DWORD kObjectKindMask = 0x70000000;  // the kind alone: 0 is a mixer
constexpr DWORD kValueBytes = 4;

struct MixerHandle {
  // Weak, so that an open handle does not keep a removed card alive; once the card is gone,
  // Resolve answers MMSYSERR_NODRIVER for the handle.
  std::weak_ptr<SoundCard> card;
  // The device id at the time of opening, which line queries report back in the target fields.
  UINT id = 0;
};

plat::win32::detail::HandleTable<MixerHandle>& Handles() {
  static plat::win32::detail::HandleTable<MixerHandle> t;
  return t;
}

// A mixer object is an open handle or, unless the flags insist on a handle, a device id.
MMRESULT Resolve(std::uintptr_t object, DWORD flags, std::shared_ptr<SoundCard>* card, UINT* id) {
  if (flags & kObjectKindMask) return MMSYSERR_NOTSUPPORTED;
  // Handles are tried first. Their values start at 0x100, so a small device id such as 0 or 1 is
  // not found here and goes on to the index look-up.
  if (auto h = Handles().Find(object)) {
    *card = h->card.lock();
    *id = h->id;
    return *card ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
  }
  if (flags & MIXER_OBJECTF_HANDLE) return MMSYSERR_INVALHANDLE;
  // Takes the cards' lock itself, and that mutex is not recursive, so callers must resolve before
  // they lock. The shared pointer keeps the card alive between the two steps, even if it is taken
  // out.
  auto& cards = TheSoundCards();
  std::lock_guard<std::mutex> lock(cards.mutex);
  if (object >= cards.devices.size()) return MMSYSERR_BADDEVICEID;
  *card = cards.devices[object];
  *id = static_cast<UINT>(object);
  return MMSYSERR_NOERROR;
}

MMRESULT Resolve(HMIXEROBJ object, DWORD flags, std::shared_ptr<SoundCard>* card, UINT* id) {
  return Resolve(reinterpret_cast<std::uintptr_t>(object), flags, card, id);
}

// A fixed-size name field: the UTF-8 text cut on a character boundary so that the NUL fits.
template <std::size_t N>
void CopyName(CHAR (&field)[N], const std::string& text) {
  // For a 16-byte field and a 20-byte text this starts at 15. If byte 15 continues a character,
  // the cut moves back to that character's first byte, so the whole character is dropped instead
  // of being split.
  std::size_t n = std::min(text.size(), N - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // Zeroing the whole field supplies the terminating NUL and clears the bytes after it.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), n);
}

struct LinePlace {
  // Points into the card's model, so a place may be used only while the cards' lock is held.
  MixerLineModel* line;
  DWORD destination;
  DWORD source;
  // Needed because source is 0 both for a destination and for its first source.
  bool isSource;
};

DWORD LineId(const LinePlace& p) {
  // Source 2 of destination 1 gives 0x30001. Adding 1 keeps source 0 of destination 0 (0x10000)
  // apart from destination 0 itself (0).
  return p.isSource ? ((p.source + 1) << 16) | p.destination : p.destination;
}

// Every line in identifier order; stops when `visit` returns true.
bool ForEachLine(MixerDeviceModel& device, const std::function<bool(const LinePlace&)>& visit) {
  // Control identifiers are counted along this walk, so its order, a destination followed by its
  // own sources, also decides which number each control gets.
  for (DWORD d = 0; d < device.destinations.size(); ++d) {
    MixerLineModel& dest = device.destinations[d];
    if (visit({&dest, d, 0, false})) return true;
    for (DWORD s = 0; s < dest.sources.size(); ++s)
      if (visit({&dest.sources[s], d, s, true})) return true;
  }
  return false;
}

// Leaves the output untouched when no line has the identifier.
bool FindLineById(MixerDeviceModel& device, DWORD id, LinePlace* out) {
  return ForEachLine(device, [&](const LinePlace& p) {
    if (LineId(p) != id) return false;
    *out = p;
    return true;
  });
}

// The identifier of a line's first control.
DWORD FirstControlId(MixerDeviceModel& device, const LinePlace& place) {
  // With 2 controls on destination 0 and 3 on its first source, the source starts at 3 and the
  // following line at 6.
  DWORD id = 1;
  ForEachLine(device, [&](const LinePlace& p) {
    // Compares addresses, so the place must come from this same device; a foreign one would run
    // through to the end and yield the total plus 1.
    if (p.line == place.line) return true;
    id += static_cast<DWORD>(p.line->controls.size());
    return false;
  });
  return id;
}

bool FindControlById(MixerDeviceModel& device, DWORD id, LinePlace* place,
                     MixerControlModel** control) {
  DWORD next = 1;
  return ForEachLine(device, [&](const LinePlace& p) {
    const DWORD count = static_cast<DWORD>(p.line->controls.size());
    // Each line owns the range from next up to but not including next + count. If a line with 3
    // controls starts at 3, identifier 4 is its second control. Identifier 0 is not found, as
    // counting starts at 1.
    if (id >= next && id < next + count) {
      *place = p;
      *control = &p.line->controls[id - next];
      return true;
    }
    next += count;
    return false;
  });
}

void FillLine(MIXERLINEA* out, const MixerDeviceModel& device, UINT deviceId,
              const LinePlace& p) {
  const MixerLineModel& l = *p.line;
  // The structure is both query and answer: clearing it wipes the caller's search fields, so the
  // search must be over by now, and only the size is carried across.
  const DWORD cb = out->cbStruct;
  std::memset(out, 0, sizeof *out);
  out->cbStruct = cb;
  out->dwDestination = p.destination;
  out->dwSource = p.isSource ? p.source : 0;
  out->dwLineID = LineId(p);
  out->fdwLine = l.flags | (p.isSource ? MIXERLINE_LINEF_SOURCE : 0);
  out->dwComponentType = l.componentType;
  out->cChannels = l.channels;
  out->cConnections = p.isSource ? 0 : static_cast<DWORD>(l.sources.size());
  out->cControls = static_cast<DWORD>(l.controls.size());
  CopyName(out->szShortName, l.shortName);
  CopyName(out->szName, l.name);
  out->Target.dwType = l.targetType;
  // A line without a target keeps zeroes in the remaining target fields; otherwise they name the
  // card that the line belongs to.
  if (l.targetType != MIXERLINE_TARGETTYPE_UNDEFINED) {
    out->Target.dwDeviceID = deviceId;
    out->Target.wMid = device.manufacturer;
    out->Target.wPid = device.productId;
    out->Target.vDriverVersion = device.driverVersion;
    CopyName(out->Target.szPname, device.product);
  }
}

// The identifier comes from the caller because the model does not store one; it follows from the
// control's position on the card.
void FillControl(MIXERCONTROLA* out, const MixerControlModel& c, DWORD id) {
  std::memset(out, 0, sizeof *out);
  out->cbStruct = sizeof *out;
  out->dwControlID = id;
  out->dwControlType = c.type;
  out->fdwControl = c.flags;
  out->cMultipleItems = (c.flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? c.items : 0;
  CopyName(out->szShortName, c.shortName);
  CopyName(out->szName, c.name);
  out->Bounds.lMinimum = c.minimum;
  out->Bounds.lMaximum = c.maximum;
  out->Metrics.cSteps = c.steps;
}

bool IsBoolean(DWORD type) {
  return (type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_BOOLEAN;
}
// Decibel values count as signed, since they can be negative.
bool IsSigned(DWORD type) {
  const DWORD units = type & MIXERCONTROL_CT_UNITS_MASK;
  return units == MIXERCONTROL_CT_UNITS_SIGNED || units == MIXERCONTROL_CT_UNITS_DECIBELS;
}

// The words a details request covers: channels asked for, items per channel, and how many
// channels the control keeps.
struct DetailsShape {
  DWORD channels;
  DWORD items;
  // How many channels of values the control stores, which may be more than the request covers.
  DWORD kept;
};

MMRESULT Shape(const MIXERCONTROLDETAILS& d, const MixerLineModel& line,
               const MixerControlModel& c, DetailsShape* shape) {
  if ((c.type & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_CUSTOM)
    return MMSYSERR_NOTSUPPORTED;
  const bool uniform = c.flags & MIXERCONTROL_CONTROLF_UNIFORM;
  const bool multiple = c.flags & MIXERCONTROL_CONTROLF_MULTIPLE;
  if (d.cChannels == 0 || (d.cChannels != 1 && (uniform || d.cChannels != line.channels)))
    return MMSYSERR_INVALPARAM;
  if (multiple && d.cMultipleItems != c.items) return MMSYSERR_INVALPARAM;
  // The caller's item size is used as a step between values, so it may be larger than 4 bytes but
  // not smaller.
  if (d.cbDetails < kValueBytes || !d.paDetails) return MMSYSERR_INVALPARAM;
  shape->channels = d.cChannels;
  shape->items = multiple ? std::max<DWORD>(c.items, 1) : 1;
  shape->kept = uniform ? 1 : line.channels;
  // Once this holds, the index channel * items + item stays inside the values for each channel
  // below kept.
  if (c.values.size() < static_cast<std::size_t>(shape->kept) * shape->items)
    return MMSYSERR_ERROR;  // a card described without its values
  return MMSYSERR_NOERROR;
}

// Items of one channel lie together. With 3 items of 4 bytes, channel 1 item 2 is at (1 * 3 + 2) *
// 4 = 20. The widening keeps the product from being cut to 32 bits where pointers are wider.
BYTE* Slot(const MIXERCONTROLDETAILS& d, DWORD channel, DWORD item, DWORD items) {
  return static_cast<BYTE*>(d.paDetails) +
         (static_cast<std::size_t>(channel) * items + item) * d.cbDetails;
}

bool InRange(const MixerControlModel& c, std::uint32_t v) {
  // Any word is a valid switch position; the setter reduces it to 0 or 1.
  if (IsBoolean(c.type)) return true;
  if (IsSigned(c.type)) {
    // The same bits are read by the control's type: 0xFFFFFFFF is -1 for a signed control and the
    // largest value for an unsigned one.
    const auto s = static_cast<std::int32_t>(v);
    return s >= c.minimum && s <= c.maximum;
  }
  return v >= static_cast<std::uint32_t>(c.minimum) && v <= static_cast<std::uint32_t>(c.maximum);
}

// Checks a details request and runs `use` on the control it names, with the cards locked.
template <class Use>
MMRESULT OnDetails(HMIXEROBJ mixer, const MIXERCONTROLDETAILS* d, DWORD flags, DWORD customQuery,
                   Use use) {
  if (!d || d->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  if (flags & ~(MIXER_GETCONTROLDETAILSF_QUERYMASK | kObjectMask)) return MMSYSERR_INVALFLAG;
  const DWORD query = flags & MIXER_GETCONTROLDETAILSF_QUERYMASK;
  // The caller names the one query that is known but not offered, list texts when reading and
  // custom dialogs when writing; other unknown queries are flag errors.
  if (query == customQuery) return MMSYSERR_NOTSUPPORTED;
  if (query != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  std::shared_ptr<SoundCard> card;
  UINT id = 0;
  // Comes before the lock below because Resolve takes the same mutex.
  if (MMRESULT r = Resolve(mixer, flags, &card, &id)) return r;

  auto& cards = TheSoundCards();
  std::lock_guard<std::mutex> lock(cards.mutex);
  LinePlace place{};
  MixerControlModel* c = nullptr;
  if (!FindControlById(card->model, d->dwControlID, &place, &c)) return MIXERR_INVALCONTROL;
  DetailsShape shape{};
  if (MMRESULT r = Shape(*d, *place.line, *c, &shape)) return r;
  // Runs under the lock and hands its result to the API's caller; it must not call anything that
  // locks the cards again.
  return use(*c, shape, cards);
}

}  // namespace

UINT mixerGetNumDevs() {
  auto& cards = TheSoundCards();
  std::lock_guard<std::mutex> lock(cards.mutex);
  return static_cast<UINT>(cards.devices.size());
}

MMRESULT mixerGetDevCapsA(UINT_PTR mixerId, LPMIXERCAPSA caps, UINT capsSize) {
  if (!caps) return MMSYSERR_INVALPARAM;
  std::shared_ptr<SoundCard> card;
  UINT id = 0;
  if (MMRESULT r = Resolve(mixerId, MIXER_OBJECTF_MIXER, &card, &id)) return r;
  // Filled in full first and then cut to the size given, so a short buffer gets only the leading
  // fields and a larger one keeps its extra bytes unchanged.
  MIXERCAPSA full{};
  {
    std::lock_guard<std::mutex> lock(TheSoundCards().mutex);
    const MixerDeviceModel& m = card->model;
    full.wMid = m.manufacturer;
    full.wPid = m.productId;
    full.vDriverVersion = m.driverVersion;
    CopyName(full.szPname, m.product);
    full.cDestinations = static_cast<DWORD>(m.destinations.size());
  }
  std::memcpy(caps, &full, std::min<std::size_t>(capsSize, sizeof full));
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR /*callback*/, DWORD_PTR /*instance*/,
                   DWORD flags) {
  if (!mixer) return MMSYSERR_INVALPARAM;
  *mixer = nullptr;
  if (flags & ~(CALLBACK_TYPEMASK | kObjectMask)) return MMSYSERR_INVALFLAG;
  // A request for notifications is refused rather than ignored, so the caller does not wait for
  // messages that would not come.
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_NULL) return MMSYSERR_NOTSUPPORTED;
  std::shared_ptr<SoundCard> card;
  UINT id = 0;
  // Only the object bits are passed on. The id may also be the value of an open handle, which
  // opens the same card again.
  if (MMRESULT r = Resolve(mixerId, flags & kObjectMask, &card, &id)) return r;
  {
    std::lock_guard<std::mutex> lock(TheSoundCards().mutex);
    if (card->model.refuseOpen) return MMSYSERR_ALLOCATED;
  }
  auto h = std::make_shared<MixerHandle>();
  h->card = card;
  h->id = id;
  *mixer = reinterpret_cast<HMIXER>(Handles().Insert(std::move(h)));
  return MMSYSERR_NOERROR;
}

// Closing works even after the card was taken out. A second close of the same value fails, because
// values are not reused.
MMRESULT mixerClose(HMIXER mixer) {
  return Handles().Remove(reinterpret_cast<std::uintptr_t>(mixer)) ? MMSYSERR_NOERROR
                                                                   : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, LPMIXERLINEA line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  if (flags & ~(MIXER_GETLINEINFOF_QUERYMASK | kObjectMask)) return MMSYSERR_INVALFLAG;
  const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
  if (query > MIXER_GETLINEINFOF_TARGETTYPE) return MMSYSERR_INVALFLAG;
  std::shared_ptr<SoundCard> card;
  UINT id = 0;
  if (MMRESULT r = Resolve(mixer, flags, &card, &id)) return r;

  // Held until the answer is filled in, because the place found points into the model.
  std::lock_guard<std::mutex> lock(TheSoundCards().mutex);
  MixerDeviceModel& m = card->model;
  LinePlace found{};
  bool ok = false;
  switch (query) {
    case MIXER_GETLINEINFOF_DESTINATION:
      ok = line->dwDestination < m.destinations.size();
      if (ok) found = {&m.destinations[line->dwDestination], line->dwDestination, 0, false};
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      // The destination must be checked first, since the second test indexes with it.
      ok = line->dwDestination < m.destinations.size() &&
           line->dwSource < m.destinations[line->dwDestination].sources.size();
      if (ok)
        found = {&m.destinations[line->dwDestination].sources[line->dwSource],
                 line->dwDestination, line->dwSource, true};
      break;
    case MIXER_GETLINEINFOF_LINEID:
      ok = FindLineById(m, line->dwLineID, &found);
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      // All destinations are tried before any source. A single walk in line order would return a
      // source of destination 0 ahead of a matching destination 1.
      for (DWORD d = 0; !ok && d < m.destinations.size(); ++d)
        if (m.destinations[d].componentType == line->dwComponentType) {
          found = {&m.destinations[d], d, 0, false};
          ok = true;
        }
      if (!ok)
        ok = ForEachLine(m, [&](const LinePlace& p) {
          if (!p.isSource || p.line->componentType != line->dwComponentType) return false;
          found = p;
          return true;
        });
      break;
    case MIXER_GETLINEINFOF_TARGETTYPE:
      // An undefined target type is not a search key; it would match the first line that has no
      // target.
      ok = line->Target.dwType != MIXERLINE_TARGETTYPE_UNDEFINED &&
           ForEachLine(m, [&](const LinePlace& p) {
             if (p.line->targetType != line->Target.dwType) return false;
             found = p;
             return true;
           });
      break;
  }
  // Returning here leaves the caller's structure as it was passed in.
  if (!ok) return MIXERR_INVALLINE;
  FillLine(line, m, id, found);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, LPMIXERLINECONTROLSA controls, DWORD flags) {
  if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
  if (flags & ~(MIXER_GETLINECONTROLSF_QUERYMASK | kObjectMask)) return MMSYSERR_INVALFLAG;
  const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
  if (query > MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_INVALFLAG;
  // Applies to all three queries, so even a request for one control must state a non-zero count.
  if (controls->cbmxctrl < sizeof(MIXERCONTROLA) || !controls->pamxctrl ||
      controls->cControls == 0)
    return MMSYSERR_INVALPARAM;
  std::shared_ptr<SoundCard> card;
  UINT id = 0;
  if (MMRESULT r = Resolve(mixer, flags, &card, &id)) return r;

  std::lock_guard<std::mutex> lock(TheSoundCards().mutex);
  MixerDeviceModel& m = card->model;
  // Steps by the entry size that the caller declared, which may be larger than the structure
  // filled in here.
  auto slot = [&](DWORD i) {
    return reinterpret_cast<MIXERCONTROLA*>(reinterpret_cast<BYTE*>(controls->pamxctrl) +
                                            static_cast<std::size_t>(i) * controls->cbmxctrl);
  };
  LinePlace place{};
  if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
    MixerControlModel* c = nullptr;
    if (!FindControlById(m, controls->dwControlID, &place, &c)) return MIXERR_INVALCONTROL;
    FillControl(slot(0), *c, controls->dwControlID);
    // Reports which line the control belongs to; with this query the line is an answer, not an
    // input.
    controls->dwLineID = LineId(place);
    return MMSYSERR_NOERROR;
  }
  if (!FindLineById(m, controls->dwLineID, &place)) return MIXERR_INVALLINE;
  const auto& list = place.line->controls;
  const DWORD first = FirstControlId(m, place);
  if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
    // The first control of the type wins when a line has several.
    for (DWORD i = 0; i < list.size(); ++i)
      if (list[i].type == controls->dwControlType) {
        FillControl(slot(0), list[i], first + i);
        return MMSYSERR_NOERROR;
      }
    return MIXERR_INVALCONTROL;
  }
  // The count must match exactly: the loop below writes one entry per control, and a smaller array
  // would be overrun.
  if (controls->cControls != list.size()) return MMSYSERR_INVALPARAM;
  for (DWORD i = 0; i < list.size(); ++i) FillControl(slot(i), list[i], first + i);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags) {
  return OnDetails(mixer, details, flags, MIXER_GETCONTROLDETAILSF_LISTTEXT,
                   [&](MixerControlModel& c, const DetailsShape& shape, auto&) {
                     for (DWORD ch = 0; ch < shape.channels; ++ch)
                       for (DWORD i = 0; i < shape.items; ++i) {
                         // Asking for one channel of a stereo control returns the values of
                         // channel 0.
                         const DWORD kept = std::min(ch, shape.kept - 1);
                         const std::uint32_t v =
                             c.values[static_cast<std::size_t>(kept) * shape.items + i];
                         // Copied bytewise because the caller's step need not be a multiple of 4,
                         // so a slot may be unaligned.
                         std::memcpy(Slot(*details, ch, i, shape.items), &v, kValueBytes);
                       }
                     return MMSYSERR_NOERROR;
                   });
}

MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags) {
  return OnDetails(
      mixer, details, flags, MIXER_SETCONTROLDETAILSF_CUSTOM,
      [&](MixerControlModel& c, const DetailsShape& shape, plat::win32::detail::SoundCards& cards) {
        // Nothing changes unless every value is acceptable; one channel asked for sets them all.
        std::vector<std::uint32_t> values = c.values;
        // Goes through the stored channels, not the requested ones, so that each stored value gets
        // a new one.
        for (DWORD kept = 0; kept < shape.kept; ++kept)
          for (DWORD i = 0; i < shape.items; ++i) {
            // One channel holding 500 for a stereo control sets both channels to 500.
            const DWORD ch = shape.channels == 1 ? 0 : kept;
            std::uint32_t v;
            std::memcpy(&v, Slot(*details, ch, i, shape.items), kValueBytes);
            // Leaves before the copy is stored, so a bad value in the last slot also discards the
            // good ones before it.
            if (!InRange(c, v)) return MIXERR_INVALVALUE;
            // Switches are stored as 0 or 1: writing 7 reads back as 1.
            values[static_cast<std::size_t>(kept) * shape.items + i] =
                IsBoolean(c.type) ? v != 0 : v;
          }
        c.values = std::move(values);
        // Counts accepted calls, not values, and also those that change nothing.
        ++cards.writes;
        return MMSYSERR_NOERROR;
      });
}

namespace plat::test::win32 {
// Includes handles whose card has been taken out, until they are closed.
std::size_t OpenMixerCount() { return Handles().Size(); }
}  // namespace plat::test::win32
