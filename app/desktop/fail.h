// How the desktop program ends on a failure: the lowest layer of the desktop window, which the
// platform files and the window both call. It includes nothing of the program's own.
#pragma once

#include <string_view>

namespace carousel {

// Shows a failure's line (already printed on stderr) where stderr may reach nobody.
using FailureReport = void (*)(const char* line);

// Has fail() also hand its line to `report` (a message box on Windows); none until set. Set
// once, at start, before anything can fail.
void report_failures_through(FailureReport report);

// Ends the program: prints "carousel: <what>: <why>" as one line on stderr, hands it to the
// report set, if any, and exits with status 1 without touching the display again. `why` may be
// empty.
[[noreturn]] void fail(std::string_view what, std::string_view why);

}  // namespace carousel
