// What each platform supplies of its own to the window. Exactly one implementation is linked,
// chosen by the build for the target system:
//   platform/linux.cpp    X11 and Wayland desktops
//   platform/windows.cpp  Windows
// The window code calls these at fixed points and holds no platform conditionals itself.
// The web window (app/web/) has no SDL and uses none of these.
#pragma once

#include <SDL.h>

#include <string>

namespace carousel::platform {

// Settles what is process-wide and read by the libraries (environment variables), first thing,
// while the program has one thread: once a second thread runs, nothing may change it.
void settle_process();
// Sets the SDL hints and handlers this platform needs, before SDL_Init (the video drivers SDL
// may pick among, and how).
void before_video_init();
// Called once SDL_Init has succeeded, with the video driver SDL chose.
void after_video_init(const char* driver);
// Why SDL_Init found no display, in words that point at the cause.
std::string display_failure();
// Called once the window is made, before it is shown: what it must carry before it is mapped.
void before_window_shown(SDL_Window* window);
// Called right after the window is mapped, before anything is drawn into it.
void after_window_mapped(SDL_Window* window);
// Called once the window is shown: the keyboard focus and anything else that needs it mapped.
void after_window_shown(SDL_Window* window);
// Screen pixels per unit of the pointer positions SDL reports for the window: 1, unless the
// platform made the window's pixels the screen's own on a scaled screen.
int pointer_scale();
// Ends the program with one line when the connection to the display is lost. SDL turns a
// Wayland compositor's going away into a quit request: this tells the two apart.
void check_display_connection(SDL_Window* window);
// Puts `picture` on the freshly shown window, at its top-left corner, by a path quicker than the
// window's surface, whose first use pays for fresh memory on both sides of the display
// connection. True once the display has drawn it; false, with nothing sent, where the platform
// has no such path or the picture or the display does not suit it (the surface shows it then).
bool put_first_picture(SDL_Window* window, const SDL_Surface* picture);
// Called right after each present: a platform whose copy of the window to the screen waits for
// something else (under Wine, the next look at the message queue) has it made here.
void after_present(SDL_Window* window);
// Called at the start of every event pump, before SDL's: a platform whose SDL pump may return
// with window events still waiting takes every one of them in here, so that the pump handles
// all of them, in order, before it returns.
void before_pump();
// Threads that decode the pictures at start; 0 decodes them on the calling thread.
unsigned decode_thread_count();
// Shows a failure's line (already printed on stderr) where stderr reaches nobody.
void report_failure(const std::string& line);

}  // namespace carousel::platform
