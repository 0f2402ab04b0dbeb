// A long run of the real program under random input: every key of the keyboard but Escape, with
// and without Shift; pointer moves over the window and beyond it; clicks and drags, never two
// close enough to make a double-click. Afterwards the program must still answer (a stop key
// freezes the picture, a step key moves it by one, Escape ends it with status 0) and its resident
// memory must not have grown by more than 1 MiB from the first ten seconds to the last ten.
// Every key is pressed once before the measured run, so one-time set-up in the libraries under
// the program (which the first press of some keys causes) is not taken for growth.
// CAROUSEL_SOAK_SECONDS sets the length of the random input (default 60).
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace carousel_e2e {
namespace {

int soak_seconds() {
    const char* text = std::getenv("CAROUSEL_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return seconds >= 25 ? seconds : 25;  // room for two ten-second windows of memory readings
}

// Resident memory of `pid` in KiB, from /proc; 0 if it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

double mean(const std::vector<long>& values) {
    return values.empty() ? 0
                          : static_cast<double>(std::accumulate(values.begin(), values.end(), 0L)) /
                                static_cast<double>(values.size());
}

// Raw keyboard and pointer input through XTest, by key code.
class RandomInput {
public:
    RandomInput(const std::string& display, unsigned seed) : random_(seed) {
        x_ = XOpenDisplay(display.c_str());
        if (!x_) throw std::runtime_error("cannot open " + display);
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(x_, &min_code, &max_code);
        shift_ = XKeysymToKeycode(x_, XK_Shift_L);
        for (int code = min_code; code <= max_code; ++code) {
            bool escape = false;
            for (int level = 0; level < 4; ++level) {
                if (XkbKeycodeToKeysym(x_, static_cast<KeyCode>(code), 0, level) == XK_Escape) {
                    escape = true;
                }
            }
            if (!escape) keys_.push_back(static_cast<KeyCode>(code));
        }
        // Every key once, in random order, before keys are picked at random.
        pending_ = keys_;
        std::shuffle(pending_.begin(), pending_.end(), random_);
    }
    ~RandomInput() { XCloseDisplay(x_); }

    std::size_t key_count() const { return keys_.size(); }

    // Every key once, in random order, with pointer moves in between: the first use of some
    // keys makes the libraries under the program load tables once (keyboard compose rules and
    // the like), which is not growth the soak should measure.
    void press_every_key(int width, int height) {
        while (!pending_.empty()) {
            press_random_key();
            XTestFakeMotionEvent(x_, 0, coordinate(width), coordinate(height), CurrentTime);
            XFlush(x_);
            std::this_thread::sleep_for(2ms);
        }
        XSync(x_, False);
    }

    // One random action; `width` x `height` is the whole screen, larger than the window.
    void act(int width, int height) {
        const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
        if (roll < 55) {
            press_random_key();
        } else if (roll < 90) {
            XTestFakeMotionEvent(x_, 0, coordinate(width), coordinate(height), CurrentTime);
        } else if (Clock::now() - last_click_ > 700ms) {
            // A click where the pointer is, or a drag that ends off the window.
            XTestFakeButtonEvent(x_, 1, True, CurrentTime);
            if (roll < 95) {
                XTestFakeMotionEvent(x_, 0, coordinate(width), coordinate(height), CurrentTime);
            }
            XTestFakeButtonEvent(x_, 1, False, CurrentTime);
            last_click_ = Clock::now();
        }
        XFlush(x_);
    }

private:
    int coordinate(int extent) { return std::uniform_int_distribution<int>(0, extent - 1)(random_); }

    void press_random_key() {
        KeyCode code;
        if (!pending_.empty()) {
            code = pending_.back();
            pending_.pop_back();
        } else {
            code = keys_[std::uniform_int_distribution<std::size_t>(0, keys_.size() - 1)(random_)];
        }
        const bool shifted = std::uniform_int_distribution<int>(0, 2)(random_) == 0;
        if (shifted) XTestFakeKeyEvent(x_, shift_, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(x_, shift_, False, CurrentTime);
    }

    Display* x_ = nullptr;
    std::mt19937 random_;
    KeyCode shift_ = 0;
    std::vector<KeyCode> keys_;
    std::vector<KeyCode> pending_;
    Clock::time_point last_click_{};
};

TEST(Soak, StillAnswersAndHoldsItsMemoryAfterRandomInput) {
    const int seconds = soak_seconds();
    VirtualScreen screen;
    XClient x(screen.display());
    ChildProcess program({program_path()},
                         {"DISPLAY=" + screen.display(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    const auto shown_deadline = Clock::now() + 30s;
    while (!x.find_window(program.pid()) && Clock::now() < shown_deadline && program.running()) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(x.find_window(program.pid())) << "no window; stderr:\n" << program.stderr_text();

    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    RandomInput input(screen.display(), seed);
    input.press_every_key(screen.width(), screen.height());
    std::this_thread::sleep_for(1s);
    std::vector<long> rss_kib;  // one reading a second
    const auto start = Clock::now();
    auto next_reading = start;
    std::mt19937 pauses(seed + 1);
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        input.act(screen.width(), screen.height());
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 15)(pauses)));
        if (Clock::now() >= next_reading) {
            ASSERT_TRUE(program.running())
                << "the program ended during the soak (seed " << seed << "); stderr:\n"
                << program.stderr_text();
            rss_kib.push_back(resident_kib(program.pid()));
            next_reading += 1s;
        }
    }

    ASSERT_GE(rss_kib.size(), 20u);
    const std::vector<long> first(rss_kib.begin(), rss_kib.begin() + 10);
    const std::vector<long> last(rss_kib.end() - 10, rss_kib.end());
    const double growth_kib = mean(last) - mean(first);
    std::printf("soak: %d s, seed %u, %zu keys; resident memory first 10 s %.0f KiB, last 10 s "
                "%.0f KiB, growth %.0f KiB, peak %ld KiB\n",
                seconds, seed, input.key_count(), mean(first), mean(last), growth_kib,
                *std::max_element(rss_kib.begin(), rss_kib.end()));
    std::string readings;
    for (const long kib : rss_kib) readings += std::to_string(kib) + " ";
    EXPECT_LE(growth_kib, 1024.0) << "resident memory grew; KiB each second: " << readings;

    // Still answering: a stop key freezes the picture, a step key moves it forward by one.
    x.move_pointer(5, 5);  // a fast pace, and no pointer move to come in scrub mode
    std::this_thread::sleep_for(300ms);
    const ReferenceFrames& frames = ReferenceFrames::get();
    auto picture = [&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (const auto frame = frames.identify(x.capture())) return *frame;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the screen shows none of the pictures";
        return -1;
    };
    auto settle = [&] {
        int frame = picture();
        auto quiet_since = Clock::now();
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() - quiet_since < 800ms && Clock::now() < deadline) {
            const int now = picture();
            if (now != frame) {
                frame = now;
                quiet_since = Clock::now();
            }
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LT(Clock::now(), deadline) << "the picture did not come to rest";
        return frame;
    };
    x.type('/');
    const int stopped = settle();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(picture(), stopped) << "the stop key did not freeze the picture";
    x.type('.');
    EXPECT_EQ(settle(), wrap(stopped + 1)) << "the step key did not move the picture by one";

    x.press_key(XK_Escape);
    const std::optional<int> status = program.wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after Escape";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status);
}

}  // namespace
}  // namespace carousel_e2e
