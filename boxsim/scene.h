// What the chips in front of the encoder give it: the decoder's picture and the codec's sound.
#pragma once
#include <array>
#include <functional>

#include "boxsim/chips.h"

namespace boxsim {

struct Colour {
  int y, cb, cr;
};

// The bars pattern: 75% colour bars (Y, Cb, Cr) of equal width, left to right white, yellow,
// cyan, green, magenta, red, blue, black.
inline constexpr std::array<Colour, 8> kColourBars = {{{180, 128, 128},
                                                       {162, 44, 142},
                                                       {131, 156, 44},
                                                       {112, 72, 58},
                                                       {84, 184, 198},
                                                       {65, 100, 212},
                                                       {35, 212, 114},
                                                       {16, 128, 128}}};

// The bar at `position` across a picture `extent` wide (pixels, or macroblock columns).
constexpr const Colour& BarAt(unsigned position, unsigned extent) {
  return kColourBars[position * kColourBars.size() / extent];
}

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
