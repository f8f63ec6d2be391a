// Class identifiers of the outside filters that the program creates by class id or loads from
// its own folder: decoders, the MPEG splitter and the playback proxy. They live in a namespace of
// their own: the program keeps its own copy of the ids it uses (common/), and the two meet only
// through the registry.
#pragma once
#include "platform/base/guid.h"

namespace plat::outside {

inline constexpr CLSID CLSID_UleadMpegVideoDecoder = MakeGuid("CF957F40-77FE-4192-A59F-95CA43BD04BA");
inline constexpr CLSID CLSID_UleadAc3AudioDecoder = MakeGuid("A880A320-6DFA-47EE-B5F9-6A9481F2605F");
inline constexpr CLSID CLSID_MpegSplitter = MakeGuid("CF957F20-77FE-4192-A59F-95CA43BD04BA");
inline constexpr CLSID CLSID_AvBoxPlaybackProxy = MakeGuid("01B58A04-B157-4339-83E1-D1B82379F106");
// The decoders that intelligent connect finds through the filter mapper.
inline constexpr CLSID CLSID_CMpegVideoCodec = MakeGuid("FEB50740-7BEF-11CE-9BD9-0000E202599C");
inline constexpr CLSID CLSID_CMpegAudioCodec = MakeGuid("4A2286E0-7BEF-11CE-9BD9-0000E202599C");
inline constexpr CLSID CLSID_DVVideoCodec = MakeGuid("B1B77C00-C3E4-11CF-AF79-00AA00B67A42");
inline constexpr CLSID CLSID_Ac3AudioDecoder = MakeGuid("6C9E4A51-2F0B-4E7C-9D3A-8B1F5E2C7A60");

}  // namespace plat::outside
