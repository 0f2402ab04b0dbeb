// The first picture's own way to an X window (the X11 display system's put_first_picture), in
// this process through SDL's X11 driver on a private Xvfb: what it draws is read back from the
// screen pixel for pixel, and a picture it cannot take leaves the window as it was.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "harness.h"
#include "platform.h"

namespace carousel_e2e {
namespace {

// A pattern whose every pixel differs from its neighbours in each colour channel, so that a
// swapped channel, a wrong pitch or a shift by one pixel shows.
std::uint32_t pattern_rgb(int x, int y) {
    const auto r = static_cast<std::uint32_t>((x * 7 + y * 3) & 0xff);
    const auto g = static_cast<std::uint32_t>((x * 5 + y * 11) & 0xff);
    const auto b = static_cast<std::uint32_t>((x ^ y) & 0xff);
    return (r << 16) | (g << 8) | b;
}

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

SurfacePtr pattern_surface(int width, int height, Uint32 format) {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format));
    if (!surface) throw std::runtime_error(SDL_GetError());
    if (surface->format->BytesPerPixel != 4) return surface;  // refused whatever it holds
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<char*>(surface->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * surface->pitch);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = pattern_rgb(x, y);
            row[x] = SDL_MapRGB(surface->format, static_cast<Uint8>(rgb >> 16),
                                static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb));
        }
    }
    return surface;
}

// SDL on its own Xvfb, with one borderless 1024 × 768 window at (0, 0), shown.
class FirstPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = std::make_unique<VirtualScreen>();
        setenv("DISPLAY", screen_->display().c_str(), 1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ =
            SDL_CreateWindow("first picture", 0, 0, kAreaWidth, kAreaHeight, SDL_WINDOW_BORDERLESS);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_ShowWindow(window_);  // waits until mapped
        x_ = std::make_unique<XClient>(screen_->display());
        x11_ = carousel::platform::display_system_for(SDL_GetCurrentVideoDriver());
    }
    void TearDown() override {
        x11_.reset();
        x_.reset();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
        screen_.reset();
    }

    std::unique_ptr<VirtualScreen> screen_;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<XClient> x_;
    std::unique_ptr<carousel::platform::DisplaySystem> x11_;  // as the program has it on X
};

// The program's own format, at the window's size and larger (only the top-left 1024 × 768
// shows, read with the picture's own row pitch).
TEST_F(FirstPictureTest, DrawsAPictureThatCoversTheWindowPixelForPixel) {
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{1100, 800}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const SurfacePtr picture = pattern_surface(width, height, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_TRUE(x11_->put_first_picture(window_, picture.get()));
        const Screenshot shot = x_->capture();
        long long wrong = 0;
        for (int y = 0; y < kAreaHeight; ++y) {
            for (int x = 0; x < kAreaWidth; ++x) {
                if (shot.at(x, y) != pattern_rgb(x, y)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "first pixel: 0x" << std::hex << shot.at(0, 0) << ", wanted 0x"
                            << pattern_rgb(0, 0) << "; at (1, 1): 0x" << shot.at(1, 1)
                            << ", wanted 0x" << pattern_rgb(1, 1);
    }
}

// A picture that would leave part of the window undrawn, or whose pixels the window's visual
// does not take as they are, is refused before anything is sent.
TEST_F(FirstPictureTest, RefusesAPictureItCannotShowAsItIsAndDrawsNothing) {
    struct Case {
        const char* what;
        int width, height;
        Uint32 format;
    };
    const Case cases[] = {
        {"narrower than the window", 1000, 768, SDL_PIXELFORMAT_XRGB8888},
        {"lower than the window", 1024, 700, SDL_PIXELFORMAT_XRGB8888},
        {"red and blue swapped", 1024, 768, SDL_PIXELFORMAT_XBGR8888},
        {"three bytes a pixel", 1024, 768, SDL_PIXELFORMAT_RGB24},
    };
    const Screenshot before = x_->capture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SurfacePtr picture = pattern_surface(c.width, c.height, c.format);
        EXPECT_FALSE(x11_->put_first_picture(window_, picture.get()));
        x_->sync();
        EXPECT_TRUE(x_->capture().rgb == before.rgb) << "the window changed";
    }
}

}  // namespace
}  // namespace carousel_e2e
