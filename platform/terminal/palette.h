// Colours (0xRRGGBB) to the terminal's palette: the 256-colour cube and grey ramp, or the 16
// or 8 basic colours.
#pragma once
#include <cstdint>

namespace plat::terminal::detail {

// The palette index nearest to `rgb` in a palette of `colours` (8, 16 or 256 and more).
int NearestColour(std::uint32_t rgb, int colours);
// Perceived brightness 0..255.
int Brightness(std::uint32_t rgb);

}  // namespace plat::terminal::detail
