// The encoder's multiplex: an MPEG-2 program stream (ISO/IEC 13818-1) or an MPEG-1 system
// stream (ISO/IEC 11172-1) of one video and one audio stream, in packs of 2048 bytes at a
// constant mux rate, endless (no end code).
//
//   mux rate     the video bit rate plus the audio rate, with the packs' overhead
//                (2048/1988), rounded up to 50 bytes/s; the SCR grows by exactly the pack's
//                bytes at that rate. With variable bit rate the sequence header states the
//                peak, while the multiplex runs at the mean bit rate.
//   packs        a pack header; a system header in the first pack and in every pack whose
//                video packet starts a group of pictures (each group starts a packet); then
//                one PES packet and, for what is left, a padding packet (0xBE). A pack with
//                nothing due carries padding only.
//   PES          video 0xE0; audio 0xC0 (layer II) or private stream 1 (0xBD) with the
//                sub-stream header of AC-3 (0x80: frame count, first access unit pointer)
//                or LPCM (0xA0: the same, frame number, 16 bits stereo, rate code 0 48 kHz,
//                2 44.1 kHz, 3 32 kHz, no dynamic range). MPEG-1 system streams carry AC-3
//                and LPCM the same way in private stream 1. Each packet carries the PTS (and
//                the DTS where it differs) of the first access unit that starts in it; the
//                header reserves the room for them and stuffs what a packet does not use.
//   schedule     a packet goes out when its access unit decodes within 0.5 s and the
//                stream's buffer (the system header's bound) has room; the stream due first
//                wins. The first picture decodes at 0.5 s; the first audio frame is
//                presented with the first picture.
//   groups       group g is closed when closedGopFreq is 0 or divides g (so the first group
//                is always closed); time codes count the stream's pictures from zero.
//   defaults     a zero field takes: 720x576/480 (MPEG-2) or 352x288/240 (MPEG-1), 6 or
//                1.15 Mbit/s, 256 kbit/s audio, 48 kHz; pictures above 1920x1152 are cut to it.
#pragma once
#include <cstdint>
#include <memory>

#include "boxsim/capture_source.h"

namespace boxsim::mpeg {

constexpr std::size_t kPackSize = 2048;

// The configuration as the encoder applies it (defaults filled in, rates made valid).
struct MpegSettings {
  bool mpeg2 = true;
  bool is625 = true;
  unsigned width = 0, height = 0;
  std::uint32_t videoBitRate = 0;   // mean, bit/s
  std::uint32_t headerBitRate = 0;  // what the sequence header states
  unsigned gopLength = 15, referenceDistance = 3, closedGopFreq = 0;
  unsigned audioFormat = 0;  // 0 layer II, 1 LPCM, 2 AC-3
  unsigned sampleRate = 48000;
  std::uint32_t audioBitRate = 0;
  std::uint32_t muxRate = 0;  // 50 bytes/s units
};
MpegSettings SettingsFor(const EncoderConfig& config, bool is625);

}  // namespace boxsim::mpeg
