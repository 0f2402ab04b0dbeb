// The window's title text, shared by every platform's window.
#pragma once

#include <string_view>

namespace carousel {

// The title text: nine blanks before "Use:", six before "ESC", 57 characters.
inline constexpr std::string_view kWindowTitle =
    "         Use: SpaceBar + - / * mouse , .      ESC to Quit";

}  // namespace carousel
