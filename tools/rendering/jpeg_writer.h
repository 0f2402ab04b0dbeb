// JPEG encoding of the pictures: baseline JFIF 1.01, 96 dpi, quality chosen to fit a size band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace carousel::render {

// Encode an 8-bit RGB picture (rows top to bottom, no padding) as a baseline sequential
// JPEG with a JFIF 1.01 header and a density of 96 x 96 dots per inch.
std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                      int quality);

struct SizedJpeg {
    std::vector<std::uint8_t> bytes;
    int quality;
};

// The highest quality (1..100) whose file is no larger than max_bytes, provided that file
// is at least min_bytes; nothing if no quality lands inside the band. near_quality (1..100),
// the quality a like picture got, makes it quicker to find.
std::optional<SizedJpeg> encode_jpeg_within(const std::vector<std::uint8_t>& rgb, int width,
                                            int height, std::size_t min_bytes,
                                            std::size_t max_bytes, int near_quality = 0);

}  // namespace carousel::render
