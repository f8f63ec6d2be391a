// Test interface of the stock renderers; the system's code never uses it.
#pragma once
#include <vector>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/strmif.h"

namespace plat::test::filters {

// The last picture a video renderer presented (or showed while paused), as top-down RGB bytes
// (R, G, B per pixel), with the counts since streaming started.
struct Picture {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> rgb;
  bool timed = false;
  REFERENCE_TIME start = 0;  // the sample's start time (stream time)
  GUID subtype = GUID_NULL;  // the connection's format
  LONG presented = 0;        // frames drawn
  LONG dropped = 0;          // late frames dropped
  LONG pictures = 0;         // pictures kept (drawn, and the one shown on pause)
};
// False when `renderer` is not one of the stock video renderers.
bool LastPicture(IBaseFilter* renderer, Picture* picture);

// What the audio renderer consumed since it was created.
struct AudioConsumed {
  std::vector<BYTE> format;  // the connection's WAVEFORMATEX block
  ULONGLONG bytes = 0;       // PCM bytes played
  LONG samples = 0;          // media samples played
  LONG volume = 0;           // IBasicAudio's volume and balance
  LONG balance = 0;
};
bool AudioConsumedBy(IBaseFilter* renderer, AudioConsumed* consumed);

// While set, creating the Video Mixing Renderer 9 fails (a system without its display support).
void FailVmr9Creation(bool fail);

}  // namespace plat::test::filters
