// Program start: build the window (which shows picture 0) and run the playback for good.
// No command line, no files: the pictures are part of the program.
#include "carousel_window.h"
#include "playback.h"

int main() {
    carousel::Carousel window;
    carousel::Playback(window).run();
}
