// What each windowing system needs of its own, in two steps. Exactly one platform file is
// linked, chosen by the build for the target system:
//   platform/linux.cpp    X11 (platform/x11.cpp) and Wayland (platform/wayland.cpp) desktops
//   platform/windows.cpp  Windows
// First, before SDL starts, one function settles the process and the video drivers SDL may pick.
// Then, once SDL reports the driver it chose, one DisplaySystem object does what that system
// needs for the window; the window calls it and holds no platform conditionals itself. The web
// window (app/web/) has no SDL and uses none of this.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <string_view>

namespace carousel::platform {

// Before SDL starts, while the program has one thread: settles what is process-wide and read
// by the libraries (environment variables), where failures are shown, and which video drivers
// SDL may pick among, with their hints. Ends the program with one line if the display
// announced cannot serve the program.
void prepare_for_sdl();

// Why SDL_Init found no display, in words that point at the cause.
std::string why_no_display();

// What the windowing system SDL chose does for the window. Each operation does nothing (or, for
// the answers, what SDL does alone) where that system needs nothing of its own.
class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;

    // Gives the window, made but not yet mapped, what it must carry before it is mapped.
    virtual void prepare_window(SDL_Window* window) { static_cast<void>(window); }
    // Once the window is mapped, before anything is drawn into it: makes the window's pixels the
    // screen's own on a scaled output. Returns the screen pixels per unit of the pointer
    // positions SDL reports for the window.
    virtual int match_output_scale(SDL_Window* window) {
        static_cast<void>(window);
        return 1;
    }
    // Puts `picture` on the freshly shown window, at its top-left corner, by a path quicker than
    // the window's surface, whose first use pays for fresh memory on both sides of the display
    // connection. True once the display has drawn it; false, with nothing sent, where there is
    // no such path or the picture or the display does not suit it (the surface shows it then).
    virtual bool put_first_picture(SDL_Window* window, const SDL_Surface* picture) {
        static_cast<void>(window);
        static_cast<void>(picture);
        return false;
    }
    // Once the window is shown: brings it to the front with the keyboard focus, so that keys
    // work without a click.
    virtual void take_focus(SDL_Window* window) { static_cast<void>(window); }
    // Right after each present: has the picture presented reach the screen now, where the copy
    // to the screen would otherwise wait for something else.
    virtual void finish_present(SDL_Window* window) { static_cast<void>(window); }
    // At the start of every event pump: takes in every window event waiting where SDL's pump may
    // return with some still waiting, so that the pump handles all of them, in order.
    virtual void take_waiting_events() {}
    // Ends the program with one line when the connection to the display is lost (after a call
    // of SDL's failed, or a quit request, which a lost Wayland compositor turns into).
    virtual void check_connection(SDL_Window* window) { static_cast<void>(window); }
};

// The display system for `driver`, the video driver SDL reports it chose; made once, right
// after SDL_Init.
std::unique_ptr<DisplaySystem> display_system_for(std::string_view driver);

}  // namespace carousel::platform
