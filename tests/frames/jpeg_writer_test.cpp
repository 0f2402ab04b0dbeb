// The JPEG writer's search for the highest quality whose file fits a size: the same answer
// whether it starts from a like picture's quality or bisects, and that answer the highest.
#include "jpeg_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace carousel::render {
namespace {

// A picture like the pictures made: a textured object in the middle, on black.
std::vector<std::uint8_t> textured_picture(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0);
    std::mt19937 random(5);
    for (int y = height / 4; y < height * 3 / 4; ++y)
        for (int x = width / 4; x < width * 3 / 4; ++x)
            for (int k = 0; k < 3; ++k)
                rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k] =
                    static_cast<std::uint8_t>(((x / 8 + y / 8) % 2 ? 160 : 70) + random() % 40);
    return rgb;
}

TEST(JpegWithin, FromAnyNearQualityFindsTheHighestThatFits) {
    constexpr int kW = 1024, kH = 768;
    const std::vector<std::uint8_t> rgb = textured_picture(kW, kH);
    for (const std::size_t cap :
         {std::size_t{60'000}, std::size_t{150'000}, std::size_t{10'000'000}}) {
        SCOPED_TRACE(cap);
        const auto bisected = encode_jpeg_within(rgb, kW, kH, 0, cap);
        ASSERT_TRUE(bisected);
        EXPECT_LE(bisected->bytes.size(), cap);
        if (bisected->quality < 100) {
            EXPECT_GT(encode_jpeg(rgb, kW, kH, bisected->quality + 1).size(), cap);
        }
        for (const int near : {1, 40, bisected->quality - 1, bisected->quality,
                               std::min(100, bisected->quality + 1), 100}) {
            SCOPED_TRACE(near);
            const auto stepped = encode_jpeg_within(rgb, kW, kH, 0, cap, near);
            ASSERT_TRUE(stepped);
            EXPECT_EQ(stepped->quality, bisected->quality);
            EXPECT_EQ(stepped->bytes, bisected->bytes);
        }
    }
    // Nothing where even the lowest quality is too large, or the one that fits too small.
    EXPECT_FALSE(encode_jpeg_within(rgb, kW, kH, 0, 1000));
    EXPECT_FALSE(encode_jpeg_within(rgb, kW, kH, 0, 1000, 50));
    const auto fitting = encode_jpeg_within(rgb, kW, kH, 0, 60'000);
    ASSERT_TRUE(fitting);
    EXPECT_FALSE(encode_jpeg_within(rgb, kW, kH, fitting->bytes.size() + 1, 60'000));
    EXPECT_FALSE(encode_jpeg_within(rgb, kW, kH, fitting->bytes.size() + 1, 60'000, 50));
}

}  // namespace
}  // namespace carousel::render
