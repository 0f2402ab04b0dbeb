// The pictures the program carries, whichever renderer or tool makes them: 24 of them, each a
// 1024 x 768 stereo pair side by side, picture k (from 0) showing the turn by k x 15 degrees.
#pragma once

#include <string>

namespace carousel::render {

inline constexpr int kPictureCount = 24;
inline constexpr int kPictureWidthPx = 1024;
inline constexpr int kPictureHeightPx = 768;

// "Image1.jpg" ... "Image24.jpg" for number 1 ... 24.
inline std::string picture_file_name(int number) {
    return "Image" + std::to_string(number) + ".jpg";
}

}  // namespace carousel::render
