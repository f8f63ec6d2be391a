// Kernel-streaming data formats as media types and back: the format's header gives the major
// type, subtype and format type, its sample size and fixed-size flag; the bytes behind the header
// are the format block.
#pragma once
#include <vector>

#include "platform/dshow/mtype.h"
#include "platform/ks/ks.h"

namespace plat::ksproxy {

HRESULT MediaTypeFromFormat(const std::vector<unsigned char>& format, CMediaType* mt);
std::vector<unsigned char> FormatFromMediaType(const AM_MEDIA_TYPE& mt);
// Whether the media type lies inside the data range (GUID_NULL in the range takes any).
bool RangeAdmits(const KSDATARANGE& range, const AM_MEDIA_TYPE& mt);

}  // namespace plat::ksproxy
