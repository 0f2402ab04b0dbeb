// The opening run and the keyboard commands, watched on the screen.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "harness.h"

namespace carousel_e2e {
namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `from` followed by the distinct pictures of `log`.
std::vector<int> sequence_from(int from, const std::vector<Sample>& log) {
    std::vector<Sample> all{{Clock::time_point{}, from}};
    all.insert(all.end(), log.begin(), log.end());
    return distinct_frames(all);
}

// Whether every step is one of `allowed`.
bool steps_within(const std::vector<int>& steps, std::initializer_list<int> allowed) {
    return std::all_of(steps.begin(), steps.end(), [&](int s) {
        return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
    });
}

// A run seen through the screen: one picture a pass, a sample now and then missed on a busy
// machine (so a step of two is allowed, never a step the other way).
TEST(PlaybackTest, StartsAtPictureZeroThenRunsForwardAboutTenPicturesASecond) {
    // Picture 0 is shown only while the other pictures load, a moment before the first pass
    // shows picture 1: the start is watched in slices so as not to miss it.
    Carousel app(Carousel::Start::kSingleStepped);
    EXPECT_EQ(app.first_frame(), 0);

    const std::vector<Sample> run = app.sample_for(2s);
    std::vector<Sample> samples = app.opening_samples();
    samples.insert(samples.end(), run.begin(), run.end());
    const std::vector<int> seen = distinct_frames(samples);
    const std::vector<int> steps = steps_between(seen);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], 1) << "the first pass shows picture 1; seen " << describe(seen);
    EXPECT_TRUE(steps_within(steps, {1, 2})) << "pictures seen: " << describe(seen);

    int advanced = 0;
    for (int s : steps_between(distinct_frames(run))) advanced += s;
    const double rate = advanced / seconds(run.back().at - run.front().at);
    EXPECT_GE(rate, 3.0) << "pictures seen: " << describe(seen);
    EXPECT_LE(rate, 20.0) << "pictures seen: " << describe(seen);
}

// Before any run command the opening run is not "run by command", so "/" steps back one and
// stops; from rest every stop key steps one picture and the pictures stay there.
TEST(KeyboardTest, StopKeysStepOnePictureWhenNothingRunsByCommand) {
    Carousel app;
    std::vector<Sample> log;
    int frame = app.stop(&log);
    const std::vector<int> seen = distinct_frames(log);
    ASSERT_GE(seen.size(), 2u) << "the opening run did not move before '/'";
    const std::vector<int> steps = steps_between(seen);
    EXPECT_EQ(steps.back(), -1) << "'/' during the opening run should step back one; seen "
                                << describe(seen);
    EXPECT_TRUE(steps_within(std::vector<int>(steps.begin(), steps.end() - 1), {1, 2}))
        << "seen " << describe(seen);

    const struct {
        char key;
        int step;
    } cases[] = {{'*', +1}, {' ', +1}, {'.', +1}, {'/', -1}, {'/', -1}, {'.', +1}};
    for (const auto& c : cases) {
        const int next = app.after_key(c.key, frame);
        EXPECT_EQ(next, wrap(frame + c.step)) << "key '" << c.key << "' from picture " << frame;
        frame = next;
    }
}

// "-" runs backward (two back on its first pass, then one a pass). A stop key during that run
// only stops: "*" must not step forward, and afterwards the run flags are clear, so "/" from
// rest steps back one.
TEST(KeyboardTest, MinusRunsBackwardAndAStopDuringTheRunDoesNotStep) {
    Carousel app;
    const int rest = app.stop();

    std::vector<Sample> log;
    app.x().type('-');
    log = app.sample_for(2s);
    app.x().type('*');
    const int stopped = app.settle(600ms, 8s, &log);
    std::vector<int> seen = sequence_from(rest, log);
    std::vector<int> steps = steps_between(seen);
    ASSERT_GE(steps.size(), 3u) << "the backward run hardly moved: " << describe(seen);
    EXPECT_EQ(steps.front(), -2) << "first pass after '-' from rest; seen " << describe(seen);
    EXPECT_TRUE(steps_within(std::vector<int>(steps.begin() + 1, steps.end()), {-1, -2}))
        << "the run, and its stop by '*', may only go backward; seen " << describe(seen);
    EXPECT_EQ(app.after_key('/', stopped), wrap(stopped - 1));

    // Again, stopped by "/" this time; then "." from rest steps forward one.
    const int rest2 = app.picture();
    log.clear();
    app.x().type('-');
    log = app.sample_for(800ms);
    app.x().type('/');
    const int stopped2 = app.settle(600ms, 8s, &log);
    seen = sequence_from(rest2, log);
    steps = steps_between(seen);
    ASSERT_GE(steps.size(), 2u) << describe(seen);
    EXPECT_EQ(steps.front(), -2) << "seen " << describe(seen);
    EXPECT_TRUE(steps_within(steps, {-1, -2})) << "seen " << describe(seen);
    EXPECT_EQ(app.after_key('.', stopped2), wrap(stopped2 + 1));
}

// "+" and "," run forward (two on the first pass, then one a pass); "/" during that run stops
// without stepping back.
class ForwardRunKeyTest : public testing::TestWithParam<char> {};

TEST_P(ForwardRunKeyTest, RunsForwardAndSlashStopsItWhereItIs) {
    Carousel app;
    const int rest = app.stop();

    app.x().type(GetParam());
    std::vector<Sample> log = app.sample_for(2s);
    app.x().type('/');
    const int stopped = app.settle(600ms, 8s, &log);
    const std::vector<int> seen = sequence_from(rest, log);
    const std::vector<int> steps = steps_between(seen);
    ASSERT_GE(steps.size(), 3u) << "the forward run hardly moved: " << describe(seen);
    EXPECT_EQ(steps.front(), 2) << "first pass after the key from rest; seen " << describe(seen);
    EXPECT_TRUE(steps_within(std::vector<int>(steps.begin() + 1, steps.end()), {1, 2}))
        << "the run, and its stop by '/', may only go forward; seen " << describe(seen);
    EXPECT_EQ(app.after_key('.', stopped), wrap(stopped + 1));
}

INSTANTIATE_TEST_SUITE_P(Keys, ForwardRunKeyTest, testing::Values('+', ','),
                         [](const testing::TestParamInfo<char>& param_info) {
                             return std::string(param_info.param == '+' ? "Plus" : "Comma");
                         });

// Keys outside the command table, among them the unshifted keys of "+" and "*" and the shifted
// keys of "/", "," and ".", leave the stopped pictures alone; a command still works after them.
TEST(KeyboardTest, KeysOutsideTheTableChangeNothing) {
    Carousel app;
    const int rest = app.stop();
    const struct {
        unsigned long keysym;
        const char* name;
    } keys[] = {
        {XK_a, "a"},        {XK_Z, "Z"},
        {XK_q, "q"},        {XK_0, "0"},
        {XK_5, "5"},        {XK_8, "8"},
        {XK_equal, "="},    {XK_underscore, "_"},
        {XK_question, "?"}, {XK_less, "<"},
        {XK_greater, ">"},  {XK_Return, "Enter"},
        {XK_Tab, "Tab"},    {XK_BackSpace, "Backspace"},
    };
    for (const auto& key : keys) {
        app.x().press_key(key.keysym);
        const std::vector<int> seen = distinct_frames(app.sample_for(400ms));
        EXPECT_EQ(seen, std::vector<int>{rest}) << "after key " << key.name;
    }
    ASSERT_TRUE(app.process().running());
    EXPECT_EQ(app.after_key('.', rest), wrap(rest + 1)) << "'.' after the other keys";
}

}  // namespace
}  // namespace carousel_e2e
