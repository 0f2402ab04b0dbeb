// Follows an object's turn through the small grey frames of a video (video_reader.h's first
// pass) with OpenCV, and plans the pictures: one whole turn found where the first view comes
// back, 24 views at even angles of it (not at even times), each eye's view by angle, the
// camera's shake and drift to take out, and the brightness to match.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "../frames.h"
#include "../photos/photo_frames.h"
#include "video_reader.h"

namespace carousel::frames {

// The small grey frames the turn is followed in: this small, this many a second. They follow
// a turn well at a small share of the decoding's cost.
inline constexpr int kAnalysisSidePx = 320;
inline constexpr double kAnalysisFramesPerS = 15;

// How a video's turn becomes pictures.
struct TurnOptions {
    Turn turn = Turn::kAuto;   // which way the object turns seen from above; kAuto: told
    double eye_angle_deg = 4;  // the turn between the two eyes' views of a pair
};

// One view of a picture: the frame to read in full and what is done to it.
struct PlannedView {
    double time_s = 0;    // asked of the reader (a frame's time, a little after it)
    double progress = 0;  // where it is in the turn found: 0 its first view, 1 a whole turn
    // Maps a point of this frame to where it is in the turn's first frame (analysis pixels,
    // x' = a[0] x + a[1] y + a[2], y' = a[3] x + a[4] y + a[5]): the camera's shake, roll and
    // drift taken out.
    std::array<double, 6> to_first{1, 0, 0, 0, 1, 0};
    double gain = 1;  // on linear light: its brightness matched to the other views'
};

// A picture's two views, the left eye's first (one frame twice for a flat pair).
struct PlannedPair {
    PlannedView left, right;
};

// The plan of a video's pictures.
struct TurnPlan {
    std::vector<PlannedPair> pictures;  // kPictureCount, in the built-in pictures' order of turn
    bool counter_clockwise = true;      // the turn found, seen from above
    bool turn_told = true;              // told from the video, not set by an option
    bool flat = false;                  // too sparse for the eye angle: both halves one view
    bool camera_walks = false;          // the background moves: a camera walked around
    double start_s = 0, end_s = 0;      // the whole turn, in the clip's time
    double eye_angle_deg = 0;           // the turn between a pair's views (0 when flat)
    double fastest_deg_per_frame = 0;   // the turn between neighbouring frames at its fastest
};

// Plans the pictures of the clip `video` read from `file`, telling `frame_progress` (if any) of
// each frame followed. Throws InputError naming the file for a clip too short for 24 distinct
// views, one where nothing turns, or one that holds less than a whole turn (saying about how much,
// where that can be told).
TurnPlan plan_turn(const AnalysisVideo& video, const TurnOptions& options,
                   const std::filesystem::path& file, Progress* frame_progress = nullptr);

}  // namespace carousel::frames
