// RIFF AVI on the bytes, for the AVI Mux and the AVI Splitter: chunk ids, header records as
// little-endian byte runs, and the media types of an AVI stream.
//
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf } ... }, [JUNK],
//                 LIST 'movi' { ##dc | ##wb | ##__ ... }, idx1 }
// Offsets in idx1 count from the 'movi' fourcc of the movie list. Chunks are padded to an even
// size; the size field holds the unpadded size.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/mtype.h"

namespace plat::filters::avi {

constexpr DWORD FCC(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

inline constexpr DWORD kRiff = FCC("RIFF");
inline constexpr DWORD kList = FCC("LIST");
inline constexpr DWORD kAvi = FCC("AVI ");
inline constexpr DWORD kHdrl = FCC("hdrl");
inline constexpr DWORD kAvih = FCC("avih");
inline constexpr DWORD kStrl = FCC("strl");
inline constexpr DWORD kStrh = FCC("strh");
inline constexpr DWORD kStrf = FCC("strf");
inline constexpr DWORD kMovi = FCC("movi");
inline constexpr DWORD kIdx1 = FCC("idx1");
inline constexpr DWORD kJunk = FCC("JUNK");
inline constexpr DWORD kVids = FCC("vids");
inline constexpr DWORD kAuds = FCC("auds");
inline constexpr DWORD kIavs = FCC("iavs");
inline constexpr DWORD kRec = FCC("rec ");

inline constexpr DWORD AVIF_HASINDEX = 0x10;
inline constexpr DWORD AVIF_ISINTERLEAVED = 0x100;
inline constexpr DWORD AVIF_TRUSTCKTYPE = 0x800;
inline constexpr DWORD AVIIF_KEYFRAME = 0x10;

inline constexpr std::size_t kAvihBytes = 56;
inline constexpr std::size_t kStrhBytes = 56;
inline constexpr std::size_t kIndexEntryBytes = 16;

// The two-character stream number of a chunk id ('0','1' -> 1), -1 when it is none.
inline int StreamOfChunk(DWORD ckid) {
  int hi = static_cast<int>(ckid & 0xFF) - '0';
  int lo = static_cast<int>((ckid >> 8) & 0xFF) - '0';
  if (hi < 0 || hi > 9 || lo < 0 || lo > 9) return -1;
  return hi * 10 + lo;
}
// The chunk id of stream `n` with the two-character suffix (e.g. "dc").
inline DWORD ChunkId(int n, const char (&suffix)[3]) {
  return MakeFourCC(static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), suffix[0], suffix[1]);
}

inline void Put16(std::vector<BYTE>& b, unsigned v) {
  b.push_back(BYTE(v));
  b.push_back(BYTE(v >> 8));
}
inline void Put32(std::vector<BYTE>& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}
inline void Set32(std::vector<BYTE>& b, std::size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}
inline DWORD Get32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
inline unsigned Get16(const BYTE* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// The main header (56 bytes).
struct MainHeader {
  DWORD microSecPerFrame = 0;
  DWORD maxBytesPerSec = 0;
  DWORD paddingGranularity = 0;
  DWORD flags = 0;
  DWORD totalFrames = 0;
  DWORD initialFrames = 0;
  DWORD streams = 0;
  DWORD suggestedBufferSize = 0;
  DWORD width = 0;
  DWORD height = 0;
};

// A stream header (56 bytes).
struct StreamHeader {
  DWORD fccType = 0;
  DWORD fccHandler = 0;
  DWORD flags = 0;
  WORD priority = 0;
  WORD language = 0;
  DWORD initialFrames = 0;
  DWORD scale = 1;
  DWORD rate = 1;
  DWORD start = 0;
  DWORD length = 0;
  DWORD suggestedBufferSize = 0;
  DWORD quality = 0xFFFFFFFFu;
  DWORD sampleSize = 0;
  short frame[4] = {0, 0, 0, 0};
};

void PutMainHeader(std::vector<BYTE>& b, const MainHeader& h);
void PutStreamHeader(std::vector<BYTE>& b, const StreamHeader& h);
bool ParseMainHeader(const BYTE* p, std::size_t n, MainHeader* h);
bool ParseStreamHeader(const BYTE* p, std::size_t n, StreamHeader* h);

// The frame duration a rate/scale pair gives, in 100 ns units (0 when the rate is 0).
LONGLONG UnitsPerTick(const StreamHeader& h);

// What a stream of a media type is in a file: type, handler, the strf bytes, the time of one
// tick (dwScale/dwRate) and the fixed sample size. False for a type the file cannot carry.
struct StreamFormat {
  DWORD fccType = 0;
  DWORD fccHandler = 0;
  std::vector<BYTE> strf;
  DWORD scale = 1;
  DWORD rate = 1;
  DWORD sampleSize = 0;  // audio: the block size, else 0 (one chunk a frame)
  LONG width = 0;
  LONG height = 0;
};
bool FormatOfMediaType(const AM_MEDIA_TYPE& mt, StreamFormat* out);
// The media type of a stream from its header and strf; false when it is not one we know.
bool MediaTypeOfStream(const StreamHeader& h, const BYTE* strf, std::size_t n, CMediaType* mt);

}  // namespace plat::filters::avi
