// How the desktop program ends on a failure, for the window and the platform files alike.
#pragma once

#include <string_view>

namespace carousel {

// Ends the program: prints "carousel: <what>: <why>" as one line on stderr and exits with
// status 1 without touching the display again. `why` may be empty.
[[noreturn]] void fail(std::string_view what, std::string_view why);

}  // namespace carousel
