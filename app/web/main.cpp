// Program start in the browser (in the page's worker): the window, which has the browser
// decode the pictures, and the playback run for good.
#include "playback.h"
#include "web_window.h"

int main() {
    carousel::WebWindow window;
    carousel::Playback(window).run();
}
