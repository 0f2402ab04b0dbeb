// The ways out: Escape, a double-click and a close request end the program with status 0; with
// no display it says why on stderr and ends with status 1.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>

#include "harness.h"

namespace carousel_e2e {
namespace {

// The name becomes the last part of the gtest test name, so it has to be unique in the suite and
// made of letters, digits and underscores.
struct ExitCase {
    const char* name;
    std::function<void(Carousel&)> act;
};

// For gtest's messages: the case's name, not its bytes.
[[maybe_unused]] void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitTest, EndsWithStatusZero) {
    Carousel app;
    GetParam().act(app);
    const std::optional<int> status = app.process().wait_for_exit(10s);
    // A timeout leaves the status empty, so the test has to end here, before *status is read
    // below.
    ASSERT_TRUE(status) << "the program still runs 10 s later";
    EXPECT_TRUE(exited_with(status, 0))
        << "the program " << describe_wait_status(*status) << "; its stderr:\n"
        << app.process().stderr_text();
}

// Clicks at (400, 300), moves 30 pixels down and returns once the picture has come to rest, so the
// action that follows starts from a still picture.
void enter_scrub_mode(Carousel& app) {
    app.x().move_pointer(400, 300);
    app.x().click();
    app.x().move_pointer(400, 330);
    app.settle();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExitTest,
    testing::Values(
        ExitCase{"EscapeWhileRunning", [](Carousel& app) { app.x().press_key(XK_Escape); }},
        ExitCase{"EscapeWhileStopped",
                 [](Carousel& app) {
                     // stop() types '/' and waits until the picture stands still, so Escape
                     // arrives with nothing moving.
                     app.stop();
                     app.x().press_key(XK_Escape);
                 }},
        ExitCase{"EscapeInScrubMode",
                 [](Carousel& app) {
                     enter_scrub_mode(app);
                     app.x().press_key(XK_Escape);
                 }},
        ExitCase{"DoubleClick",
                 [](Carousel& app) {
                     app.x().move_pointer(500, 400);
                     std::this_thread::sleep_for(200ms);
                     app.x().click();
                     std::this_thread::sleep_for(80ms);
                     app.x().click();
                 }},
        ExitCase{"DoubleClickInScrubMode",
                 [](Carousel& app) {
                     enter_scrub_mode(app);
                     // The click in enter_scrub_mode() is not half of this pair: a pointer move
                     // and the quiet time of settle() lie between them.
                     app.x().click();
                     std::this_thread::sleep_for(80ms);
                     app.x().click();
                 }},
        ExitCase{"CloseRequest", [](Carousel& app) { app.x().request_close(app.window()); }}),
    [](const testing::TestParamInfo<ExitCase>& param_info) {
        return std::string(param_info.param.name);
    });

// A display number no X server listens on.
std::string unused_display() {
    // Takes the first number from 4000 up with neither a socket nor a lock file. If X4000 exists
    // and nothing is there for 4001, the result is ":4001".
    for (int n = 4000;; ++n) {
        struct stat st;
        std::string socket = "/tmp/.X11-unix/X", lock = "/tmp/.X";
        socket += std::to_string(n);
        lock += std::to_string(n);
        lock += "-lock";
        if (stat(socket.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0) {
            return std::string(1, ':').append(std::to_string(n));
        }
    }
}

class NoDisplayTest : public testing::TestWithParam<const char*> {};

TEST_P(NoDisplayTest, SaysSoOnOneStderrLineAndEndsWithStatusOne) {
    // Copied into a string so that the comparisons below compare text, not pointers.
    const std::string which = GetParam();
    std::string env = "DISPLAY";  // removed
    if (which == "NoServer") env = "DISPLAY=" + unused_display();
    if (which == "Malformed") env = "DISPLAY=no display here";
    // An entry without '=' removes that variable, so neither a Wayland display nor a driver set in
    // the tester's environment can take the place of the X display under test.
    ChildProcess program({program_path()}, {env, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    const std::optional<int> status = program.wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s later";
    EXPECT_TRUE(exited_with(status, 1)) << "the program " << describe_wait_status(*status);
    const std::string text = program.stderr_text();
    // rfind with position 0 tries the start of the text alone: it gives 0 on a match there and
    // npos otherwise.
    EXPECT_EQ(text.rfind("carousel:", 0), 0u) << "stderr: " << text;
    // The first newline must be the last character: in "carousel: x\n" it is at 11 and the size is
    // 12. Empty text needs its own test, since size() - 1 would wrap round to npos, which is also
    // what find gives.
    EXPECT_TRUE(!text.empty() && text.find('\n') == text.size() - 1)
        << "stderr should be one line: " << text;
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest, testing::Values("Unset", "NoServer", "Malformed"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                             return std::string(param_info.param);
                         });

}  // namespace
}  // namespace carousel_e2e
