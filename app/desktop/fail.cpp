#include "fail.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace carousel {

namespace {

FailureReport failure_report = nullptr;  // set at start; only read after that

}  // namespace

void report_failures_through(FailureReport report) { failure_report = report; }

void fail(std::string_view what, std::string_view why) {
    std::string line = "carousel: ";
    line += what;
    if (!why.empty()) {
        line += ": ";
        line += why;
    }
    // One line, whatever the platform's message holds.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string printed = line + '\n';  // one write, so the line arrives whole
    std::fwrite(printed.data(), 1, printed.size(), stderr);
    std::fflush(stderr);
    if (failure_report != nullptr) failure_report(line.c_str());
    // _Exit, not exit: decoding threads may still run, and the display may be gone, so no
    // destructor or atexit handler may run. The system frees the memory and the X server
    // drops the window with the connection.
    std::_Exit(1);
}

}  // namespace carousel
