#include "carousel_window.h"

#include <turbojpeg.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embedded_frames.h"
#include "fail.h"
#include "input_translation.h"
#include "pixel_format.h"
#include "platform.h"
#include "window_title.h"

namespace carousel {

Carousel::Carousel() {
    // The start, in this order. Steps 1 and 2 change what the whole process shares (the
    // environment, the locale, signal handlers), so they run while this is the only thread:
    // glibc's setenv may free the environment array that another thread's getenv is reading,
    // and libjpeg-turbo, SDL, Xlib and libdbus all call getenv from whatever thread they run on.
    //   1. The environment the libraries read, and SDL's hints.
    //   2. The display connection: SDL_Init also installs SDL's SIGINT and SIGTERM handlers,
    //      and on X it sets the locale and restores it while it opens the input method.
    //   3. The decoding threads, with picture 0 alone at first.
    //   4. The window, made and mapped (show()) while picture 0 decodes.
    platform::settle_process();
    // The window's surface is a plain X image (shared memory where the server offers it), not
    // an OpenGL surface: without a GPU that starts in a fraction of the time and memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Every press and release is a click, also the one that gives the window the focus: SDL
    // would otherwise drop a press that comes within 10 ms of a focus change.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The screen saver and the screen lock keep their timeout: the pictures play for as long
    // as the window is open, and a forgotten window must not keep the screen lit and unlocked.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    platform::before_video_init();

    if (SDL_Init(SDL_INIT_VIDEO) != 0) fail("cannot open the display", platform::display_failure());
    platform::after_video_init(SDL_GetCurrentVideoDriver());

    start_decoding();

    // Hidden until show(): skip-taskbar and the position must be set before the window is
    // mapped.
    window_ = SDL_CreateWindow(kWindowTitle.data(), 0, 0, kAreaWidthPx, kAreaHeightPx,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
    if (window_ == nullptr) fail("cannot create the window", SDL_GetError());
    platform::before_window_shown(window_);

    // Typed characters arrive as text input, which must be on.
    SDL_StartTextInput();
    show();
}

void Carousel::start_decoding() {
    // The pictures go one after another into one block, kBytesPerPx bytes a pixel.
    std::array<PictureSize, kFrameCount> sizes{};
    std::size_t total_bytes = 0;
    for (int i = 0; i < kFrameCount; ++i) {
        PictureSize& size = sizes[static_cast<std::size_t>(i)];
        if (std::string why = read_jpeg_size(embedded_frame(i), size); !why.empty()) {
            fail("cannot decode the embedded picture",
                 "Image" + std::to_string(i + 1) + ": " + why);
        }
        total_bytes += picture_bytes(size);
    }
    memory_ = std::make_unique<PictureMemory>(total_bytes);
    if (memory_->data() == nullptr)
        fail("cannot get memory for the pictures", std::strerror(errno));
    decoding_ = std::make_unique<ParallelDecode>(tj_format_for(kPictureFormat),
                                                 platform::decode_thread_count());
    unsigned char* pixels = memory_->data();
    for (int i = 0; i < kFrameCount; ++i) {
        DecodedPicture& picture = images_[static_cast<std::size_t>(i)];
        const PictureSize size = sizes[static_cast<std::size_t>(i)];
        picture.width_px = size.width_px;
        picture.height_px = size.height_px;
        picture.surface = SDL_CreateRGBSurfaceWithFormatFrom(
            pixels, size.width_px, size.height_px, 32, size.width_px * kBytesPerPx, kPictureFormat);
        if (picture.surface == nullptr) {
            fail("cannot describe the picture Image" + std::to_string(i + 1), SDL_GetError());
        }
        // Pictures are opaque: a plain copy, never a blend.
        SDL_SetSurfaceBlendMode(picture.surface, SDL_BLENDMODE_NONE);
        const DecodeJob job{embedded_frame(i), pixels, size.width_px * kBytesPerPx, size};
        // Picture 0 at once; the others only once it is on screen (show or load_picture), so
        // that until then the decoding takes no processor time from the start-up and the display
        // server.
        if (i == 0) {
            decoding_->add(job);
        } else {
            later_jobs_.push_back(job);
        }
        pixels += picture_bytes(size);
    }
}

Carousel::~Carousel() { release(); }

void Carousel::show() {
    SDL_ShowWindow(window_);  // on X11 this waits until the window is mapped
    platform::after_window_mapped(window_);
    if (SDL_GetWindowSurface(window_) == nullptr) {
        platform::check_display_connection(window_);
        fail("cannot draw into the window", SDL_GetError());
    }
    if (SDL_DisplayMode mode{};
        SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0) {
        pacer_.set_refresh_interval(
            std::chrono::duration_cast<PresentPacer::Clock::duration>(std::chrono::seconds(1)) /
            mode.refresh_rate);
    }
    // Picture 0 alone: the others decode while the start sequence takes them one by one.
    if (const std::string why = decoding_->wait_for(0); !why.empty())
        fail("cannot decode the embedded picture", "Image1: " + why);
    // Picture 0 goes up before the focus is taken, which may wait for a window manager's frame;
    // the start sequence then shows it again at no cost. Where the window is not viewable yet,
    // its first expose draws it.
    if (platform::put_first_picture(window_, images_[0].surface)) {
        platform::after_window_shown(window_);
        // On screen: the others decode now, while the window's surface is drawn into for the
        // first time, with the same picture (nothing changes on screen). That first use pays
        // for fresh memory, here and not at picture 1.
        queue_later_pictures();
        show_picture(0);
    } else {
        show_picture(0);
        platform::after_window_shown(window_);
    }
}

void Carousel::load_picture(int i) {
    if (decoding_ != nullptr) {
        // The start sequence asks for picture 1 only after picture 0 is on screen.
        if (i > 0) queue_later_pictures();
        if (const std::string why = decoding_->wait_for(static_cast<std::size_t>(i));
            !why.empty()) {
            fail("cannot decode the embedded picture",
                 "Image" + std::to_string(i + 1) + ": " + why);
        }
        if (i == kFrameCount - 1) {
            // Every picture is taken: end the threads (any failure left was reported above).
            if (const std::string why = decoding_->wait(); !why.empty())
                fail("cannot decode the embedded picture", why);
            decoding_.reset();
        }
    }
}

void Carousel::queue_later_pictures() {
    for (const DecodeJob& job : later_jobs_) decoding_->add(job);
    later_jobs_.clear();
}

void Carousel::show_picture(int i) {
    const DecodedPicture* picture = &images_.at(static_cast<std::size_t>(i));
    shown_ = picture;
    const PresentPacer::Clock::time_point now = PresentPacer::Clock::now();
    // What the loop does next: the pause counts, then pumps.
    const auto next_chance = now + std::chrono::duration_cast<PresentPacer::Clock::duration>(
                                       std::chrono::nanoseconds(next_pump_ns_));
    if (pacer_.shown(picture, now, next_chance)) present();
}

void Carousel::present() {
    const PresentPacer::Clock::time_point start = PresentPacer::Clock::now();
    repaint();
    platform::after_present(window_);
    pacer_.presented(shown_, start);
}

void Carousel::repaint() {
    if (shown_ == nullptr) return;
    // Asked again each time: SDL makes a new surface if the old one was lost.
    SDL_Surface* area = SDL_GetWindowSurface(window_);
    if (area == nullptr) {
        platform::check_display_connection(window_);
        fail("cannot draw into the window", SDL_GetError());
    }
    // A smaller picture must not leave the last one visible around it.
    if (shown_->width_px < area->w || shown_->height_px < area->h) {
        SDL_FillRect(area, nullptr, SDL_MapRGB(area->format, 0, 0, 0));
    }
    SDL_Rect destination{0, 0, shown_->width_px, shown_->height_px};
    if (SDL_BlitSurface(shown_->surface, nullptr, area, &destination) != 0) {
        fail("cannot show a picture", SDL_GetError());
    }
    if (SDL_UpdateWindowSurface(window_) != 0) {
        platform::check_display_connection(window_);
        fail("cannot show a picture", SDL_GetError());
    }
}

void Carousel::pump_events(PlaybackInput& input) {
    platform::before_pump();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) dispatch_event(event, input);
    // A picture held back by show_picture goes out here once its refresh interval is over.
    const PresentPacer::Clock::time_point now = PresentPacer::Clock::now();
    if (pacer_.due(now, now)) present();
}

void Carousel::end_program() {
    release();
    std::exit(0);
}

void Carousel::dispatch_event(const SDL_Event& event, PlaybackInput& input) {
    switch (event.type) {
        case SDL_TEXTINPUT:
            // One key press per UTF-16 code unit, as a 16-bit character code.
            for (const char16_t unit : utf8_to_utf16(event.text.text)) input.key(unit);
            break;
        case SDL_KEYDOWN:
            // Escape types no text, so it is the one key taken from key events; taking others
            // here would count them twice.
            if (event.key.keysym.sym == SDLK_ESCAPE) input.key(kEscapeCode);
            break;
        case SDL_MOUSEMOTION: {
            // While a button is held SDL captures the pointer, so positions outside the window
            // arrive too, as coordinates outside 0 .. 1023 x 0 .. 767.
            const int scale = platform::pointer_scale();
            const AreaPoint point =
                pointer_to_area_units(event.motion.x * scale, event.motion.y * scale);
            input.move_to(point.x, point.y);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            // SDL counts the clicks; the click of the first press went out at its release.
            if (event.button.clicks == 2) input.double_click();
            break;
        case SDL_MOUSEBUTTONUP:
            input.click();
            break;
        case SDL_QUIT:  // also what SIGTERM and SIGINT become, and a lost Wayland compositor
            platform::check_display_connection(window_);
            end_program();
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) end_program();
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) present();
            break;
        default:
            break;
    }
}

void Carousel::release() {
    decoding_.reset();  // the threads write into the picture memory: stop them first
    for (DecodedPicture& picture : images_) {
        if (picture.surface != nullptr) SDL_FreeSurface(picture.surface);
        picture.surface = nullptr;
    }
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
    memory_.reset();
}

}  // namespace carousel
