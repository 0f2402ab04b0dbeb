// Test clips of a turning object, rendered by the project's own renderer
// (tools/frames/models): a box whose four sides carry different patterns, turned by a known
// angle in each frame, before a still camera (a patterned backdrop behind it) or with the
// camera walked around it (a far background sweeping past), with shake, drift of size and
// exposure as a phone gives them. Each frame's true angle is kept to judge the pictures by.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "video_reader.h"

namespace carousel::frames::testing {

// How a clip is filmed.
struct ClipOptions {
    int width_px = 480, height_px = 360;
    double frames_per_s = 30;
    // The object's turn at time t (seconds from the first frame), degrees counter-clockwise
    // seen from above.
    std::function<double(double)> turn_deg_at;
    double duration_s = 10;
    bool walked = false;       // the camera walks around: the background sweeps past
    double shake_px = 0;       // the camera's handheld shake (amplitude, smooth)
    double roll_deg = 0;       // its slow roll (amplitude)
    double size_drift = 0;     // it drifts nearer: the scale grows by this share over the clip
    double exposure_ramp = 0;  // linear light grows by this share over the clip
};

// A clip's frames as the camera wrote them, and each one's truth.
struct Clip {
    int width_px = 0, height_px = 0;
    double frames_per_s = 0;
    std::vector<double> time_s, turn_deg;
    // Where the camera's shake and drift put the frame's middle (where the object's axis is,
    // pixels) and how much larger they show the object.
    std::vector<double> middle_x_px, middle_y_px, scale;
    std::vector<std::vector<std::uint8_t>> rgb;  // width_px x height_px x 3 each
};

// Renders turning views of the test object; one renderer serves many clips.
class ClipRenderer {
public:
    ClipRenderer(int width_px, int height_px);
    ~ClipRenderer();
    // The object turned by turn_deg, on black, as one camera sees it (width_px x height_px x 3).
    std::vector<std::uint8_t> view(double turn_deg) const;
    // The renderer's own stereo pair at turn_deg: the left eye's half, then the right eye's.
    std::vector<std::uint8_t> stereo(double turn_deg) const;
    // A whole clip.
    Clip clip(const ClipOptions& options) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The clips the command's tests use, by name (see make_turn_clip.cpp); false for another name.
bool named_clip(const std::string& kind, ClipOptions* options);

// The small grey frames of a clip, as the reader gives them: the first frame of each 1 /
// frames_per_s of the clip, the longer side `side_px`.
AnalysisVideo analysis_of(const Clip& clip, int side_px, double frames_per_s);

}  // namespace carousel::frames::testing
