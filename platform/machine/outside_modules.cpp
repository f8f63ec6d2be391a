#include "platform/machine/outside_modules.h"

#include <vector>

#include "platform/base/strings.h"
#include "platform/dshow/filterdata.h"
#include "platform/dshow/mediaformats.h"
#include "platform/filters/outside/clsids.h"
#include "platform/ks/ksmedia.h"

namespace plat::outside {
namespace {

constexpr DWORD kMeritNormal = 0x600000;
constexpr DWORD kPinFlagOutput = 0x8;  // REG_PINFLAG_B_OUTPUT
constexpr char16_t kClassesRoot[] = u"Machine\\Software\\Classes\\CLSID\\";
// The filter mapper's category of ordinary filters (CLSID_LegacyAmFilterCategory).
constexpr char16_t kFilterInstances[] =
    u"Machine\\Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

// ---- Pin types ----
constexpr MediaTypePair kMpegVideoIn[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video},
};
constexpr MediaTypePair kDvVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd}};
constexpr MediaTypePair kPictureOut[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
};
constexpr MediaTypePair kMpegAudioIn[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio},
};
constexpr MediaTypePair kAc3In[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3}};
constexpr MediaTypePair kPcmOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

constexpr int Count(const auto& a) { return static_cast<int>(sizeof(a) / sizeof(a[0])); }

constexpr Pin kMpegVideoPins[] = {{false, kMpegVideoIn, Count(kMpegVideoIn)},
                                  {true, kPictureOut, Count(kPictureOut)}};
constexpr Pin kDvVideoPins[] = {{false, kDvVideoIn, Count(kDvVideoIn)}, {true, kPictureOut, Count(kPictureOut)}};
constexpr Pin kMpegAudioPins[] = {{false, kMpegAudioIn, Count(kMpegAudioIn)}, {true, kPcmOut, Count(kPcmOut)}};
constexpr Pin kAc3Pins[] = {{false, kAc3In, Count(kAc3In)}, {true, kPcmOut, Count(kPcmOut)}};

// ---- The modules ----
constexpr Filter kFilters[] = {
    // The program loads these two from its folder, or creates them by class id.
    {"uldsmpeg.ax", &CLSID_UleadMpegVideoDecoder, u"Ulead MPEG Video Decoder", 0, kMpegVideoPins,
     Count(kMpegVideoPins)},
    {"ulac32.ax", &CLSID_UleadAc3AudioDecoder, u"Ulead AC3 Audio Decoder", 0, kAc3Pins, Count(kAc3Pins)},
    // The system's decoders, found by intelligent connect.
    {"avdecode.ax", &CLSID_CMpegVideoCodec, u"MPEG Video Decoder", kMeritNormal, kMpegVideoPins,
     Count(kMpegVideoPins)},
    {"avdecode.ax", &CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", kMeritNormal, kMpegAudioPins,
     Count(kMpegAudioPins)},
    {"avdecode.ax", &CLSID_Ac3AudioDecoder, u"AC3 Audio Decoder", kMeritNormal, kAc3Pins, Count(kAc3Pins)},
    {"avdecode.ax", &CLSID_DVVideoCodec, u"DV Video Decoder", kMeritNormal, kDvVideoPins, Count(kDvVideoPins)},
};

std::vector<std::uint8_t> Sz(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

bool SetSz(registry::Hive& hive, const std::u16string& key, std::u16string_view name, const std::u16string& text) {
  auto bytes = Sz(text);
  return hive.SetValue(key, name, registry::REG_SZ, bytes.data(), bytes.size());
}

std::vector<BYTE> MapperData(const Filter& f) {
  plat::dshow::filterdata::FilterData fd;
  fd.merit = f.merit;
  for (int i = 0; i < f.pinCount; ++i) {
    plat::dshow::filterdata::PinData p;
    p.flags = f.pins[i].output ? kPinFlagOutput : 0;
    for (int t = 0; t < f.pins[i].typeCount; ++t)
      p.types.emplace_back(*f.pins[i].types[t].major, *f.pins[i].types[t].minor);
    fd.pins.push_back(std::move(p));
  }
  return plat::dshow::filterdata::Serialize(fd);
}

bool Register(registry::Hive& hive, const Filter& f, const std::string& programDir) {
  const std::u16string clsid = plat::FormatGuidW(*f.clsid);
  const std::u16string classKey = kClassesRoot + clsid;
  const std::u16string server = classKey + u"\\InprocServer32";
  bool ok = hive.CreateKey(server) && SetSz(hive, classKey, u"", f.name) &&
            SetSz(hive, server, u"", plat::Widen(programDir + "/" + f.module)) &&
            SetSz(hive, server, u"ThreadingModel", u"Both");
  if (!ok || f.merit == 0) return ok;
  const std::u16string instance = kFilterInstances + clsid;
  const DWORD merit = f.merit;
  const std::vector<BYTE> data = MapperData(f);
  return hive.CreateKey(instance) && SetSz(hive, instance, u"FriendlyName", f.name) &&
         SetSz(hive, instance, u"CLSID", clsid) &&
         hive.SetValue(instance, u"Merit", registry::REG_DWORD, &merit, sizeof(merit)) &&
         hive.SetValue(instance, u"FilterData", registry::REG_BINARY, data.data(), data.size());
}

}  // namespace

const Filter* Filters(int* count) {
  *count = Count(kFilters);
  return kFilters;
}

bool RegisterAll(registry::Hive& hive, const std::string& programDir) {
  bool ok = true;
  for (const Filter& f : kFilters) ok = Register(hive, f, programDir) && ok;
  return ok;
}

}  // namespace plat::outside
