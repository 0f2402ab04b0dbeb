// A private Xvfb for the window benchmarks: started on a display number it picks itself, with a
// black root window, and stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace carousel_bench {

class PrivateXvfb {
public:
    // Starts Xvfb with one screen of width_px x height_px x 24 bits; exits the process with a
    // message if it does not come up.
    PrivateXvfb(int width_px, int height_px);
    // Stops the server and reaps it.
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // The display name, ":N".
    const std::string& display() const { return display_; }
    // The server's process id, for reading its CPU time.
    pid_t pid() const { return pid_; }
    // Stops the server now (as if it crashed: SIGKILL) and reaps it.
    void kill_now();

private:
    pid_t pid_ = -1;       // the server process; -1 once reaped
    std::string display_;  // ":N"
};

}  // namespace carousel_bench
