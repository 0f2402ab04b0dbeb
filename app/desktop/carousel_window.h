// The window `Carousel` over SDL2: the picture area Picture1 that covers the whole client area,
// and the 24 holders Image1 ... Image24 with the decoded pictures. It translates SDL's events
// into the playback's input and holds no playback state.
#pragma once

#include <SDL.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "frame_decoder.h"
#include "playback_state.h"
#include "playback_window.h"
#include "present_pacing.h"

namespace carousel {

// A decoded picture: SDL's view of its pixels in the window's picture memory, drawn at its own
// size.
struct DecodedPicture {
    SDL_Surface* surface = nullptr;  // over the decoded pixels; it does not own them
    int width_px = 0;                // width of the picture in pixels
    int height_px = 0;               // height of the picture in pixels
};

// The pixel format the pictures are decoded into: the window surface's format on X11, Wayland,
// Windows and macOS at 24 or 32 bits per pixel, so showing a picture is a plain copy. On any
// other display SDL converts while copying.
inline constexpr Uint32 kPictureFormat = SDL_PIXELFORMAT_XRGB8888;

class Carousel final : public PlaybackWindow {
public:
    // Settles the process, opens the display, starts decoding the embedded pictures into the
    // holders, and creates and shows the window while picture 0 decodes (see show()). Ends the
    // program through fail() when refused.
    Carousel();
    // Releases the pictures and the window (only reached when not ended).
    ~Carousel() override;
    Carousel(const Carousel&) = delete;
    Carousel& operator=(const Carousel&) = delete;

    // Waits until the picture of holder Image(i+1) is decoded; ends the program through fail()
    // if it does not decode.
    void load_picture(int i) override;
    // Makes picture i the one Picture1 displays. The display gets it at once, or at the latest
    // one refresh interval later when the last present was less than one interval ago (the
    // next show_picture or pump_events sends it; see PresentPacer); the picture already on
    // screen is not sent again.
    void show_picture(int i) override;
    // Hands every pending event to dispatch_event in arrival order, then presents the picture
    // shown last if it is due; returns when no event is left.
    void pump_events(PlaybackInput& input) override;
    // Releases SDL and exits with status 0.
    [[noreturn]] void end_program() override;
    // The playback's next pump comes `ns` after the next show: when a held picture must go.
    void next_pump_in(std::int64_t ns) override { next_pump_ns_ = ns; }

private:
    // Maps the window at the screen's top-left corner, waits for picture 0 only (the others
    // go on decoding while the start sequence runs), shows it, then takes the keyboard focus.
    // Ends the program through fail() if picture 0 does not decode.
    void show();
    // Turns one SDL event into an input call (or a repaint, or the end); others are dropped.
    void dispatch_event(const SDL_Event& event, PlaybackInput& input);
    // Presents the picture shown last now (repaint) and tells the pacer.
    void present();
    // Draws the picture shown last again and presents it (after an expose).
    void repaint();
    // Reads the pictures' sizes, takes their memory, starts the decoding threads on picture 0
    // and describes every holder's picture to SDL.
    void start_decoding();
    // Hands pictures 1 ... 23 to the decoding threads, once picture 0 is on screen.
    void queue_later_pictures();
    // Stops decoding, frees the pictures, destroys the window and shuts SDL down.
    void release();

    SDL_Window* window_ = nullptr;  // the top-level window, borderless, 1024 x 768 at (0, 0)
    std::array<DecodedPicture, kFrameCount> images_{};  // the holders Image1 ... Image24
    std::unique_ptr<PictureMemory> memory_;             // the decoded pixels of all 24 pictures
    std::unique_ptr<ParallelDecode> decoding_;          // the decode in progress; null once done
    std::vector<DecodeJob> later_jobs_;                 // pictures 1 ... 23 until they are queued
    const DecodedPicture* shown_ = nullptr;             // the picture Picture1 displays
    std::int64_t next_pump_ns_ = 0;                     // the count after the next show, as told
    PresentPacer pacer_;                                // when shown_ goes to the display
};

}  // namespace carousel
