// Program start: build the window, show it, and hand it to the playback engine for good.
// No command line, no files: the pictures are part of the program.
#include "carousel_window.h"
#include "playback_loop.h"

int main() {
    carousel::Carousel window;
    window.show();
    carousel::run_playback(window.state, window.pics, window);
}
