// Pure conversions from what the platform reports to what the playback's input takes. No SDL here.
#pragma once

#include <string>
#include <string_view>

namespace carousel {

// Width of Picture1's inner surface in picture-area units (single-precision bits 0x416E1FF9).
inline constexpr float kAreaWidthUnits = 14.882805824279785f;
// Height of Picture1's inner surface in picture-area units (single-precision bits 0x41EEC000).
inline constexpr float kAreaHeightUnits = 29.84375f;
// Width of Picture1's inner surface in pixels: it has no border, so it is the whole client area.
inline constexpr int kAreaWidthPx = 1024;
// Height of Picture1's inner surface in pixels.
inline constexpr int kAreaHeightPx = 768;

// A pointer position in picture-area units.
struct AreaPoint {
    float x = 0;  // 0 at the left edge, kAreaWidthUnits at the right edge
    float y = 0;  // 0 at the top edge, kAreaHeightUnits at the bottom edge
};

// The pointer at pixel (x_px, y_px) of the client area, in picture-area units, computed in
// single precision as px x extent / size. Pixels outside the area give values outside the range.
AreaPoint pointer_to_area_units(int x_px, int y_px);

// The UTF-16 code units of UTF-8 text, one per character of the basic plane and a surrogate
// pair above it. A malformed byte becomes U+FFFD, so every typed byte yields some key press.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace carousel
