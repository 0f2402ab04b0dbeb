// Pictures from a video of an object turning (on a turntable before a still camera, or with the
// camera walked once around it): one whole turn found, 24 views picked at even angles of it,
// held still, their brightness matched, each made a stereo pair with the view a small turn
// away, and fitted (not stretched) into its half of a picture on black, as photos are.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../frames.h"
#include "../photos/photo_frames.h"
#include "video_reader.h"

namespace carousel::frames {

// The turn between the two eyes' views of a pair unless told otherwise, degrees: within the
// 3-5 degrees stereo photographers turn an object between a turntable pair's views.
inline constexpr double kDefaultEyeAngleDeg = 4;

// How a video becomes pictures.
struct VideoOptions {
    Turn turn = Turn::kAuto;                     // kAuto: told from the video
    double eye_angle_deg = kDefaultEyeAngleDeg;  // the turn between a pair's two views
    VideoLimits limits;                          // on the child that reads the file
};

// The 24 pictures made from the video `file`. Throws InputError naming the file for a file
// that is not a video that can be read (video_reader.h) or does not hold a whole turn.
// Call it while the process runs one thread (the reader is a forked child); it starts none.
std::vector<Picture> pictures_from_video(const std::filesystem::path& file,
                                         const VideoOptions& options, Progress& progress);

}  // namespace carousel::frames
