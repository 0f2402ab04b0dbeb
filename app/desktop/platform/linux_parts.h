// The two windowing systems of the Linux desktops, each in its own file: x11.cpp and
// wayland.cpp. linux.cpp calls them once SDL has chosen its video driver.
#pragma once

#include <SDL.h>

namespace carousel::platform::x11 {

// Replaces Xlib's handlers, which print several lines and exit: a broken connection and any
// refused request end the program with one line, except the optional requests (focus, raise,
// hints), whose refusal is forgiven.
void install_error_handlers();
// Puts the no-decoration hint (_MOTIF_WM_HINTS) on the window, before it is mapped. SDL sets it
// only where the atom exists already, that is where a window manager ran before the program: a
// manager started later would frame the window and move its client area off (0, 0).
void forbid_decoration(SDL_Window* window);
// Raises the window and takes the keyboard focus, once the window can take it (viewable).
void take_focus(SDL_Window* window);
// Sends `picture` to the window in a plain image request and waits until the X server has drawn
// it. False, with nothing sent, when the window's visual does not take the picture's pixels as
// they are or the picture does not cover the window.
bool put_picture(SDL_Window* window, const SDL_Surface* picture);

}  // namespace carousel::platform::x11

namespace carousel::platform::wayland {

// Whether SDL will (or may) pick its Wayland driver: a compositor is announced.
bool compositor_announced();
// Whether SDL will pick its Wayland driver rather than X11: a compositor is announced and the
// Wayland driver is asked for by name, or no X display is named at all.
bool driver_ahead();
// Hints for SDL's Wayland driver; ends the program with one line if the compositor cannot
// serve the program. Before SDL_Init.
void before_video_init();
// The presentation path the Wayland driver offers, once it is the driver in use.
void after_video_init();
// On outputs scaled by an integer factor (2 on a high-density screen) has the compositor take
// the window's buffer at that scale: its 1024 × 768 pixels are the screen's own, pixel for
// pixel, instead of each being doubled. Once the window is mapped, before it is drawn into.
void match_output_scale(SDL_Window* window);
// Screen pixels per unit of the pointer positions (surface coordinates) SDL reports: the scale
// match_output_scale chose, or 1.
int pointer_scale();
// Ends the program with one line when the connection to the compositor has failed.
void check_connection(SDL_Window* window);

}  // namespace carousel::platform::wayland
