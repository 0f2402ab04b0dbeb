// One pass of the loop from every kind of state: which picture it shows and the run it leaves,
// wrap-arounds included.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "playback_state.h"

namespace carousel {
namespace {

using enum RunState;

// Runs a single advance() from a table of starting states and compares the picture and run it
// leaves with the row's expectation. Each row becomes its own parameterized test, which builds a
// fresh PlaybackState, so rows do not depend on one another. A separate plain test calls advance()
// four times on the same state, to check that the run left by one pass drives the next.
struct PassCase {
    const char* name;
    int frame;      // the picture shown before the pass
    RunStatus run;  // the run before the pass
    int shown;      // the picture the pass shows
    RunStatus run_after;

    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in
    // failure messages, instead of dumping the struct's raw bytes.
    friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};

// The run flags, as the columns below write them: backward by command, forward by command.
constexpr RunStatus run(RunState state, bool backward, bool forward) {
    // The braces fill RunStatus by position, so the parameter order must match its field order;
    // two swapped bools would still compile.
    return {state, backward, forward};
}

// Pictures run from 0 to 23 and wrap both ways: two back from 1 gives 23, two forward from 22
// gives 0. A step command replaces the running state, so only the flags tell whether a command
// started the run: with either flag set, a step from 5 stays at 5 and clears both; with neither,
// it moves one picture.
const PassCase kPassCases[] = {
    // name                                frame  run before             shown  run after
    {"forward run", 5, run(kRunning, 0, 0), 6, run(kRunning, 0, 0)},
    {"forward run from 23 wraps", 23, run(kRunning, 0, 0), 0, run(kRunning, 0, 0)},
    {"forward run started by command", 5, run(kRunning, 0, 1), 6, run(kRunning, 0, 1)},
    {"backward run", 5, run(kRunning, 1, 0), 4, run(kRunning, 1, 0)},
    {"backward run from 0 wraps", 0, run(kRunning, 1, 0), 23, run(kRunning, 1, 0)},
    {"stopped", 7, run(kStopped, 0, 0), 7, run(kStopped, 0, 0)},
    {"stopped at 0", 0, run(kStopped, 0, 0), 0, run(kStopped, 0, 0)},
    {"run backward from forward run", 5, run(kRunBackward, 0, 0), 3, run(kRunning, 1, 0)},
    {"run backward from command forward run", 5, run(kRunBackward, 0, 1), 3, run(kRunning, 1, 0)},
    {"run backward while running backward", 5, run(kRunBackward, 1, 0), 3, run(kRunning, 1, 0)},
    {"run backward from 0", 0, run(kRunBackward, 0, 0), 22, run(kRunning, 1, 0)},
    {"run backward from 1", 1, run(kRunBackward, 0, 0), 23, run(kRunning, 1, 0)},
    {"run forward from forward run", 5, run(kRunForward, 0, 0), 7, run(kRunning, 0, 1)},
    {"run forward while running forward", 5, run(kRunForward, 0, 1), 7, run(kRunning, 0, 1)},
    {"run forward from backward run", 5, run(kRunForward, 1, 0), 7, run(kRunning, 0, 1)},
    {"run forward from 23", 23, run(kRunForward, 0, 0), 1, run(kRunning, 0, 1)},
    {"run forward from 22", 22, run(kRunForward, 0, 0), 0, run(kRunning, 0, 1)},
    {"step back during backward run only stops", 5, run(kStepBack, 1, 0), 5, run(kStopped, 0, 0)},
    {"step back during forward command run only stops", 5, run(kStepBack, 0, 1), 5,
     run(kStopped, 0, 0)},
    {"step back during command run at 0 only stops", 0, run(kStepBack, 0, 1), 0,
     run(kStopped, 0, 0)},
    {"step back with nothing run by command", 5, run(kStepBack, 0, 0), 4, run(kStopped, 0, 0)},
    {"step back from 0 wraps", 0, run(kStepBack, 0, 0), 23, run(kStopped, 0, 0)},
    {"step forward during backward run only stops", 5, run(kStepForward, 1, 0), 5,
     run(kStopped, 0, 0)},
    {"step forward during backward run at 0 only stops", 0, run(kStepForward, 1, 0), 0,
     run(kStopped, 0, 0)},
    {"step forward during forward command run only stops", 5, run(kStepForward, 0, 1), 5,
     run(kStopped, 0, 0)},
    {"step forward with nothing run by command", 5, run(kStepForward, 0, 0), 6,
     run(kStopped, 0, 0)},
    {"step forward from 23 wraps", 23, run(kStepForward, 0, 0), 0, run(kStopped, 0, 0)},
};

class PassRules : public testing::TestWithParam<PassCase> {};

TEST_P(PassRules, ShowsAndLeavesState) {
    const PassCase& c = GetParam();
    PlaybackState state;
    state.frame = c.frame;
    state.run = c.run;
    state.pace = 1234;  // fields a pass must not touch
    state.scrubbing = true;
    // Unlike the empty default, so a pass that reset or restored the saved run would show up
    // below.
    state.run_before_scrub.state = kRunBackward;
    state.scrub_height = 2.5f;

    state.advance();

    EXPECT_EQ(state.frame, c.shown);
    // The run is compared field by field, so a failure names the field that differs.
    EXPECT_EQ(state.run.state, c.run_after.state);
    EXPECT_EQ(state.run.backward_by_command, c.run_after.backward_by_command);
    EXPECT_EQ(state.run.forward_by_command, c.run_after.forward_by_command);
    EXPECT_EQ(state.pace, 1234);
    EXPECT_TRUE(state.scrubbing);
    // Comparing the whole struct also checks that both saved flags kept their defaults.
    EXPECT_EQ(state.run_before_scrub, (RunStatus{.state = kRunBackward}));
    EXPECT_EQ(state.scrub_height, 2.5f);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, PassRules, testing::ValuesIn(kPassCases),
                         [](const testing::TestParamInfo<PassCase>& row) {
                             std::string name = row.param.name;
                             for (char& ch : name) {
                                 // GoogleTest accepts only letters, digits and underscores here,
                                 // and names must be unique, so two rows may not differ in
                                 // punctuation alone. The cast matters because isalnum is
                                 // undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// After a run command's first pass moves two pictures, every further pass moves one.
TEST(PassRules, RunCommandMovesTwoThenOnePerPass) {
    // The first pass takes 10 to 8 and leaves a plain backward run, which then gives 7, 6 and 5.
    PlaybackState backward{.frame = 10, .run = {.state = kRunBackward}};
    std::vector<int> shown;
    for (int pass = 0; pass < 4; ++pass) {
        backward.advance();
        shown.push_back(backward.frame);
    }
    EXPECT_EQ(shown, (std::vector<int>{8, 7, 6, 5}));

    // The double move lands on 23, so the wrap to 0 falls in the first single-picture pass.
    PlaybackState forward{.frame = 21, .run = {.state = kRunForward}};
    shown.clear();
    for (int pass = 0; pass < 4; ++pass) {
        forward.advance();
        shown.push_back(forward.frame);
    }
    EXPECT_EQ(shown, (std::vector<int>{23, 0, 1, 2}));
}

}  // namespace
}  // namespace carousel
