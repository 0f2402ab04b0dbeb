// The window `Carousel` over SDL2: the picture area Picture1 that covers the whole client area,
// the 24 holders Image1 ... Image24 with the decoded pictures, and the playback fields.
#pragma once

#include <SDL.h>

#include <array>
#include <memory>
#include <string_view>

#include "frame_decoder.h"
#include "playback_loop.h"
#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// A decoded picture: an SDL texture uploaded once, drawn at its own size.
struct Picture {
    SDL_Texture* texture = nullptr;  // the pixels, owned by the window's renderer
    int width_px = 0;                // width of the picture in pixels
    int height_px = 0;               // height of the picture in pixels
};

// The title text: nine blanks before "Use:", six before "ESC", 57 characters.
inline constexpr std::string_view kWindowTitle =
    "         Use: SpaceBar + - / * mouse , .      ESC to Quit";

// Ends the program: prints "carousel: <what>: <why>" as one line on stderr and exits with
// status 1 without touching the display again. `why` may be empty.
[[noreturn]] void fail(std::string_view what, std::string_view why);

class Carousel final : public PlaybackWindow {
public:
    // Opens the display, creates the hidden window and its renderer and starts decoding the
    // embedded pictures into the holders. Ends the program through fail() when refused.
    Carousel();
    // Releases the pictures, the renderer and the window (only reached when not ended).
    ~Carousel() override;
    Carousel(const Carousel&) = delete;
    Carousel& operator=(const Carousel&) = delete;

    // Maps the window at the screen's top-left corner with the keyboard focus, then waits for
    // the pictures and uploads them. Ends the program through fail() if one does not decode.
    void show();

    // The picture of holder Image(i+1): the same object on every call.
    const Picture* holder_picture(int i) override;
    // Draws `picture` from the top-left corner at its own size and presents it.
    void show_picture(const Picture* picture) override;
    // Hands every pending event to dispatch_event in arrival order; returns when none is left.
    void pump_events() override;
    // Releases SDL and exits with status 0.
    [[noreturn]] void end_program() override;

    // Turns one SDL event into a handler call (or a repaint); other events are dropped.
    void dispatch_event(const SDL_Event& event);

    PlaybackState state;  // the playback fields k, l, m, mm, n, nm, n1, m1, mm1, yyy
    FrameTable pics{};    // the frame table: entry i refers to the picture of Image(i+1)

private:
    // Draws the picture shown last again and presents it (after an expose).
    void repaint();
    // Destroys the textures, the renderer and the window and shuts SDL down.
    void release();

    SDL_Window* window_ = nullptr;      // the top-level window, borderless, 1024 x 768 at (0, 0)
    SDL_Renderer* renderer_ = nullptr;  // draws Picture1's content
    bool software_renderer_ = false;    // true when pictures are decoded into locked textures
    std::array<Picture, kFrameCount> images_{};  // the holders Image1 ... Image24
    // Pixels of the pictures while they decode for a renderer that cannot lock its textures
    // for writing without keeping a second copy; freed as soon as they are uploaded.
    std::array<std::unique_ptr<unsigned char[]>, kFrameCount> staging_{};
    int staging_bytes_per_px_ = 4;              // bytes per pixel in those buffers
    std::unique_ptr<ParallelDecode> decoding_;  // the decode in progress; null once uploaded
    const Picture* shown_ = nullptr;            // the picture Picture1 displays
};

}  // namespace carousel
