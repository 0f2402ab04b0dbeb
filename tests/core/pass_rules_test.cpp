// One pass of the loop from every kind of state: which picture it shows and the run state it
// leaves, wrap-arounds included.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "playback_loop.h"

namespace carousel {
namespace {

struct PassCase {
    const char* name;
    int l, n, m, mm;          // state before the pass
    int shown;                // index the pass shows
    int n_after, m_after, mm_after;

    friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};

const PassCase kPassCases[] = {
    // name                            l   n  m mm  shown  n  m mm
    {"forward run", 5, 1, 0, 0, 6, 1, 0, 0},
    {"forward run from 23 wraps", 23, 1, 0, 0, 0, 1, 0, 0},
    {"forward run started by command", 5, 1, 0, 1, 6, 1, 0, 1},
    {"backward run", 5, 1, 1, 0, 4, 1, 1, 0},
    {"backward run from 0 wraps", 0, 1, 1, 0, 23, 1, 1, 0},
    {"stopped", 7, 0, 0, 0, 7, 0, 0, 0},
    {"stopped at 0", 0, 0, 0, 0, 0, 0, 0, 0},
    {"run backward from forward run", 5, -1, 0, 0, 3, 1, 1, 0},
    {"run backward from command forward run", 5, -1, 0, 1, 3, 1, 1, 0},
    {"run backward while running backward", 5, -1, 1, 0, 3, 1, 1, 0},
    {"run backward from 0", 0, -1, 0, 0, 22, 1, 1, 0},
    {"run backward from 1", 1, -1, 0, 0, 23, 1, 1, 0},
    {"run forward from forward run", 5, 3, 0, 0, 7, 1, 0, 1},
    {"run forward while running forward", 5, 3, 0, 1, 7, 1, 0, 1},
    {"run forward from backward run", 5, 3, 1, 0, 7, 1, 0, 1},
    {"run forward from 23", 23, 3, 0, 0, 1, 1, 0, 1},
    {"run forward from 22", 22, 3, 0, 0, 0, 1, 0, 1},
    {"step back during backward run only stops", 5, -2, 1, 0, 5, 0, 0, 0},
    {"step back during forward command run only stops", 5, -2, 0, 1, 5, 0, 0, 0},
    {"step back during command run at 0 only stops", 0, -2, 0, 1, 0, 0, 0, 0},
    {"step back with nothing run by command", 5, -2, 0, 0, 4, 0, 0, 0},
    {"step back from 0 wraps", 0, -2, 0, 0, 23, 0, 0, 0},
    {"step forward during backward run only stops", 5, 2, 1, 0, 5, 0, 0, 0},
    {"step forward during backward run at 0 only stops", 0, 2, 1, 0, 0, 0, 0, 0},
    {"step forward during forward command run only stops", 5, 2, 0, 1, 5, 0, 0, 0},
    {"step forward with nothing run by command", 5, 2, 0, 0, 6, 0, 0, 0},
    {"step forward from 23 wraps", 23, 2, 0, 0, 0, 0, 0, 0},
};

class PassRules : public testing::TestWithParam<PassCase> {};

TEST_P(PassRules, ShowsAndLeavesState) {
    const PassCase& c = GetParam();
    PlaybackState state;
    state.l = c.l;
    state.n = c.n;
    state.m = c.m;
    state.mm = c.mm;
    state.k = 1234;  // fields a pass must not touch
    state.nm = 1;
    state.n1 = -1;
    state.yyy = 2.5f;

    advance_frame(state);

    EXPECT_EQ(state.l, c.shown);
    EXPECT_EQ(state.n, c.n_after);
    EXPECT_EQ(state.m, c.m_after);
    EXPECT_EQ(state.mm, c.mm_after);
    EXPECT_EQ(state.k, 1234);
    EXPECT_EQ(state.nm, 1);
    EXPECT_EQ(state.n1, -1);
    EXPECT_EQ(state.yyy, 2.5f);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, PassRules, testing::ValuesIn(kPassCases),
                         [](const testing::TestParamInfo<PassCase>& row) {
                             std::string name = row.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// After a run command's first pass moves two pictures, every further pass moves one.
TEST(PassRules, RunCommandMovesTwoThenOnePerPass) {
    PlaybackState backward{.l = 10, .n = kRunBackward};
    std::vector<int> shown;
    for (int pass = 0; pass < 4; ++pass) {
        advance_frame(backward);
        shown.push_back(backward.l);
    }
    EXPECT_EQ(shown, (std::vector<int>{8, 7, 6, 5}));

    PlaybackState forward{.l = 21, .n = kRunForward};
    shown.clear();
    for (int pass = 0; pass < 4; ++pass) {
        advance_frame(forward);
        shown.push_back(forward.l);
    }
    EXPECT_EQ(shown, (std::vector<int>{23, 0, 1, 2}));
}

}  // namespace
}  // namespace carousel
