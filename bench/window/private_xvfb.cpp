#include "private_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace carousel_bench {

PrivateXvfb::PrivateXvfb(int width_px, int height_px) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const std::string screen = std::to_string(width_px) + "x" + std::to_string(height_px) + "x24";
    const std::string fd_text = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // Quiet: with -displayfd it reports every display number it finds taken.
        if (const int null_fd = open("/dev/null", O_WRONLY); null_fd >= 0)
            dup2(null_fd, STDERR_FILENO);
        // -displayfd: the server picks a free display number and writes it to the pipe once it
        // accepts connections. -br: black root, so no picture is mistaken for the background.
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-br", static_cast<char*>(nullptr));
        std::perror("exec Xvfb");
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&waiting, 1, 10'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "bench: Xvfb did not start\n");
        kill_now();
        std::exit(2);
    }
    display_ = ":" + number;
}

PrivateXvfb::~PrivateXvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void PrivateXvfb::kill_now() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace carousel_bench
