/*
 * Turns a plan's chosen views into finished stereo pictures and words the line that reports the
 * turn. The composer first checks that two frames came for each picture, then works on the
 * pictures in parallel: each view is warped once into a half on black, its levels are changed if
 * its gain calls for it, and the half is copied to its side of the picture. The workers share just
 * the progress counter, under a lock. The summary reads the plan alone and touches no pixels.
 */
#include "video_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "../parallel.h"
#include "parallel_for.h"

namespace carousel::frames {

namespace {

constexpr int kHalfWidthPx = kPictureWidthPx / 2;
// The 8-bit sRGB levels that `gain` on linear light makes of each level.
cv::Mat gain_levels(double gain) {
    // Each level is decoded to linear light, multiplied, clipped at white and encoded again. With
    // gain 2, level 128 is 0.216 in linear light, becomes 0.432 and comes out as 176, where
    // doubling the stored level would give white.
    cv::Mat levels(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        linear = std::min(1.0, linear * gain);
        const double out =
            linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        levels.at<std::uint8_t>(i) = cv::saturate_cast<std::uint8_t>(out * 255.0);
    }
    return levels;
}

// One view made into a half (kHalfWidthPx x kPictureHeightPx, 8-bit RGB): the camera's motion
// taken out, fitted whole without stretching and centred, on black; its brightness matched.
cv::Mat made_half(const PlannedView& view, const FullFrame& frame, int analysis_width_px) {
    // The matrix below borrows the bytes without knowing how many there are, so a short buffer
    // would be read past its end.
    if (frame.width_px <= 0 || frame.height_px <= 0 ||
        frame.rgb.size() != static_cast<std::size_t>(frame.width_px) * frame.height_px * 3) {
        throw std::runtime_error("the video's reader sent a frame of the wrong size");
    }
    const cv::Mat source(frame.height_px, frame.width_px, CV_8UC3,
                         const_cast<std::uint8_t*>(frame.rgb.data()));
    // The plan's shifts are in analysis pixels: scaled to this frame's.
    const double scale = static_cast<double>(frame.width_px) / std::max(1, analysis_width_px);
    // Going to analysis pixels and back leaves the turning part of the motion alone and scales its
    // shifts. For a frame 512 wide planned at 320, scale is 1.6 and a shift of 10 becomes 16.
    const cv::Matx33d to_analysis(1 / scale, 0, 0, 0, 1 / scale, 0, 0, 0, 1);
    const cv::Matx33d from_analysis(scale, 0, 0, 0, scale, 0, 0, 0, 1);
    const auto& a = view.to_first;
    const cv::Matx33d steady(a[0], a[1], a[2], a[3], a[4], a[5], 0, 0, 1);
    // The smaller ratio keeps the whole frame inside the half; it may exceed 1, which enlarges a
    // small frame.
    const double fit = std::min(static_cast<double>(kHalfWidthPx) / frame.width_px,
                                static_cast<double>(kPictureHeightPx) / frame.height_px);
    const cv::Matx33d fitted(fit, 0, (kHalfWidthPx - fit * frame.width_px) / 2, 0, fit,
                             (kPictureHeightPx - fit * frame.height_px) / 2, 0, 0, 1);
    // Applied from right to left. Joining the steps into one matrix means the pixels are
    // interpolated once, not once a step.
    const cv::Matx33d whole = fitted * from_analysis * steady * to_analysis;
    const cv::Matx23d affine(whole(0, 0), whole(0, 1), whole(0, 2), whole(1, 0), whole(1, 1),
                             whole(1, 2));
    cv::Mat half;
    // The matrix maps source to half, and warpAffine inverts it itself. Places the moved frame
    // does not cover become black.
    cv::warpAffine(source, half, affine, cv::Size(kHalfWidthPx, kPictureHeightPx), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Black borders survive the gain, since level 0 maps to 0.
    if (std::abs(view.gain - 1) > 1e-3) cv::LUT(half, gain_levels(view.gain), half);
    return half;
}

// Side 0 is the left half, 1 the right. The picture's buffer must already have its full size, as
// rows are copied into place.
void place(const cv::Mat& half, int side, Picture& picture) {
    for (int y = 0; y < kPictureHeightPx; ++y) {
        const std::uint8_t* row = half.ptr<std::uint8_t>(y);
        std::copy(row, row + kHalfWidthPx * 3,
                  picture.rgb.begin() +
                      (static_cast<std::ptrdiff_t>(y) * kPictureWidthPx + side * kHalfWidthPx) * 3);
    }
}

// Rounded one value at a time, so a span may seem off by a tenth: 1.04 to 3.16 prints as 1.0 s to
// 3.2 s, lasting 2.1 s.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

}  // namespace

std::vector<Picture> compose_pictures(const TurnPlan& plan, const std::vector<FullFrame>& frames,
                                      int analysis_width_px, Progress& progress) {
    if (frames.size() != 2 * plan.pictures.size()) {
        throw std::runtime_error("the video's reader sent " + std::to_string(frames.size()) +
                                 " frames for " + std::to_string(2 * plan.pictures.size()));
    }
    // The pictures made on all cores, each from its own two views.
    const int count = static_cast<int>(plan.pictures.size());
    // Sized beforehand so that each worker fills its own element without a lock.
    std::vector<Picture> pictures(plan.pictures.size());
    std::mutex progress_mutex;
    int done = 0;
    render::parallel_for(count, usable_cores(), [&](int k) {
        Picture& picture = pictures[static_cast<std::size_t>(k)];
        picture.rgb.assign(static_cast<std::size_t>(kPictureWidthPx) * kPictureHeightPx * 3, 0);
        place(made_half(plan.pictures[k].left, frames[2 * k], analysis_width_px), 0, picture);
        place(made_half(plan.pictures[k].right, frames[2 * k + 1], analysis_width_px), 1, picture);
        // Taken after the slow work; it covers both the count and the report, so progress sees 1,
        // 2, 3 in order whichever picture finishes first.
        const std::lock_guard lock(progress_mutex);
        progress.picture_done(++done, count);
    });
    return pictures;
}

std::string turn_summary(const TurnPlan& plan, int lost_frames) {
    std::string line =
        "one whole turn found from " + seconds(plan.start_s) + " to " + seconds(plan.end_s) +
        " of the clip (" + seconds(plan.end_s - plan.start_s) + "), " +
        (plan.counter_clockwise ? "counter-clockwise" : "clockwise") + " seen from above (" +
        (plan.turn_told ? "told from the video; --turn= overrides" : "as --turn= says") +
        (plan.camera_walks ? ", the camera walked around it" : "") + "); ";
    if (plan.flat) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "its frames are up to %.1f degrees of turn apart, too sparse for the eyes' "
                      "views: each picture shows one view in both halves (flat)",
                      plan.fastest_deg_per_frame);
        line += text;
    } else {
        char text[96];
        std::snprintf(text, sizeof text, "the two eyes' views %g degrees of turn apart",
                      plan.eye_angle_deg);
        line += text;
    }
    if (lost_frames > 0) {
        line += "; " + std::to_string(lost_frames) + " damaged frame" +
                (lost_frames == 1 ? " was" : "s were") + " skipped";
    }
    return line;
}

}  // namespace carousel::frames
