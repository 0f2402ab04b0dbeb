// The two windowing systems of the Linux desktops, each in its own file: x11.cpp and
// wayland.cpp. linux.cpp prepares SDL for both and makes the display system of the one SDL
// chose.
#pragma once

#include <memory>

#include "platform.h"

namespace carousel::platform::x11 {

// The X11 display system. Making it replaces Xlib's error handlers, which print several lines
// and exit: a broken connection and any refused request end the program with one line, except
// the optional requests (focus, raise, hints), whose refusal is forgiven.
std::unique_ptr<DisplaySystem> display_system();

}  // namespace carousel::platform::x11

namespace carousel::platform::wayland {

// Whether SDL will (or may) pick its Wayland driver: a compositor is announced.
bool compositor_announced();
// Whether SDL will pick its Wayland driver rather than X11: a compositor is announced and the
// Wayland driver is asked for by name, or no X display is named at all.
bool driver_ahead();
// Hints for SDL's Wayland driver; ends the program with one line if the compositor SDL will
// pick cannot serve the program. Before SDL_Init, where a compositor is announced.
void prepare_driver();
// The Wayland display system. Making it sets up the presentation path the Wayland driver offers.
std::unique_ptr<DisplaySystem> display_system();

}  // namespace carousel::platform::wayland
