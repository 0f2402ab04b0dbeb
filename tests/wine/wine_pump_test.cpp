// The Windows program's event pump under Wine: input that waits for one pump is all handled in
// that pump, in order, so keys typed together while the pictures rest act as one (the later
// key's command wins). Many tries in one start of the program, at the start pace.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace carousel_e2e {
namespace {

// How long the screen must stay the same to count as at rest before the tries begin: Wine
// copies the window to the X server later than a native client, and more so on a busy machine.
constexpr Clock::duration kQuiet = 1500ms;
// After a try the picture must stay this long: at the start pace the pause is about 100 ms, so
// a command left for a later pump would show within it.
constexpr Clock::duration kTryQuiet = 400ms;

// Tries of "-" then "*", at the start pace.
constexpr int kPairTries = 160;
// Tries of a longer burst of keys and pointer moves, after the pairs (a pointer move over the
// window sets a fast pace).
constexpr int kBurstTries = 60;

using Burst = std::vector<XClient::Input>;

std::string describe(const Burst& burst) {
    std::ostringstream out;
    for (const XClient::Input& input : burst) {
        if (input.key != 0) {
            out << '\'' << input.key << "' ";
        } else {
            out << "move(" << input.x << "," << input.y << ") ";
        }
    }
    return out.str();
}

// Keys whose command only stops the pictures, with the step each makes from rest.
struct StopKey {
    char key;
    int step;
};
constexpr StopKey kStopKeys[] = {{'*', 1}, {'.', 1}, {' ', 1}, {'/', -1}};
constexpr char kRunKeys[] = {'-', '+', ','};
constexpr char kAllKeys[] = {'-', '+', ',', '*', '.', ' ', '/'};

// A burst that begins with a run key, mixes keys and pointer moves over the window, and whose
// last key stops the pictures: handled in one pump, the last key's step from rest is all that
// shows. Split over pumps, the run or an earlier step shows too, and the pictures end elsewhere.
Burst make_burst(std::mt19937& random, int* step) {
    std::uniform_int_distribution<int> length(4, 9), x(0, 1023), y(0, 767), coin(0, 1);
    std::uniform_int_distribution<std::size_t> run_key(0, std::size(kRunKeys) - 1),
        any_key(0, std::size(kAllKeys) - 1), stop_key(0, std::size(kStopKeys) - 1);
    Burst burst{{kRunKeys[run_key(random)]}};
    burst.push_back({0, x(random), y(random)});
    for (int i = length(random); i > 0; --i) {
        if (coin(random) != 0) {
            burst.push_back({kAllKeys[any_key(random)]});
        } else {
            burst.push_back({0, x(random), y(random)});
        }
    }
    const StopKey last = kStopKeys[stop_key(random)];
    burst.push_back({last.key});
    if (coin(random) != 0) burst.push_back({0, x(random), y(random)});
    *step = last.step;
    return burst;
}

TEST(WinePumpTest, InputWaitingForOnePumpIsAllHandledInIt) {
    // The focus is given while the pictures load, so the pointer move Wine reports with it is
    // undone by the start: the pace stays the start pace (a pause of about 100 ms).
    Carousel app(Carousel::Start::kSingleSteppedFocused);
    app.x().type('/');
    int rest = app.settle(kQuiet, 15s);

    std::mt19937 random(1);  // the same tries every run
    std::uniform_int_distribution<int> phase_ms(0, 150);
    int tries = 0;
    std::vector<std::string> failures;
    int pairs_failed = 0;  // of the failures, those of "-" then "*"
    // Sends `burst` at a random point of the pause, all of it waiting for the same pump, and
    // checks that the pictures end `step` from where they rested, without passing elsewhere.
    // False if the program has ended.
    const auto attempt = [&](const Burst& burst, int step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(random)));
        // Held while the burst goes out, the program meets all of it at its next look at the
        // queue: the X server has delivered every event by the time it goes on.
        if (!app.process().pause()) return false;
        app.x().send_together(burst);
        app.process().resume();
        ++tries;
        const int expected = wrap(rest + step);
        const int first = app.wait_for_change(rest, 3s);
        const int now = app.settle(kTryQuiet, 10s);
        if (first != expected || now != expected) {
            std::ostringstream what;
            what << "try " << tries << ": " << describe(burst) << "from picture " << rest
                 << " went to " << first << (now != first ? " and then " + std::to_string(now) : "")
                 << ", not to " << expected;
            failures.push_back(what.str());
        }
        rest = now;
        return true;
    };

    // "-" alone runs backward (two pictures on its first pass); "*" after it in the same pump
    // replaces that command, and from rest steps forward one.
    bool running = true;
    for (int i = 0; i < kPairTries && running; ++i) running = attempt({{'-'}, {'*'}}, 1);
    pairs_failed = static_cast<int>(failures.size());
    for (int i = 0; i < kBurstTries && running; ++i) {
        int step = 0;
        const Burst burst = make_burst(random, &step);
        running = attempt(burst, step);
    }
    ASSERT_TRUE(running) << "the program ended after " << tries
                         << " tries: " << describe_wait_status(*app.process().wait_for_exit(0ms))
                         << "; its stderr:\n"
                         << app.process().stderr_text();

    std::string listed;
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i) listed += failures[i] + "\n";
    EXPECT_EQ(failures.size(), 0u)
        << failures.size() << " of " << tries << " tries acted in more than one pump ("
        << pairs_failed << " of " << kPairTries << " of \"-\" then \"*\", "
        << failures.size() - static_cast<std::size_t>(pairs_failed) << " of " << kBurstTries
        << " bursts):\n"
        << listed;
}

}  // namespace
}  // namespace carousel_e2e
