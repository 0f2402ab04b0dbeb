// The object's angle of turn at each small frame, fitted to its features followed through
// many frames: a rigid object turning about an upright axis before a still camera that may
// look down on it. A point of the object at (X, Y, Z) shows at
//   x = tx + w (X cos a + Z sin a),   y = ty + w (b (Z cos a - X sin a) + Y)
// in the frame turned by a, w its nearness to the camera (perspective). Each feature's X, Y, Z,
// each frame's a, the axis's place tx, ty, the camera's look down b and its nearness are fitted
// together, a block at a time, by least squares. Unlike the features' motion from frame to
// frame, this does not depend on how far from the axis the features seen are.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "video_reader.h"

namespace carousel::frames {

// A fit whose features misfit it by at most this, typically (pixels of the small frames), holds.
inline constexpr double kWellFittedPx = 1.0;

struct TurnFit {
    bool fitted = false;
    // Each frame's angle of turn (radians) from the first frame's, growing the way
    // `initial_angle` grows.
    std::vector<double> angle;
    double misfit_px = 0;  // the fit's typical misfit of a feature's place
    // Where the object's place in each frame was fitted too (it wandered): its axis's place in
    // each frame (pixels of the frames steadied by to_first). Else empty.
    std::vector<cv::Point2d> axis;
};

// Fits the turn through frames 0 to `last` of `video`. `to_first` (each frame's points to the
// first frame's) takes the camera's shake out; the features are looked for in `object_box`
// (first frame's pixels), and those that stay where they are (the background) are left out.
// `initial_angle` (radians, per frame) is where the fit starts. Where the object may move in
// the frame (`object_moves`: a camera walked around it) and one place for it misfits, its
// place and size in each frame are fitted too, and the turn fitted again with them taken out
// of the features' places. Not fitted (fitted false) where too few features are followed.
// `followed` (if any) is told, on the caller's thread, how many of the frames have been followed.
TurnFit fit_turn(const AnalysisVideo& video, const std::vector<cv::Matx33d>& to_first,
                 const cv::Rect& object_box, const std::vector<double>& initial_angle,
                 std::size_t last, bool object_moves,
                 const std::function<void(std::size_t)>& followed = {});

}  // namespace carousel::frames
