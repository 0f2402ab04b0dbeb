// Work run in a child process under limits (tools/frames/sandbox.h), as the command meets it:
// a child that sends its bytes, and each way a child can go wrong (a crash, too much memory,
// time or output, a failure or an early exit), told apart, with no child left behind.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace carousel::frames {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Sends `text` in pieces of `piece` bytes.
void send_text(const SendBytes& send, const std::string& text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
        std::vector<std::uint8_t> bytes = bytes_of(text.substr(at, piece));
        send(bytes);
        if (!bytes.empty()) std::abort();  // send clears what it sent
    }
}

struct ChildCase {
    const char* name;
    std::function<void(const SendBytes&)> work;
    SandboxLimits limits;
    ChildOutcome outcome;
    std::string output;  // kDone: all of what it sent; otherwise what it sent first
    int signal = 0;
    int exit_status = 0;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kLong(3 * 65536 + 17, 'x');  // more than one read of the pipe

const std::vector<ChildCase>& child_cases() {
    static const std::vector<ChildCase> cases{
        {"SendsItsBytes", [](const SendBytes& send) { send_text(send, "turntable", 4); },
         SandboxLimits{}, ChildOutcome::kDone, "turntable"},
        {"SendsMoreThanAPipeHolds", [](const SendBytes& send) { send_text(send, kLong, 70000); },
         SandboxLimits{}, ChildOutcome::kDone, kLong},
        {"SendsNothing", [](const SendBytes&) {}, SandboxLimits{}, ChildOutcome::kDone, ""},
        {"ExitsEarlyWithStatusZero",
         [](const SendBytes& send) {
             send_text(send, "half", 4);
             _exit(0);
         },
         SandboxLimits{}, ChildOutcome::kDone, "half"},
        {"CrashesWithASignal",
         [](const SendBytes& send) {
             send_text(send, "before", 6);
             raise(SIGSEGV);
         },
         SandboxLimits{}, ChildOutcome::kCrashed, "before", SIGSEGV},
        {"IsKilled", [](const SendBytes&) { raise(SIGKILL); }, SandboxLimits{},
         ChildOutcome::kCrashed, "", SIGKILL},
        {"ExitsEarlyWithAStatus",
         [](const SendBytes& send) {
             send_text(send, "part", 4);
             _exit(7);
         },
         SandboxLimits{}, ChildOutcome::kFailed, "part", 0, 7},
        {"Throws", [](const SendBytes&) { throw std::runtime_error("no"); }, SandboxLimits{},
         ChildOutcome::kFailed, "", 0, 4},
        {"NeedsMoreMemoryThanItMayUse",
         [](const SendBytes& send) {
             std::vector<std::uint8_t> big(std::size_t{2} << 30, 1);
             send(big);
         },
         SandboxLimits{120, 256 * kMiB, std::size_t{4} << 30}, ChildOutcome::kOutOfMemory, ""},
        {"SendsMoreThanItMay", [](const SendBytes& send) { send_text(send, kLong, 4096); },
         SandboxLimits{120, std::size_t{4} << 30, 100000}, ChildOutcome::kTooMuchOutput, ""},
        {"SleepsPastTheTimeLimit",
         [](const SendBytes& send) {
             send_text(send, "slow", 4);
             std::this_thread::sleep_for(std::chrono::seconds(60));
         },
         SandboxLimits{0.3, std::size_t{4} << 30, std::size_t{1} << 30}, ChildOutcome::kTimedOut,
         "slow"},
        {"ClosesItsOutputAndLingers",
         [](const SendBytes&) {
             // Its output ends at once: only the wait for it, bounded by the time limit, is left.
             for (int fd = 3; fd < 1024; ++fd) close(fd);
             std::this_thread::sleep_for(std::chrono::seconds(60));
         },
         SandboxLimits{0.3, std::size_t{4} << 30, std::size_t{1} << 30}, ChildOutcome::kTimedOut,
         ""},
    };
    return cases;
}

class ChildEnds : public testing::TestWithParam<ChildCase> {};

TEST_P(ChildEnds, AsItDid) {
    const ChildCase& c = GetParam();
    const ChildResult result = run_in_child(c.work, c.limits);
    EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(c.outcome));
    const std::string output(result.output.begin(), result.output.end());
    if (c.outcome == ChildOutcome::kDone) {
        EXPECT_EQ(output, c.output);
    } else {
        EXPECT_EQ(output.substr(0, c.output.size()), c.output);
    }
    EXPECT_EQ(result.signal, c.signal) << strsignal(result.signal);
    EXPECT_EQ(result.exit_status, c.exit_status);
    // The child is gone, waited for: none is left behind, however it ended.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, ChildEnds, testing::ValuesIn(child_cases()),
                         [](const testing::TestParamInfo<ChildCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace carousel::frames
