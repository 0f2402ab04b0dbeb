// The pairing of SDL pixel formats with TurboJPEG pixel formats: a picture decoded with the
// paired format must read back, through SDL's own view of the format, with its true colours.
#include "pixel_format.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "frame_decoder.h"

namespace carousel {
namespace {

// A solid JPEG is made in memory, decoded straight into an SDL surface with the TurboJPEG format
// paired to the surface's own, and one pixel is read back through SDL. A wrong pairing swaps or
// shifts channels and so changes the colour read. Formats without a partner are tested separately
// and must give -1.
constexpr int kSidePx = 16;
// The channels lie at least 70 apart, so any swap goes far beyond the tolerance of 3 used below.
constexpr unsigned char kRed = 200, kGreen = 100, kBlue = 30;

// A solid kSidePx x kSidePx JPEG of one colour, no chroma subsampling.
std::vector<unsigned char> solid_jpeg() {
    std::vector<unsigned char> rgb(kSidePx * kSidePx * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = kRed;
        rgb[i + 1] = kGreen;
        rgb[i + 2] = kBlue;
    }
    tjhandle compressor = tjInitCompress();
    // Starting from null lets TurboJPEG allocate the output, which must then be released with
    // tjFree, after the copy into the vector.
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    EXPECT_EQ(tjCompress2(compressor, rgb.data(), kSidePx, 0, kSidePx, TJPF_RGB, &jpeg, &jpeg_size,
                          TJSAMP_444, 100, 0),
              0);
    std::vector<unsigned char> out(jpeg, jpeg + jpeg_size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return out;
}

class PixelFormat : public testing::TestWithParam<Uint32> {};

TEST_P(PixelFormat, DecodedColoursReadBackThroughSdl) {
    const Uint32 format = GetParam();
    SCOPED_TRACE(SDL_GetPixelFormatName(format));
    const int tj_format = tj_format_for(format);
    ASSERT_GE(tj_format, 0);
    const std::vector<unsigned char> jpeg = solid_jpeg();

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kSidePx, kSidePx, 0, format);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    DecodeJob job;
    job.jpeg = jpeg;
    job.size = {kSidePx, kSidePx};
    job.pixels = static_cast<unsigned char*>(surface->pixels);
    job.pitch_bytes = surface->pitch;
    ASSERT_EQ(decode_jpeg(job, tj_format), "");

    const int bytes = surface->format->BytesPerPixel;
    // Column 7 of row 5. Rows are stepped by the surface's pitch, which may be larger than 16 *
    // bytes.
    const unsigned char* p =
        static_cast<const unsigned char*>(surface->pixels) + 5 * surface->pitch + 7 * bytes;
    Uint32 pixel = 0;
    if (bytes == 4) {
        // SDL names these formats by the bits of a native-endian integer, so the whole value is
        // read at once and no byte order comes into it.
        pixel = *reinterpret_cast<const Uint32*>(p);
    } else {
        // 24-bit formats are named by their byte order, so read them as bytes.
        pixel = SDL_BYTEORDER == SDL_LIL_ENDIAN ? (p[0] | (p[1] << 8) | (p[2] << 16))
                                                : ((p[0] << 16) | (p[1] << 8) | p[2]);
    }
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(pixel, surface->format, &r, &g, &b);
    // Freed only after SDL_GetRGB, which reads the format that belongs to the surface.
    SDL_FreeSurface(surface);
    // JPEG is lossy even at quality 100: the conversion to YCbCr and back rounds, so exact
    // equality cannot be expected.
    EXPECT_NEAR(r, kRed, 3);
    EXPECT_NEAR(g, kGreen, 3);
    EXPECT_NEAR(b, kBlue, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelFormat,
                         testing::Values(SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888,
                                         SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_BGR888,
                                         SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_RGBX8888,
                                         SDL_PIXELFORMAT_BGRA8888, SDL_PIXELFORMAT_BGRX8888,
                                         SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_BGR24),
                         [](const testing::TestParamInfo<Uint32>& param_info) {
                             // Cuts the common prefix, so SDL_PIXELFORMAT_RGB24 runs as the case
                             // RGB24.
                             std::string name = SDL_GetPixelFormatName(param_info.param);
                             return name.substr(std::string("SDL_PIXELFORMAT_").size());
                         });

TEST(PixelFormatFor, FormatsTurboJpegCannotWriteGiveMinusOne) {
    EXPECT_EQ(tj_format_for(SDL_PIXELFORMAT_RGB565), -1);
    EXPECT_EQ(tj_format_for(SDL_PIXELFORMAT_INDEX8), -1);
    EXPECT_EQ(tj_format_for(SDL_PIXELFORMAT_UNKNOWN), -1);
}

}  // namespace
}  // namespace carousel
