// What the makers of a user's own turntable share: the pictures they make, how they report a
// bad input, and how they report progress. carousel-frames (main.cpp) picks the maker for its
// SOURCE, then writes the pictures: models/ renders a 3-D model, photos/ fits a photo series.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_format.h"

namespace carousel::frames {

// The pictures the program carries: 24 of them, each 1024 x 768, named Image1.jpg ...
using render::kPictureCount;
using render::kPictureHeightPx;
using render::kPictureWidthPx;
using render::picture_file_name;

// One picture: 8-bit RGB, rows top to bottom, no padding (kPictureWidthPx * kPictureHeightPx * 3
// bytes). A stereo pair side by side: the left eye's view in the left half.
struct Picture {
    std::vector<std::uint8_t> rgb;
};

// A user's file (or folder) that cannot be made into pictures. The command prints
// "carousel-frames: <file>: <what>" and exits non-zero, having written nothing.
class InputError : public std::runtime_error {
public:
    InputError(std::filesystem::path file, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)) {}
    // The file (or folder) at fault, as the user named it or as found in their folder.
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// Told after each picture is made, for the progress line on the terminal.
class Progress {
public:
    virtual ~Progress() = default;
    // `done` pictures of `total` are made (1 ... total).
    virtual void picture_done(int done, int total) = 0;
    // `done` frames of a video's `total` are followed (1 ... total), before its pictures are
    // made.
    virtual void frame_done(int done, int total) {
        (void)done;
        (void)total;
    }
    // A remark for the user (one line, no newline), e.g. that a series makes flat pairs.
    virtual void note(const std::string& line) = 0;
};

}  // namespace carousel::frames
