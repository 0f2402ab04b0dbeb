// Which sample of a pixel tests which point of the key light changes from pixel to pixel, so
// the pattern of the light's points does not print into soft shadow edges.
#pragma once

#include <cstdint>

namespace carousel::render {

// A hash of the pixel's position (x across the whole picture, y from the top): the offset, modulo
// the number of points on the key light, of the point its first sample tests.
constexpr std::uint32_t pixel_scramble(int x, int y) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace carousel::render
