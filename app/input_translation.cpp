/*
 * Converts pointer pixels to picture-area units and UTF-8 text to UTF-16, in two independent
 * functions that keep no state. The text decoder makes one pass: the lead byte sets the sequence's
 * length, each continuation byte adds six bits, and the checked result goes out as one unit, a
 * surrogate pair or U+FFFD.
 */
#include "input_translation.h"

#include <cstdint>

namespace carousel {

AreaPoint pointer_to_area_units(int x_px, int y_px) {
    // Each product and quotient rounded to float, as the area's scale is single precision.
    const float x = static_cast<float>(x_px) * kAreaWidthUnits / static_cast<float>(kAreaWidthPx);
    // Multiplies before dividing, since another order could round differently: y_px = 384 gives
    // 11460 / 768 = 14.921875.
    const float y = static_cast<float>(y_px) * kAreaHeightUnits / static_cast<float>(kAreaHeightPx);
    return {x, y};
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        int continuation = 0;
        char32_t code = 0;
        char32_t smallest = 0;  // below this the sequence is an overlong form
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            code = lead & 0x1Fu;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            code = lead & 0x0Fu;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            code = lead & 0x07u;
            smallest = 0x10000;
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        std::size_t used = 1;
        bool valid = true;
        for (int c = 0; c < continuation; ++c, ++used) {
            // The end of the text is tested before the byte is read. The break skips ++used, so
            // the byte that broke the sequence is not counted and is read next as a lead.
            if (i + used >= utf8.size() ||
                (static_cast<std::uint8_t>(utf8[i + used]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (static_cast<std::uint8_t>(utf8[i + used]) & 0x3Fu);
        }
        // C0 80 decodes to 0, below 0x80, so it is refused as overlong.
        if (valid && (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            // Skip only the bytes looked at, so a good character after a bad one survives.
            out.push_back(static_cast<char16_t>(kReplacement));
            i += used;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, giving D83D and DE00.
            const char32_t offset = code - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += used;
    }
    return out;
}

}  // namespace carousel
