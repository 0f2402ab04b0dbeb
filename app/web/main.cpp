// Program start in the browser (in its element's worker): the window, which has the browser
// decode the pictures and waits out each pause instead of counting it, and the playback run
// for good.
#include "playback.h"
#include "web_window.h"

int main() {
    carousel::WebWindow window;
    carousel::Playback(window, carousel::no_count).run(window.start_mode());
}
