// The box's MPEG encoder output, checked by an independent parser of the multiplex and the
// elementary streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boxsim/capture_source.h"
#include "tests/support/mpeg_check.h"

namespace {

using streamcheck::AudioKind;
using streamcheck::CheckMpegStream;
using streamcheck::MpegReport;

constexpr std::size_t kPack = 2048;

struct Case {
  const char* name;
  std::uint32_t streamType;
  bool is625;
  std::uint32_t width, height;
  std::uint32_t bitRate, vbr, peak;
  std::uint32_t audioFormat, audioBitRate, sampleRate;
  std::uint32_t gop, distance, closedFreq;
};

boxsim::EncoderConfig ConfigOf(const Case& c) {
  boxsim::EncoderConfig e;
  e.streamType = c.streamType;
  e.width = c.width;
  e.height = c.height;
  e.bitRate = c.bitRate;
  e.vbr = c.vbr;
  e.peakBitRate = c.peak;
  e.audioFormat = c.audioFormat;
  e.audioBitRate = c.audioBitRate;
  e.sampleRate = c.sampleRate;
  e.intraPictDistance = c.gop;
  e.referencePictDistance = c.distance;
  e.closedGopFreq = c.closedFreq;
  return e;
}

std::vector<std::uint8_t> Take(boxsim::CaptureSource& s, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  s.Read(b.data(), n);
  return b;
}

const Case kCases[] = {
    // name                 type 625   w    h    rate      vbr peak     audio  abr     fs     N   M  closed
    {"Mpeg2PalLayerII",      2, true,  720, 576, 6000000, 0, 0,       0, 224000, 48000, 15, 3, 0},
    {"Mpeg2NtscAc3",         2, false, 720, 480, 9500000, 0, 0,       2, 384000, 48000, 15, 3, 2},
    {"Mpeg2NtscLpcmIP",      2, false, 720, 480, 4000000, 0, 0,       1, 0,      48000, 12, 1, 1},
    {"Mpeg2HalfVbr44k",      2, true,  352, 288, 3000000, 1, 8000000, 0, 128000, 44100, 10, 3, 3},
    {"Mpeg2PalAc3At44k",     2, true,  544, 576, 2000000, 0, 0,       2, 256000, 44100, 15, 3, 1},
    {"Mpeg2Defaults",        2, true,  0,   0,   0,       0, 0,       0, 0,      0,     0,  0, 0},
    {"Mpeg1PalLayerII44k",   1, true,  352, 288, 1150000, 0, 0,       0, 224000, 44100, 15, 3, 0},
    {"Mpeg1NtscAc3At32k",    1, false, 352, 240, 4000000, 0, 0,       2, 192000, 32000, 6,  2, 1},
    {"Mpeg1NtscLpcmAllI",    1, false, 352, 240, 2000000, 0, 0,       1, 0,      32000, 1,  1, 0},
    {"Mpeg1LayerIIMono",     1, true,  352, 288, 1000000, 0, 0,       0, 56000,  32000, 15, 3, 0},
};

// What the encoder applies for a configuration, as its interface documents it.
struct Expected {
  bool mpeg2;
  unsigned width, height, mbWidth;
  std::uint32_t meanRate;    // bit/s
  std::uint32_t headerRate;  // 400 bit/s units
  unsigned gop, distance;
  unsigned sampleRate;
  unsigned audioBitRate;
};

Expected ExpectedOf(const Case& c) {
  Expected e;
  e.mpeg2 = c.streamType == 2;
  e.width = c.width ? c.width : e.mpeg2 ? 720 : 352;
  e.height = c.height ? c.height : (e.mpeg2 ? 2 : 1) * (c.is625 ? 288 : 240);
  e.mbWidth = (e.width + 15) / 16;
  const std::uint32_t rate = c.bitRate ? c.bitRate : e.mpeg2 ? 6000000 : 1150000;
  e.meanRate = rate;
  const std::uint32_t stated = c.vbr ? std::max(rate, c.peak) : rate;
  e.headerRate = (stated + 399) / 400;
  e.gop = c.gop ? c.gop : 15;
  e.distance = std::min(c.distance ? c.distance : 3, e.gop);
  e.sampleRate = c.sampleRate ? c.sampleRate : 48000;
  e.audioBitRate = c.audioBitRate ? c.audioBitRate : 256000;
  return e;
}

class MpegStream : public ::testing::TestWithParam<Case> {};

TEST_P(MpegStream, ParsesAsConfigured) {
  const Case& c = GetParam();
  const Expected x = ExpectedOf(c);
  auto source = boxsim::MakeMpegSource(ConfigOf(c), c.is625);
  const double rate = source->BytesPerSecond();
  ASSERT_GT(rate, 0);
  // Four seconds of whole packs, then a pack cut short (a capture ends anywhere).
  const std::size_t packs = static_cast<std::size_t>(4 * rate) / kPack;
  const auto bytes = Take(*source, packs * kPack + 1000);
  const MpegReport r = CheckMpegStream(bytes);
  ASSERT_TRUE(r.ok()) << r.Describe();

  // The multiplex.
  EXPECT_EQ(r.version, x.mpeg2 ? 2u : 1u);
  EXPECT_EQ(r.packs, packs + 1);
  EXPECT_EQ(r.tailBytes, 1000u);
  EXPECT_EQ(r.endCodes, 0u);
  EXPECT_DOUBLE_EQ(r.muxRate * 50.0, rate);
  EXPECT_GE(r.rateBound, r.muxRate);
  EXPECT_NEAR(r.ByteRate(), rate, rate * 1e-5);
  const unsigned audioBits = c.audioFormat == 1 ? x.sampleRate * 32 : x.audioBitRate;
  EXPECT_GE(rate * 8, static_cast<double>(x.meanRate) + audioBits) << "the mux rate carries both streams";
  EXPECT_GE(r.systemHeaders, r.video.groups);
  ASSERT_TRUE(r.streams.count(0xE0));
  EXPECT_GT(r.streams.at(0xBE).packets, 0u) << "padding fills the mux rate";
  const unsigned audioKey = c.audioFormat == 0 ? 0xC0u : c.audioFormat == 2 ? 0xBD80u : 0xBDA0u;
  ASSERT_TRUE(r.streams.count(audioKey));
  EXPECT_EQ(r.streams.size(), 3u);

  // The sequence header.
  ASSERT_TRUE(r.video.sequence);
  const auto& s = *r.video.sequence;
  EXPECT_EQ(r.video.skippedBytes, 0u);
  EXPECT_EQ(s.width, x.width);
  EXPECT_EQ(s.height, x.height);
  EXPECT_EQ(s.bitRate, x.headerRate);
  EXPECT_EQ(s.frameRateCode, c.is625 ? 3u : 4u);
  EXPECT_EQ(s.aspect, x.mpeg2 ? 2u : c.is625 ? 8u : 12u);
  EXPECT_EQ(s.mpeg2, x.mpeg2);
  if (x.mpeg2) {
    EXPECT_EQ(s.profileLevel, 0x48u);
    EXPECT_EQ(s.chromaFormat, 1u);
    EXPECT_FALSE(s.progressiveSequence);
    EXPECT_FALSE(s.constrained);
  }
  EXPECT_EQ(r.video.sequenceHeaders, r.video.groups);

  // Groups of pictures: length, structure, closed flags and time codes.
  ASSERT_GE(r.video.groupLengths.size(), 2u);
  for (std::size_t len : r.video.groupLengths) EXPECT_EQ(len, x.gop);
  unsigned references = 0;
  for (unsigned d = 0; d < x.gop; ++d)
    if ((d + 1) % x.distance == 0 || d + 1 == x.gop) ++references;
  const std::size_t whole = r.video.groupLengths.size();
  EXPECT_GE(r.video.pictures[1] + 1, r.video.groups);
  EXPECT_LE(r.video.pictures[1], r.video.groups);
  EXPECT_GE(r.video.pictures[2], whole * (references - 1));
  EXPECT_LE(r.video.pictures[2], (whole + 1) * (references - 1));
  EXPECT_GE(r.video.pictures[3], whole * (x.gop - references));
  EXPECT_LE(r.video.pictures[3], (whole + 1) * (x.gop - references));
  for (std::size_t g = 0; g < r.video.closed.size(); ++g) {
    EXPECT_EQ(r.video.closed[g], c.closedFreq == 0 || g % c.closedFreq == 0) << "group " << g;
    const std::uint32_t tc = r.video.timeCodes[g];
    const unsigned fps = c.is625 ? 25 : 30;
    const std::size_t first = g * x.gop;  // below a minute: no dropped labels yet
    EXPECT_EQ(tc >> 24, c.is625 ? 0u : 1u) << "drop-frame flag";
    EXPECT_EQ(tc & 0x3F, first % fps) << "group " << g;
    EXPECT_EQ(tc >> 6 & 0x3F, first / fps) << "group " << g;
  }
  EXPECT_EQ(r.video.brokenLinks, 0u);

  // The test pattern: eight bars across the first intra slice.
  static const int kBarLuma[8] = {180, 162, 131, 112, 84, 65, 35, 16};
  ASSERT_EQ(r.video.firstRowLuma.size(), x.mbWidth);
  for (unsigned col = 0; col < x.mbWidth; ++col)
    EXPECT_EQ(r.video.firstRowLuma[col], kBarLuma[col * 8 / x.mbWidth]) << "column " << col;
  if (r.video.pictures[2] + r.video.pictures[3] > 0) {
    EXPECT_GT(r.video.skippedMacroblocks, 0u);
  }

  // Audio.
  const AudioKind kind = c.audioFormat == 0 ? AudioKind::Mpeg : c.audioFormat == 2 ? AudioKind::Ac3 : AudioKind::Lpcm;
  EXPECT_EQ(r.audio.kind, kind);
  EXPECT_EQ(r.audio.sampleRate, x.sampleRate);
  EXPECT_EQ(r.audio.skippedBytes, 0u);
  EXPECT_GT(r.audio.frames, 0u);
  if (kind == AudioKind::Mpeg) {
    EXPECT_EQ(r.audio.layer, 2u);
    EXPECT_EQ(r.audio.bitRate, x.audioBitRate);
  } else if (kind == AudioKind::Ac3) {
    EXPECT_EQ(r.audio.bitRate, x.audioBitRate);
    EXPECT_EQ(r.audio.mode, 2u) << "2/0";
    EXPECT_EQ(r.audio.crcChecked, r.audio.frames);
  } else {
    EXPECT_EQ(r.audio.channels, 2u);
    EXPECT_EQ(r.audio.bitRate, x.sampleRate * 32);
  }
  ASSERT_TRUE(r.audio.firstPts && r.video.firstPts);
  EXPECT_EQ(*r.audio.firstPts, *r.video.firstPts) << "audio starts with the first picture";
}

INSTANTIATE_TEST_SUITE_P(Configs, MpegStream, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However the reads cut the stream, the bytes are the same; and the stream is the same for
// the same configuration.
TEST(MpegStreamReads, PieceSizesDoNotChangeTheBytes) {
  for (const Case& c : {kCases[1], kCases[6]}) {
    SCOPED_TRACE(c.name);
    const std::size_t total = 3 * 1024 * 1024 + 77;
    auto whole = boxsim::MakeMpegSource(ConfigOf(c), c.is625);
    const auto expected = Take(*whole, total);
    auto cut = boxsim::MakeMpegSource(ConfigOf(c), c.is625);
    std::vector<std::uint8_t> got(total);
    const std::size_t pieces[] = {1, 7, 2047, 2048, 2049, 513, 0x4000, 3, 65536 + 5};
    std::size_t at = 0;
    for (std::size_t i = 0; at < total; ++i) {
      const std::size_t n = std::min(pieces[i % std::size(pieces)], total - at);
      cut->Read(got.data() + at, n);
      at += n;
    }
    EXPECT_TRUE(got == expected);
  }
}

// A capture starts at a pack boundary in the middle of a group: the checker follows the
// streams from their next entry point, with time stamps and rates still consistent.
TEST(MpegStreamReads, StartsAtAnyPackBoundary) {
  for (const Case& c : {kCases[0], kCases[7], kCases[2]}) {
    SCOPED_TRACE(c.name);
    auto source = boxsim::MakeMpegSource(ConfigOf(c), c.is625);
    const auto bytes = Take(*source, 3000 * kPack);
    for (std::size_t pack : {1u, 37u, 555u}) {
      const std::span<const std::uint8_t> tail(bytes.data() + pack * kPack, bytes.size() - pack * kPack - 5);
      const MpegReport r = CheckMpegStream(tail);
      EXPECT_TRUE(r.ok()) << "from pack " << pack << ": " << r.Describe();
      EXPECT_EQ(r.tailBytes, kPack - 5);
      EXPECT_GT(r.video.groups, 0u);
      EXPECT_GT(r.audio.frames, 0u);
      EXPECT_NEAR(r.ByteRate(), source->BytesPerSecond(), source->BytesPerSecond() * 1e-5);
    }
  }
}

// A long run (an endless stream): far into it, packs, time stamps and the clock still hold.
TEST(MpegStreamReads, StaysValidFarIntoTheStream) {
  const Case& c = kCases[1];
  auto source = boxsim::MakeMpegSource(ConfigOf(c), c.is625);
  std::vector<std::uint8_t> chunk(1 << 16);
  const std::size_t skip = 512u << 20;  // 512 MiB, about seven minutes at this rate
  for (std::size_t done = 0; done < skip; done += chunk.size()) source->Read(chunk.data(), chunk.size());
  const auto bytes = Take(*source, 4096 * kPack);
  const MpegReport r = CheckMpegStream(bytes);
  ASSERT_TRUE(r.ok()) << r.Describe();
  // The SCR of the first pack read here is the bytes before it at the mux rate.
  const double seconds = static_cast<double>(skip) / source->BytesPerSecond();
  EXPECT_NEAR(static_cast<double>(r.firstScr) / 27e6, seconds, 1e-6);
  EXPECT_GT(r.video.groups, 10u);
  ASSERT_TRUE(r.video.firstPts && r.audio.firstPts);
  EXPECT_NEAR(static_cast<double>(*r.video.firstPts) / 90000, seconds, 1.0);
  EXPECT_NEAR(static_cast<double>(*r.audio.firstPts) / 90000, seconds, 1.0);

  // Past the first minutes the 525-line time codes drop labels 0 and 1 at each minute but
  // every tenth: read back as picture counts, the groups stay N pictures apart.
  ASSERT_GE(r.video.timeCodes.size(), 2u);
  std::vector<std::int64_t> counts;
  for (std::uint32_t tc : r.video.timeCodes) {
    const std::int64_t hours = tc >> 19 & 0x1F, minutes = tc >> 13 & 0x3F, secs = tc >> 6 & 0x3F,
                       pictures = tc & 0x3F;
    const std::int64_t allMinutes = hours * 60 + minutes;
    EXPECT_EQ(tc >> 24, 1u);
    if (minutes % 10 != 0 && secs == 0) {
      EXPECT_GE(pictures, 2) << "a dropped label";
    }
    counts.push_back((allMinutes * 60 + secs) * 30 + pictures - 2 * (allMinutes - allMinutes / 10));
  }
  EXPECT_GT(counts.front(), 7 * 60 * 29);
  for (std::size_t g = 1; g < counts.size(); ++g) EXPECT_EQ(counts[g] - counts[g - 1], 15) << "group " << g;
}

// The checker itself: faults planted in a good stream are found.
struct Fault {
  const char* name;
  std::function<bool(std::vector<std::uint8_t>&)> plant;  // false: no place found
  const char* expected;
};

std::size_t Find(const std::vector<std::uint8_t>& b, std::initializer_list<std::uint8_t> pattern,
                 std::size_t from = 0) {
  const auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), pattern.begin(), pattern.end());
  return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

// Flips `mask` in the byte `offset` after the first `pattern`.
std::function<bool(std::vector<std::uint8_t>&)> Flip(std::initializer_list<std::uint8_t> pattern,
                                                    std::size_t offset, std::uint8_t mask) {
  const std::vector<std::uint8_t> p(pattern);
  return [p, offset, mask](std::vector<std::uint8_t>& b) {
    const auto it = std::search(b.begin(), b.end(), p.begin(), p.end());
    if (it == b.end()) return false;
    it[static_cast<std::ptrdiff_t>(offset)] ^= mask;
    return true;
  };
}

TEST(MpegChecker, FindsPlantedFaults) {
  const Fault faults[] = {
      {"scr", [](auto& b) {
         // The third pack's SCR set to the second's.
         std::memcpy(b.data() + 2 * kPack + 4, b.data() + kPack + 4, 6);
         return true;
       }, "SCR"},
      {"slice", Flip({0, 0, 1, 0x02}, 6, 0xFF), ""},
      {"ac3crc", Flip({0x0B, 0x77}, 12, 0x10), "AC-3 crc"},
      {"ptsmissing", Flip({0, 0, 1, 0xE0}, 7, 0xC0), "PTS"},  // PTS_DTS_flags cleared
      {"packetlength", Flip({0, 0, 1, 0xBE}, 5, 0x01), ""},
      {"bufferbound", [](auto& b) {
         // Every system header names a video buffer of 2 KiB, less than an intra picture.
         bool found = false;
         for (std::size_t at = Find(b, {0, 0, 1, 0xBB}); at != std::string::npos; at = Find(b, {0, 0, 1, 0xBB}, at + 4)) {
           b[at + 13] = 0xE0;
           b[at + 14] = 2;
           found = true;
         }
         return found;
       }, "video buffer holds"},
      {"notapack", [](auto& b) {
         b[3] = 0xB3;
         return true;
       }, "pack header"},
  };
  boxsim::EncoderConfig config = ConfigOf(kCases[1]);  // MPEG-2 with AC-3
  auto source = boxsim::MakeMpegSource(config, false);
  const auto good = Take(*source, 600 * kPack);
  ASSERT_TRUE(CheckMpegStream(good).ok());
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    auto bad = good;
    ASSERT_TRUE(f.plant(bad));
    const MpegReport r = CheckMpegStream(bad);
    ASSERT_FALSE(r.ok());
    if (*f.expected) {
      EXPECT_NE(r.Describe(100).find(f.expected), std::string::npos) << r.Describe();
    }
  }
}

}  // namespace
