// Runs a piece of work in a child process under limits of time, memory and output, and gets
// back the bytes it sends: work that crashes, hangs or runs out of memory ends the child, never
// the command, and the parent learns which of these it was. carousel-frames reads a user's
// model this way (models/model_reader.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace carousel::frames {

struct SandboxLimits {
    double time_limit_s = 120;  // wall-clock time; its CPU time may be one second more
    std::size_t memory_limit_bytes = std::size_t{4} << 30;  // address space
    std::size_t max_output_bytes = std::size_t{1} << 30;    // what it may send
};

// How the child ended.
enum class ChildOutcome {
    kDone,           // it returned, or exited with status 0: `output` holds all it sent
    kTimedOut,       // it ran past the time limit (wall clock or CPU) and was stopped
    kTooMuchOutput,  // it sent more than max_output_bytes and was stopped
    kOutOfMemory,    // an allocation failed under the memory limit (std::bad_alloc)
    kCrashed,        // a signal ended it (`signal`)
    kFailed,         // it threw, could not send, or exited with a status other than 0
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::kFailed;
    std::vector<std::uint8_t> output;  // what it sent (kDone; part of it otherwise)
    int signal = 0;                    // kCrashed: the signal that ended it
    int exit_status = 0;               // kFailed: the status it exited with
};

// What the child's work calls with bytes to send back: sends them, then clears them.
using SendBytes = std::function<void(std::vector<std::uint8_t>&)>;

// Runs work(send) in a forked child whose output and errors go nowhere, and which ends with
// the command. Waits for it, never past the time limit, and leaves no child behind. Throws
// std::runtime_error only when no child can be started. Call it while the process runs one
// thread (it forks).
ChildResult run_in_child(const std::function<void(const SendBytes& send)>& work,
                         const SandboxLimits& limits);

}  // namespace carousel::frames
