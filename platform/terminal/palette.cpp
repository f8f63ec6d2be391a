// The terminal palettes.
#include "platform/terminal/palette.h"

#include <array>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace plat::terminal::detail {
namespace {

// Picks the palette index closest to a 0xRRGGBB colour by weighted squared channel differences.
// With 256 or more colours, NearestColour takes one candidate from the cube and one from the grey
// ramp and keeps the closer; with fewer it scans the basic table. The channels are unpacked as
// ints so that Distance can subtract them and go below zero.
int R(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int G(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int B(std::uint32_t c) { return static_cast<int>(c & 0xFF); }

// Green weighs most, red least. The largest result, black against white, is 9 * 255 * 255 =
// 585225, well within an int.
int Distance(std::uint32_t a, std::uint32_t b) {
  const int dr = R(a) - R(b), dg = G(a) - G(b), db = B(a) - B(b);
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// The basic colours as terminals commonly show them, then their bright forms.
constexpr std::array<std::uint32_t, 16> kBasic = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

// The levels of the 6 x 6 x 6 cube of the 256-colour palette.
constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};

int CubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCube[static_cast<std::size_t>(i)] - v) < std::abs(kCube[static_cast<std::size_t>(best)] - v)) best = i;
  return best;
}

}  // namespace

int Brightness(std::uint32_t rgb) { return (R(rgb) * 299 + G(rgb) * 587 + B(rgb) * 114) / 1000; }

int NearestColour(std::uint32_t rgb, int colours) {
  if (colours >= 256) {
    const int r = CubeLevel(R(rgb)), g = CubeLevel(G(rgb)), b = CubeLevel(B(rgb));
    const std::uint32_t cube = static_cast<std::uint32_t>(kCube[static_cast<std::size_t>(r)] << 16 |
                                                          kCube[static_cast<std::size_t>(g)] << 8 |
                                                          kCube[static_cast<std::size_t>(b)]);
    // The grey ramp: 232 + i is 8 + 10 i.
    const int level = (R(rgb) + G(rgb) + B(rgb)) / 3;
    // The + 5 rounds to the nearest step: level 128 gives 125 / 10 = 12, so v is 128. White gives
    // 25 and is clamped to 23, the last grey.
    const int i = std::clamp((level - 8 + 5) / 10, 0, 23);
    const int v = 8 + 10 * i;
    const std::uint32_t grey = static_cast<std::uint32_t>(v << 16 | v << 8 | v);
    // A tie goes to the cube.
    if (Distance(grey, rgb) < Distance(cube, rgb)) return 232 + i;
    return 16 + 36 * r + 6 * g + b;
  }
  const int n = colours >= 16 ? 16 : 8;
  int best = 0, bestDistance = INT_MAX;
  for (int i = 0; i < n; ++i) {
    const int d = Distance(kBasic[static_cast<std::size_t>(i)], rgb);
    // The strict comparison keeps the lowest index among equally near colours.
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

}  // namespace plat::terminal::detail
