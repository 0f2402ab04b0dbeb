// sRGB's transfer function, both ways, in the precision of the renderer that calls it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace carousel::render {

// The 8-bit sRGB value of a linear one (clamped to 0..1).
template <typename T>
std::uint8_t to_srgb8(T linear) {
    const T c = std::clamp(linear, T{0}, T{1});
    const T s = c <= T(0.0031308) ? T(12.92) * c : T(1.055) * std::pow(c, T{1} / T(2.4)) - T(0.055);
    return static_cast<std::uint8_t>(std::lround(s * T{255}));
}

// The linear value (0..1) of an sRGB one (0..1).
inline float srgb_to_linear(float srgb) {
    return srgb <= 0.04045f ? srgb / 12.92f : std::pow((srgb + 0.055f) / 1.055f, 2.4f);
}

}  // namespace carousel::render
