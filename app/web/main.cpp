// Program start in the browser (in the page's worker): the window, which has the browser
// decode the pictures, handed to the playback engine for good.
#include "playback_loop.h"
#include "web_window.h"

int main() {
    carousel::WebWindow window;
    carousel::run_playback(window.state, window.pics, window);
}
