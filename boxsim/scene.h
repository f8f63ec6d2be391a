// What the chips in front of the encoder give it: the decoder's picture and the codec's sound.
#pragma once
#include <functional>

#include "boxsim/chips.h"

namespace boxsim {

// What reaches the encoder from the chips in front of it.
struct Scene {
  bool picture = true;    // the decoder's outputs are on and it is locked to a signal; else black
  Pattern pattern = Pattern::Bars;
  unsigned lines = 0;     // the signal's active lines (576 or 480): rows below them are black;
                          // 0: the whole picture
  bool sound = false;     // the codec passes sound (out of reset, not muted); else silence
  unsigned left = 255, right = 255;  // the codec's volumes, 255 - attenuation
  bool operator==(const Scene&) const = default;
};

// The scene as the chips stand; asked at the start of every group of pictures.
using SceneFn = std::function<Scene()>;

}  // namespace boxsim
