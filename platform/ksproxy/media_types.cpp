/*
 * Converts between a driver's flat format buffer and a media type, and matches media types against
 * data ranges; the pins use this to offer types, check them and open streams.
 */
#include "platform/ksproxy/media_types.h"

#include <cstring>

namespace plat::ksproxy {

HRESULT MediaTypeFromFormat(const std::vector<unsigned char>& format, CMediaType* mt) {
  if (format.size() < sizeof(KSDATAFORMAT)) return VFW_E_INVALIDMEDIATYPE;
  KSDATAFORMAT header;
  std::memcpy(&header, format.data(), sizeof header);
  mt->InitMediaType();
  mt->majortype = header.MajorFormat;
  mt->subtype = header.SubFormat;
  mt->formattype = header.Specifier;
  if (header.Flags & KSDATAFORMAT_FIXED_SAMPLE_SIZE)
    mt->SetSampleSize(header.SampleSize);
  else
    mt->SetVariableSize();
  mt->SetTemporalCompression((header.Flags & KSDATAFORMAT_FIXED_SAMPLE_SIZE) == 0);
  // The smaller length wins: with a 64-byte header, a FormatSize of 200 in a 152-byte buffer gives
  // 152, so 88 bytes are copied.
  const ULONG size = std::min<ULONG>(header.FormatSize, static_cast<ULONG>(format.size()));
  // The comparison also keeps the unsigned subtraction from wrapping when FormatSize is below the
  // header's size.
  if (size > sizeof header &&
      !mt->SetFormat(format.data() + sizeof header, size - static_cast<ULONG>(sizeof header)))
    return E_OUTOFMEMORY;
  return S_OK;
}

std::vector<unsigned char> FormatFromMediaType(const AM_MEDIA_TYPE& mt) {
  KSDATAFORMAT header{};
  // A cbFormat without a pointer counts as no block, so FormatSize matches what is copied below.
  header.FormatSize = static_cast<ULONG>(sizeof header + (mt.pbFormat ? mt.cbFormat : 0));
  header.Flags = mt.bFixedSizeSamples ? KSDATAFORMAT_FIXED_SAMPLE_SIZE : 0;
  header.SampleSize = mt.bFixedSizeSamples ? mt.lSampleSize : 0;
  header.MajorFormat = mt.majortype;
  header.SubFormat = mt.subtype;
  header.Specifier = mt.formattype;
  std::vector<unsigned char> format(header.FormatSize);
  std::memcpy(format.data(), &header, sizeof header);
  if (mt.pbFormat && mt.cbFormat) std::memcpy(format.data() + sizeof header, mt.pbFormat, mt.cbFormat);
  return format;
}

bool RangeAdmits(const KSDATARANGE& range, const AM_MEDIA_TYPE& mt) {
  // The wildcard works one way: a null GUID in the media type fits only a null one in the range.
  auto fits = [](const GUID& r, const GUID& t) { return r == GUID_NULL || r == t; };
  return fits(range.MajorFormat, mt.majortype) && fits(range.SubFormat, mt.subtype) &&
         fits(range.Specifier, mt.formattype);
}

}  // namespace plat::ksproxy
