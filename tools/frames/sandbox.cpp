#include "sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace carousel::frames {

namespace {

// How the child ends when its work could not allocate, and when it failed otherwise.
constexpr int kExitOutOfMemory = 3;
constexpr int kExitFailed = 4;

using Clock = std::chrono::steady_clock;

// The child: limits, then the work, its bytes written to fd. Never returns.
[[noreturn]] void run_child(const std::function<void(const SendBytes& send)>& work,
                            const SandboxLimits& limits, int fd) {
    // Nothing of the child outlives the command, and it prints nothing of its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
    }
    const rlimit memory{limits.memory_limit_bytes, limits.memory_limit_bytes};
    setrlimit(RLIMIT_AS, &memory);
    const rlim_t cpu_s = static_cast<rlim_t>(limits.time_limit_s) + 1;
    const rlimit cpu{cpu_s, cpu_s};
    setrlimit(RLIMIT_CPU, &cpu);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGPIPE, SIG_IGN);
    try {
        work([fd](std::vector<std::uint8_t>& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _exit(kExitFailed);
                sent += static_cast<std::size_t>(n);
            }
            bytes.clear();
        });
    } catch (const std::bad_alloc&) {
        _exit(kExitOutOfMemory);
    } catch (...) {
        _exit(kExitFailed);
    }
    _exit(0);
}

// Reads what the child sends on fd until it closes its end, the deadline passes
// (kTimedOut) or it sends too much (kTooMuchOutput); kDone otherwise.
ChildOutcome read_output(int fd, Clock::time_point deadline, std::size_t max_bytes,
                         std::vector<std::uint8_t>* output) {
    for (;;) {
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left_ms <= 0) return ChildOutcome::kTimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left_ms, 1000)));
        if (ready < 0 && errno != EINTR) return ChildOutcome::kDone;
        if (ready <= 0) continue;
        std::uint8_t buffer[1 << 16];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ChildOutcome::kDone;  // the end, or a broken child
        if (output->size() + static_cast<std::size_t>(n) > max_bytes)
            return ChildOutcome::kTooMuchOutput;
        output->insert(output->end(), buffer, buffer + n);
    }
}

// Waits for the child, killing it first if it is to be stopped (`stop`), and never past the
// deadline, after which it is stopped too. Returns its wait status; sets *timed_out when the
// deadline stopped it.
int reap(pid_t pid, bool stop, Clock::time_point deadline, bool* timed_out) {
    int wait_status = 0;
    for (;;) {
        if (stop || *timed_out) kill(pid, SIGKILL);
        const pid_t done = waitpid(pid, &wait_status, stop || *timed_out ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) *timed_out = true;
        if (!*timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return wait_status;
}

// How the child ended, from its wait status.
void judge_exit(int wait_status, ChildResult* result) {
    if (WIFSIGNALED(wait_status)) {
        result->signal = WTERMSIG(wait_status);
        result->outcome =
            result->signal == SIGXCPU ? ChildOutcome::kTimedOut : ChildOutcome::kCrashed;
    } else if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kExitOutOfMemory) {
        result->outcome = ChildOutcome::kOutOfMemory;
    } else if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        result->outcome = ChildOutcome::kFailed;
        result->exit_status = WEXITSTATUS(wait_status);
    } else {
        result->outcome = ChildOutcome::kDone;
    }
}

}  // namespace

ChildResult run_in_child(const std::function<void(const SendBytes& send)>& work,
                         const SandboxLimits& limits) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("cannot start a child process: ") +
                                 std::strerror(errno));
    }
    if (pid == 0) {
        close(fds[0]);
        run_child(work, limits, fds[1]);
    }
    close(fds[1]);

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limits.time_limit_s));
    ChildResult result;
    const ChildOutcome read_outcome =
        read_output(fds[0], deadline, limits.max_output_bytes, &result.output);
    close(fds[0]);
    // The child has closed its end: it is ending. Wait for it, but never past the deadline.
    bool timed_out = read_outcome == ChildOutcome::kTimedOut;
    const bool too_much = read_outcome == ChildOutcome::kTooMuchOutput;
    const int wait_status = reap(pid, too_much, deadline, &timed_out);
    if (timed_out) {
        result.outcome = ChildOutcome::kTimedOut;
    } else if (too_much) {
        result.outcome = ChildOutcome::kTooMuchOutput;
    } else {
        judge_exit(wait_status, &result);
    }
    return result;
}

}  // namespace carousel::frames
