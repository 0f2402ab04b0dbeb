#include "turn_tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>

#include "../parallel.h"
#include "frame_pyramids.h"
#include "parallel_for.h"
#include "turn_angles.h"

namespace carousel::frames {

namespace {

// Features followed from each frame to the next: corners found anew in every frame (a turning
// object shows new ones all the time), tracked by pyramidal Lucas-Kanade and kept where
// tracking back lands where they started.
constexpr int kMaxCorners = 160;
constexpr double kCornerQuality = 0.01;
constexpr double kCornerSpacingPx = 4;
constexpr float kBackTrackErrorPx = 0.5f;
// Lucas-Kanade's window where the search starts at a prediction (from frame to frame, the frame's
// main shift; from a keyframe, the path so far): smaller than the one features are followed
// with over many frames, and quicker.
const cv::Size kPredictedWindow(11, 11);
// The camera's motion between two frames: a similarity (shift, roll, scale) fitted to the
// features by RANSAC; it is the background's when most features agree with it.
constexpr double kCameraFitErrorPx = 0.6;
constexpr double kCameraAgreeingShare = 0.4;
// A feature moving this far from where the camera's motion takes it moves with the object.
constexpr double kObjectMotionPx = 0.6;
// Fewest such features over the whole clip for anything to be turning.
constexpr int kMinObjectFeatures = 60;
// The view coming back: the first frame's object matched (normalised correlation) against each
// later frame's. It must first leave (correlation below at least kLeftCorrelation), then come
// back (above at least kBackCorrelation).
constexpr double kLeftCorrelation = 0.5;
constexpr double kBackCorrelation = 0.72;
// A background that moves by more than this share of the frame's width over the clip is a
// camera walked around the object.
constexpr double kWalkedShare = 0.25;
// The features' mean motion over a whole turn, in half-widths of the object: how much of a
// turn a clip that does not come back holds (the mean depth of the near side's features, about
// the axis, found on the rendered test objects).
constexpr double kMotionPerTurnInHalfWidths = 3.4;
// The sizes (against the first frame's) at which a walked camera's first view is looked for
// again: it may have come nearer or gone farther, by up to about a sixth.
constexpr double kWalkedSizes[] = {0.86, 0.9, 0.94, 0.97, 1.0, 1.03, 1.06, 1.1, 1.16};
// Fewest frames a turn needs: 24 distinct views.
constexpr int kMinTurnFrames = kPictureCount;
constexpr double kPi = std::numbers::pi;

using Similarity = cv::Matx33d;  // a 2-D similarity as a 3x3 matrix (last row 0 0 1)

Similarity from_affine(const cv::Mat& m) {
    return {m.at<double>(0, 0),
            m.at<double>(0, 1),
            m.at<double>(0, 2),
            m.at<double>(1, 0),
            m.at<double>(1, 1),
            m.at<double>(1, 2),
            0,
            0,
            1};
}

// What one step (frame i to frame i + 1) shows.
struct Step {
    Similarity camera = Similarity::eye();  // frame i's points to frame i + 1's
    std::vector<cv::Point2f> points;        // followed features, in frame i
    std::vector<cv::Point2f> residuals;     // each one's motion beyond the camera's
};

// Corners to follow, found cell by cell of a 4 x 4 grid: spread over the frame, so that a
// plainer background than the object still has its share and the camera's motion is told.
std::vector<cv::Point2f> spread_corners(const cv::Mat& frame) {
    constexpr int kCells = 4;
    std::vector<cv::Point2f> corners;
    for (int cy = 0; cy < kCells; ++cy) {
        for (int cx = 0; cx < kCells; ++cx) {
            const cv::Rect cell(cx * frame.cols / kCells, cy * frame.rows / kCells,
                                (cx + 1) * frame.cols / kCells - cx * frame.cols / kCells,
                                (cy + 1) * frame.rows / kCells - cy * frame.rows / kCells);
            std::vector<cv::Point2f> found;
            cv::goodFeaturesToTrack(frame(cell), found, kMaxCorners / (kCells * kCells),
                                    kCornerQuality, kCornerSpacingPx);
            for (const cv::Point2f& p : found) corners.emplace_back(p.x + cell.x, p.y + cell.y);
        }
    }
    return corners;
}

Step follow_step(const AnalysisVideo& video, Pyramids& pyramids, std::size_t index) {
    Step step;
    const cv::Mat from = frame_mat(video, index), to = frame_mat(video, index + 1);
    const std::vector<cv::Point2f> corners = spread_corners(from);
    if (corners.size() < 8) return step;
    // The frame's main shift (the background's, where there is one) by phase correlation:
    // the features' search starts there, so a background sweeping past (a camera walked
    // around) is followed as well as a still one. At half size (the pyramids' next level; the
    // pyramid holds each level's image and then its derivatives): a start within a pixel is
    // all Lucas-Kanade needs, at a quarter of the cost.
    const std::vector<cv::Mat> from_levels = pyramids.of(index), to_levels = pyramids.of(index + 1);
    cv::Mat from_real, to_real;
    from_levels[2].convertTo(from_real, CV_32F);
    to_levels[2].convertTo(to_real, CV_32F);
    const cv::Point2f shift = 2 * cv::Point2f(cv::phaseCorrelate(from_real, to_real));
    std::vector<cv::Point2f> ahead, back;
    for (const cv::Point2f& corner : corners) ahead.push_back(corner + shift);
    std::vector<unsigned char> found_ahead, found_back;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(from_levels, to_levels, corners, ahead, found_ahead, errors,
                             kPredictedWindow, kPredictedLevels, kTrackStop,
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    back = corners;
    cv::calcOpticalFlowPyrLK(to_levels, from_levels, ahead, back, found_back, errors,
                             kPredictedWindow, kBackCheckLevels, kTrackStop,
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<cv::Point2f> p0, p1;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (!found_ahead[i] || !found_back[i]) continue;
        const cv::Point2f error = back[i] - corners[i];
        if (error.dot(error) > kBackTrackErrorPx * kBackTrackErrorPx) continue;
        p0.push_back(corners[i]);
        p1.push_back(ahead[i]);
    }
    if (p0.size() < 8) return step;
    std::vector<unsigned char> agrees;
    const cv::Mat fit = cv::estimateAffinePartial2D(p0, p1, agrees, cv::RANSAC, kCameraFitErrorPx);
    const auto agreeing = std::count(agrees.begin(), agrees.end(), 1);
    if (!fit.empty() && static_cast<double>(agreeing) >= kCameraAgreeingShare * p0.size()) {
        step.camera = from_affine(fit);
    }
    step.points = p0;
    for (std::size_t i = 0; i < p0.size(); ++i) {
        const cv::Vec3d moved = step.camera * cv::Vec3d(p0[i].x, p0[i].y, 1);
        step.residuals.emplace_back(p1[i].x - static_cast<float>(moved[0]),
                                    p1[i].y - static_cast<float>(moved[1]));
    }
    return step;
}

double quantile(std::vector<float> values, double q) {
    if (values.empty()) return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(q * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Linear interpolation of per-frame values at a fractional frame index.
double at_index(const std::vector<double>& values, double index) {
    const double clamped = std::clamp(index, 0.0, static_cast<double>(values.size() - 1));
    const auto i = static_cast<std::size_t>(std::floor(clamped));
    if (i + 1 >= values.size()) return values.back();
    const double f = clamped - static_cast<double>(i);
    return values[i] * (1 - f) + values[i + 1] * f;
}

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The linear light of each 8-bit grey level (sRGB's curve, as phones' video roughly has).
std::array<double, 256> linear_levels() {
    std::array<double, 256> levels{};
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        levels[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return levels;
}

// How fast the object turns about frame i (radians a second, NaN where it cannot be told),
// whatever the depth of its features: a point turning about a vertical axis at x = c moves
// across as x = c + r sin(angle + phase) (seen from afar), so its acceleration across is
// -w^2 (x - c) + (w'/w) x' with w the turn's rate. Features of frame i inside the object's box
// are followed to frames i - kSpan and i + kSpan; a least-squares fit over them of
// x'' = -w^2 x + b + a x' gives w^2 (and the axis, b / w^2).
constexpr int kSpan = 3;
std::vector<double> turn_rates(const AnalysisVideo& video, Pyramids& pyramids,
                               const std::vector<Similarity>& to_first,
                               const cv::Rect& object_box) {
    const std::size_t n = video.frames.size();
    std::vector<double> rates(n, std::nan(""));
    if (object_box.width < 8 || object_box.height < 8) return rates;
    cv::Mat mask = cv::Mat::zeros(video.height_px, video.width_px, CV_8U);
    mask(object_box).setTo(255);
    const double centre_x = object_box.x + object_box.width / 2.0;
    for (std::size_t i = kSpan; i + kSpan < n; ++i) {
        const cv::Mat here = frame_mat(video, i);
        std::vector<cv::Point2f> corners;
        cv::goodFeaturesToTrack(here, corners, 120, kCornerQuality, kCornerSpacingPx, mask);
        if (corners.size() < 12) continue;
        std::vector<cv::Point2f> before, after, back;
        std::vector<unsigned char> found_before, found_after, found_back;
        std::vector<float> errors;
        const std::vector<cv::Mat> here_levels = pyramids.of(i);
        const std::vector<cv::Mat> before_levels = pyramids.of(i - kSpan);
        const std::vector<cv::Mat> after_levels = pyramids.of(i + kSpan);
        cv::calcOpticalFlowPyrLK(here_levels, before_levels, corners, before, found_before, errors,
                                 kTrackWindow, kPyramidLevels, kTrackStop);
        cv::calcOpticalFlowPyrLK(here_levels, after_levels, corners, after, found_after, errors,
                                 kTrackWindow, kPyramidLevels, kTrackStop);
        cv::calcOpticalFlowPyrLK(after_levels, here_levels, after, back, found_back, errors,
                                 kTrackWindow, kPyramidLevels, kTrackStop);
        const double back_s = video.frames[i].time_s - video.frames[i - kSpan].time_s;
        const double ahead_s = video.frames[i + kSpan].time_s - video.frames[i].time_s;
        if (!(back_s > 0) || !(ahead_s > 0)) continue;
        std::vector<cv::Vec3d> rows;
        std::vector<double> accelerations;
        const auto across = [&](std::size_t frame, cv::Point2f p) {
            return (to_first[frame] * cv::Vec3d(p.x, p.y, 1))[0] - centre_x;
        };
        for (std::size_t k = 0; k < corners.size(); ++k) {
            if (!found_before[k] || !found_after[k] || !found_back[k]) continue;
            const cv::Point2f error = back[k] - corners[k];
            if (error.dot(error) > kBackTrackErrorPx * kBackTrackErrorPx) continue;
            const double x0 = across(i - kSpan, before[k]), x1 = across(i, corners[k]);
            const double x2 = across(i + kSpan, after[k]);
            // Frames need not be evenly spaced in time: the derivatives over unequal steps.
            const double speed = (x2 - x0) / (back_s + ahead_s);
            const double acceleration =
                2 * ((x2 - x1) / ahead_s - (x1 - x0) / back_s) / (back_s + ahead_s);
            rows.emplace_back(-x1, 1, speed);
            accelerations.push_back(acceleration);
        }
        if (rows.size() < 12) continue;
        // Least squares, once more without the worst fifth.
        cv::Vec3d fit;
        for (int round = 0; round < 2; ++round) {
            cv::Mat a(static_cast<int>(rows.size()), 3, CV_64F),
                b(static_cast<int>(rows.size()), 1, CV_64F);
            for (std::size_t k = 0; k < rows.size(); ++k) {
                for (int c = 0; c < 3; ++c) a.at<double>(static_cast<int>(k), c) = rows[k][c];
                b.at<double>(static_cast<int>(k)) = accelerations[k];
            }
            cv::Mat solution;
            if (!cv::solve(a, b, solution, cv::DECOMP_SVD)) break;
            fit = cv::Vec3d(solution.at<double>(0), solution.at<double>(1), solution.at<double>(2));
            if (round == 1) break;
            std::vector<float> misfits;
            for (std::size_t k = 0; k < rows.size(); ++k)
                misfits.push_back(
                    static_cast<float>(std::abs(rows[k].dot(fit) - accelerations[k])));
            const double worst = quantile(misfits, 0.8);
            std::vector<cv::Vec3d> kept_rows;
            std::vector<double> kept;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                if (misfits[k] > worst) continue;
                kept_rows.push_back(rows[k]);
                kept.push_back(accelerations[k]);
            }
            if (kept.size() < 12) break;
            rows.swap(kept_rows);
            accelerations.swap(kept);
        }
        if (fit[0] > 0) rates[i] = std::sqrt(fit[0]);
    }
    return rates;
}

// The camera's path (each frame's points to the first frame's) for a camera that stays where
// it is: the background followed from a keyframe straight into each frame, not added up from
// step to step, where each step's small error (a hundredth of a percent of scale) would build
// up over hundreds of frames to percents, and the first view, seen through the path, would no
// longer match itself when it comes back. A new keyframe is taken only where too little of the
// last one's background is found again. `steps` give where to start each search; `object` is
// the object's area, left out.
std::vector<Similarity> keyed_path(const AnalysisVideo& video, Pyramids& pyramids,
                                   const std::vector<Step>& steps, const cv::Rect& object) {
    constexpr int kKeyCorners = 60;
    constexpr std::size_t kFewestKeyCorners = 24;
    const std::size_t n = video.frames.size();
    std::vector<Similarity> to_first(n, Similarity::eye());
    cv::Mat background(video.height_px, video.width_px, CV_8U, cv::Scalar(255));
    background(object).setTo(0);
    std::size_t key = 0;
    std::vector<cv::Point2f> key_corners;
    cv::goodFeaturesToTrack(frame_mat(video, key), key_corners, kKeyCorners, kCornerQuality,
                            kCornerSpacingPx, background);
    for (std::size_t i = 1; i < n; ++i) {
        to_first[i] = to_first[i - 1] * steps[i - 1].camera.inv();
        std::size_t agreeing = 0;
        if (key_corners.size() >= kFewestKeyCorners) {
            const Similarity key_to_here = to_first[i].inv() * to_first[key];
            std::vector<cv::Point2f> here;
            for (const cv::Point2f& p : key_corners) {
                const cv::Vec3d moved = key_to_here * cv::Vec3d(p.x, p.y, 1);
                here.emplace_back(static_cast<float>(moved[0]), static_cast<float>(moved[1]));
            }
            std::vector<unsigned char> found;
            std::vector<float> errors;
            cv::calcOpticalFlowPyrLK(pyramids.of(key), pyramids.of(i), key_corners, here, found,
                                     errors, kPredictedWindow, kPredictedLevels, kTrackStop,
                                     cv::OPTFLOW_USE_INITIAL_FLOW);
            std::vector<cv::Point2f> from, to;
            for (std::size_t k = 0; k < key_corners.size(); ++k) {
                if (!found[k]) continue;
                from.push_back(here[k]);
                to.push_back(key_corners[k]);
            }
            if (from.size() >= kFewestKeyCorners / 2) {
                std::vector<unsigned char> agrees;
                const cv::Mat fit =
                    cv::estimateAffinePartial2D(from, to, agrees, cv::RANSAC, kCameraFitErrorPx);
                agreeing = static_cast<std::size_t>(std::count(agrees.begin(), agrees.end(), 1));
                if (!fit.empty() &&
                    static_cast<double>(agreeing) >= kCameraAgreeingShare * from.size()) {
                    to_first[i] = to_first[key] * from_affine(fit);
                } else {
                    agreeing = 0;
                }
            }
        }
        if (agreeing * 2 < key_corners.size() || key_corners.size() < kFewestKeyCorners) {
            key = i;
            cv::goodFeaturesToTrack(frame_mat(video, key), key_corners, kKeyCorners, kCornerQuality,
                                    kCornerSpacingPx, background);
        }
    }
    return to_first;
}

}  // namespace

TurnPlan plan_turn(const AnalysisVideo& video, const TurnOptions& options,
                   const std::filesystem::path& file, Progress* frame_progress) {
    const std::size_t n = video.frames.size();
    const double frames_per_s = video.info.frames_per_s > 0 ? video.info.frames_per_s : 30;
    const double clip_frames =
        std::max(static_cast<double>(n), std::round(video.info.duration_s * frames_per_s));
    if (clip_frames < kMinTurnFrames || n < 8) {
        throw InputError(file, "is too short: " + std::to_string(static_cast<int>(clip_frames)) +
                                   " frames, and a whole turn in at least " +
                                   std::to_string(kMinTurnFrames) + " distinct views is needed");
    }
    const int w = video.width_px, h = video.height_px;

    // Each step's features and camera motion; the camera's path from the first frame.
    // The steps are shared among the cores, a stretch of frames each (each its own pyramids),
    // the progress told by the first stretch's thread (the caller's). The frames are followed
    // twice (from frame to frame, then the object's features for the fit of its angles): the
    // progress counts both, 2 n frames.
    const int followed_total = static_cast<int>(2 * n);
    const auto tell_followed = [&](std::size_t done) {
        if (frame_progress != nullptr)
            frame_progress->frame_done(static_cast<int>(std::min(done, 2 * n - 1)), followed_total);
    };
    std::vector<Step> steps(n - 1);
    const int workers = static_cast<int>(std::clamp<std::size_t>(
        static_cast<std::size_t>(usable_cores()), 1, std::max<std::size_t>(1, (n - 1) / 16)));
    run_parallel(workers, [&](int worker) {
        const std::size_t begin = (n - 1) * static_cast<std::size_t>(worker) / workers;
        const std::size_t end = (n - 1) * static_cast<std::size_t>(worker + 1) / workers;
        Pyramids own(video, 2);
        for (std::size_t i = begin; i < end; ++i) {
            steps[i] = follow_step(video, own, i);
            if (worker == 0) tell_followed(std::min(n - 1, (i + 1) * workers + 1));
        }
    });
    tell_followed(n);
    Pyramids pyramids(video, 8);
    std::vector<Similarity> to_first(n, Similarity::eye());  // frame i's points to frame 0's
    double x_min = 0, x_max = 0;
    for (std::size_t i = 1; i < n; ++i) {
        to_first[i] = to_first[i - 1] * steps[i - 1].camera.inv();
        const cv::Vec3d centre = to_first[i] * cv::Vec3d(w / 2.0, h / 2.0, 1);
        x_min = std::min(x_min, centre[0] - w / 2.0);
        x_max = std::max(x_max, centre[0] - w / 2.0);
    }
    TurnPlan plan;
    plan.camera_walks = x_max - x_min > kWalkedShare * w;
    // A walked camera's path is the walk itself, not shake: the background does not tell how to
    // hold the object, and the frames are left where they are until the turn is found (then
    // held by the walk's drift over it, below).
    if (plan.camera_walks) std::fill(to_first.begin(), to_first.end(), Similarity::eye());

    // Where the object is: where features move otherwise than the camera makes them.
    std::vector<float> object_x, object_y;
    for (const Step& step : steps) {
        for (std::size_t j = 0; j < step.points.size(); ++j) {
            const cv::Point2f r = step.residuals[j];
            if (r.dot(r) < kObjectMotionPx * kObjectMotionPx) continue;
            object_x.push_back(step.points[j].x);
            object_y.push_back(step.points[j].y);
        }
    }
    const std::string how_to = ": film one slow turn of the object, a bit more than a whole one";
    if (object_x.size() < static_cast<std::size_t>(kMinObjectFeatures)) {
        throw InputError(file, "shows nothing turning" + how_to);
    }
    const double left = quantile(object_x, 0.05), right = quantile(object_x, 0.95);
    const double top = quantile(object_y, 0.05), bottom = quantile(object_y, 0.95);
    const double half_width = std::max(1.0, (right - left) / 2);

    // The camera's motion again, now from the features away from the object alone: the object's
    // slower features agree with the background's within the fit's error often enough to bias
    // each step a little, which the path from the first frame would add up.
    if (!plan.camera_walks) {
        const int margin_px = std::max(4, w / 40);
        const cv::Rect around_object =
            cv::Rect(
                cv::Point(static_cast<int>(left) - margin_px, static_cast<int>(top) - margin_px),
                cv::Point(static_cast<int>(std::ceil(right)) + margin_px,
                          static_cast<int>(std::ceil(bottom)) + margin_px)) &
            cv::Rect(0, 0, w, h);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            Step& step = steps[i];
            std::vector<cv::Point2f> from, to;
            for (std::size_t j = 0; j < step.points.size(); ++j) {
                const cv::Point2f p = step.points[j];
                if (p.x >= left && p.x <= right && p.y >= top && p.y <= bottom) continue;
                const cv::Vec3d moved = step.camera * cv::Vec3d(p.x, p.y, 1);
                from.push_back(p);
                to.emplace_back(static_cast<float>(moved[0]) + step.residuals[j].x,
                                static_cast<float>(moved[1]) + step.residuals[j].y);
            }
            if (from.size() < 12) continue;
            std::vector<unsigned char> agrees;
            const cv::Mat fit =
                cv::estimateAffinePartial2D(from, to, agrees, cv::RANSAC, kCameraFitErrorPx);
            const auto agreeing = std::count(agrees.begin(), agrees.end(), 1);
            if (fit.empty() || static_cast<double>(agreeing) < kCameraAgreeingShare * from.size())
                continue;
            const Similarity camera = from_affine(fit);
            for (std::size_t j = 0; j < step.points.size(); ++j) {
                const cv::Point2f p = step.points[j];
                const cv::Vec3d before = step.camera * cv::Vec3d(p.x, p.y, 1);
                const cv::Vec3d after = camera * cv::Vec3d(p.x, p.y, 1);
                step.residuals[j] += cv::Point2f(static_cast<float>(before[0] - after[0]),
                                                 static_cast<float>(before[1] - after[1]));
            }
            step.camera = camera;
        }
        to_first = keyed_path(video, pyramids, steps, around_object);
    }

    // The turn's measure: the features' mean motion across, beyond the camera's, over the
    // object, summed from the first frame. It grows with the turn's angle, not evenly (it
    // depends on what the object shows) but alike every time the same view comes by.
    std::vector<double> motion(n, 0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        double sum = 0;
        int count = 0;
        for (std::size_t j = 0; j < steps[i].points.size(); ++j) {
            const cv::Point2f p = steps[i].points[j];
            if (p.x < left || p.x > right || p.y < top || p.y > bottom) continue;
            sum += steps[i].residuals[j].x;
            ++count;
        }
        motion[i + 1] = motion[i] + (count > 0 ? sum / count : 0);
    }

    // The first view coming back: the first frame's object against each later frame, the
    // camera's motion taken out, at half size.
    const cv::Rect object_box = cv::Rect(cv::Point(static_cast<int>(left), static_cast<int>(top)),
                                         cv::Point(static_cast<int>(std::ceil(right)),
                                                   static_cast<int>(std::ceil(bottom)))) &
                                cv::Rect(0, 0, w, h);
    // The object may be matched a little off its first place: by a few pixels where the camera
    // walks (the frames are not steadied), by little else for a still camera (its path is
    // measured well enough), since a shift of a turning object's pattern looks like a turn.
    // A walked camera may also have come nearer or gone farther: the first view is matched at
    // sizes from kWalkedSizes, the search's margin wide enough for the largest.
    const std::vector<double> sizes =
        plan.camera_walks ? std::vector<double>(std::begin(kWalkedSizes), std::end(kWalkedSizes))
                          : std::vector<double>{1.0};
    const int margin_px = plan.camera_walks ? std::max(4, w / 40) : 2;
    const double growth = (*std::max_element(sizes.begin(), sizes.end()) - 1) / 2;  // each side
    const int margin_x = margin_px + static_cast<int>(std::ceil(object_box.width * growth));
    const int margin_y = margin_px + static_cast<int>(std::ceil(object_box.height * growth));
    const cv::Rect search_box =
        cv::Rect(object_box.x - margin_x, object_box.y - margin_y, object_box.width + 2 * margin_x,
                 object_box.height + 2 * margin_y) &
        cv::Rect(0, 0, w, h);
    std::vector<double> likeness(n, 1);
    std::vector<double> matched_size(n, 1);  // the size the first view is matched best at
    const bool object_matched = object_box.width >= 8 && object_box.height >= 8;
    // The first frame's object at a size, and the best match of it in frame i (its centre's
    // shift from the first frame's place in the frame, steadied; its likeness).
    const auto first_object_at = [&](double size) {
        cv::Mat sized;
        cv::resize(frame_mat(video, 0)(object_box), sized, cv::Size(), size, size, cv::INTER_AREA);
        return sized;
    };
    // The frame steadied, and the matches in it (a worker's own).
    struct Matching {
        cv::Mat warped, match;
    };
    const auto steadied = [&](std::size_t i, Matching& m) {
        const cv::Matx23d back(to_first[i](0, 0), to_first[i](0, 1), to_first[i](0, 2),
                               to_first[i](1, 0), to_first[i](1, 1), to_first[i](1, 2));
        cv::warpAffine(frame_mat(video, i), m.warped, back, cv::Size(w, h), cv::INTER_LINEAR,
                       cv::BORDER_REPLICATE);
    };
    const auto best_match = [&](const cv::Mat& sized, Matching& m, cv::Point2d* shift) {
        cv::Mat& match = m.match;
        cv::matchTemplate(m.warped(search_box), sized, match, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::Point at;
        cv::minMaxLoc(match, nullptr, &best, nullptr, &at);
        if (shift != nullptr)
            *shift = cv::Point2d(
                search_box.x + at.x + sized.cols / 2.0 - (object_box.x + object_box.width / 2.0),
                search_box.y + at.y + sized.rows / 2.0 - (object_box.y + object_box.height / 2.0));
        return best;
    };
    if (object_matched) {
        std::vector<std::pair<double, cv::Mat>> first_object;
        for (const double size : sizes) {
            cv::Mat sized = first_object_at(size);
            if (sized.cols <= search_box.width && sized.rows <= search_box.height)
                first_object.emplace_back(size, std::move(sized));
        }
        // The frames matched on all cores, each on its own.
        render::parallel_for(static_cast<int>(n) - 1, usable_cores(), [&](int j) {
            const std::size_t i = static_cast<std::size_t>(j) + 1;
            Matching own;
            steadied(i, own);
            likeness[i] = -1;
            for (const auto& [size, sized] : first_object) {
                const double likeness_here = best_match(sized, own, nullptr);
                if (likeness_here > likeness[i]) {
                    likeness[i] = likeness_here;
                    matched_size[i] = size;
                }
            }
        });
    }
    // An object that looks much alike all round (a patterned cylinder) never falls far below
    // its first view: the view has left once it falls halfway to the clip's typical likeness,
    // and is back once it rises well above that.
    std::vector<float> likeness_values(likeness.begin(), likeness.end());
    const double typical_likeness = quantile(likeness_values, 0.5);
    const double left_below = std::max(kLeftCorrelation, std::min(0.8, (typical_likeness + 1) / 2));
    const double back_above = std::max(kBackCorrelation, left_below + 0.1);
    std::size_t left_at = 0;
    while (left_at < n && likeness[left_at] > left_below) ++left_at;
    std::size_t back_at = left_at;
    while (back_at < n && likeness[back_at] < back_above) ++back_at;
    if (back_at >= n) {
        const double turns = std::abs(motion.back()) / (kMotionPerTurnInHalfWidths * half_width);
        const std::string held = turns >= 0.05 && turns < 0.95
                                     ? "holds about " + one_decimal(turns) + " of a turn"
                                     : "holds less than a whole turn";
        throw InputError(file, held + " (its first view does not come back)" + how_to);
    }
    // The best match while the view is back (until it leaves again): an object that looks
    // much alike all round may pass above the mark a little before its first view comes back.
    std::size_t peak = back_at;
    for (std::size_t i = back_at; i < n && likeness[i] > left_below; ++i) {
        if (likeness[i] > likeness[peak]) peak = i;
    }
    // Between frames: the top of a parabola through the peak and its neighbours.
    double end_index = static_cast<double>(peak);
    if (peak + 1 < n) {
        const double a = likeness[peak - 1], b = likeness[peak], c = likeness[peak + 1];
        const double curve = a - 2 * b + c;
        if (curve < 0) end_index += std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
    // A walked camera's drift nearer or farther, and across: the size (searched finely about the
    // best) and place at which the first view is found again where the turn ends.
    double end_size = 1;
    cv::Point2d end_shift(0, 0);
    if (plan.camera_walks && object_matched) {
        Matching at_peak;
        steadied(peak, at_peak);
        double best = -2;
        for (int step = -6; step <= 6; ++step) {
            const double size = matched_size[peak] + 0.005 * step;
            const cv::Mat sized = first_object_at(size);
            if (sized.cols > search_box.width || sized.rows > search_box.height) continue;
            cv::Point2d shift;
            const double likeness_here = best_match(sized, at_peak, &shift);
            if (likeness_here > best) {
                best = likeness_here;
                end_size = size;
                end_shift = shift;
            }
        }
    }
    // The angles fitted to the object's features followed over many frames, starting from their
    // motion (for a walked camera, with the object's place and size in each frame fitted too
    // where it wanders), taken where the fit holds.
    bool fitted = false;
    std::vector<cv::Point2d> axis;  // where the fit found the object's axis in each frame
    const std::size_t fit_last =
        std::min(n - 1, static_cast<std::size_t>(std::ceil(end_index)) + 1);
    const double estimated_turn = at_index(motion, end_index);
    if (estimated_turn != 0) {
        std::vector<double> initial(n);
        for (std::size_t i = 0; i < n; ++i) initial[i] = 2 * kPi * motion[i] / estimated_turn;
        const TurnFit fit =
            fit_turn(video, to_first, object_box, initial, fit_last, plan.camera_walks,
                     [&](std::size_t done) { tell_followed(n + done * n / (fit_last + 1)); });
        const double fitted_turn = fit.fitted ? at_index(fit.angle, end_index) : 0;
        if (fitted_turn > 1.5 * kPi && fitted_turn < 2.5 * kPi && fit.misfit_px <= kWellFittedPx) {
            for (std::size_t i = 0; i <= fit_last; ++i)
                motion[i] = fit.angle[i] * estimated_turn / (2 * kPi);
            fitted = true;
            axis = fit.axis;
        }
    }
    // Else (too few features followed, or a fit that does not hold): the features' motion is
    // their depth times the turn's rate; their depth, told by the rates over about 30 degrees of
    // turn around each frame, takes it out.
    if (!fitted) {
        const std::vector<double> rates = turn_rates(video, pyramids, to_first, object_box);
        const double raw_turn = std::abs(at_index(motion, end_index));
        std::vector<double> depth(n, std::nan(""));
        for (std::size_t i = 0; i + 1 < n; ++i) {
            double moved = 0, turned = 0;
            for (std::size_t j = 0; j + 1 < n; ++j) {
                if (std::isnan(rates[j]) || std::abs(motion[j] - motion[i]) > raw_turn / 8)
                    continue;
                moved += std::abs(motion[j + 1] - motion[j]);
                turned += rates[j] * (video.frames[j + 1].time_s - video.frames[j].time_s);
            }
            if (turned > 0) depth[i] = moved / turned;
        }
        std::vector<float> known;
        for (const double d : depth) {
            if (!std::isnan(d)) known.push_back(static_cast<float>(d));
        }
        if (known.size() * 2 > n) {
            const double typical = quantile(known, 0.5);
            std::vector<double> angle(n, 0);
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const double d =
                    std::isnan(depth[i]) ? typical : std::clamp(depth[i], typical / 3, typical * 3);
                angle[i + 1] = angle[i] + (motion[i + 1] - motion[i]) / d;
            }
            motion = angle;
        }
    }
    const double turn_motion = at_index(motion, end_index);
    std::vector<double> times(n);
    for (std::size_t i = 0; i < n; ++i) times[i] = video.frames[i].time_s;
    plan.start_s = times[0];
    plan.end_s = at_index(times, end_index);
    if ((plan.end_s - plan.start_s) * frames_per_s < kMinTurnFrames) {
        throw InputError(file, "turns once in " +
                                   std::to_string(static_cast<int>(
                                       std::lround((plan.end_s - plan.start_s) * frames_per_s))) +
                                   " frames; at least " + std::to_string(kMinTurnFrames) +
                                   " distinct views are needed: film a slower turn");
    }

    // The share of the turn at each frame, never going back (a jitter while it pauses).
    const std::size_t last = std::min(n - 1, static_cast<std::size_t>(std::ceil(end_index)));
    std::vector<double> progress(last + 1, 0);
    for (std::size_t i = 1; i <= last; ++i)
        progress[i] = std::clamp(std::max(progress[i - 1], motion[i] / turn_motion), 0.0, 1.0);
    progress[last] = std::max(progress[last], 1.0);
    // A walked camera's pictures held around the object: its drift over the turn (found where
    // the first view comes back) taken out of each frame in the share of the turn it has come,
    // about the object's place in the first frame. What the drift does in between is not known:
    // taken as even through the turn.
    // Where the fit found the object's axis in each frame (it wandered: a walk held by hand),
    // the axis is taken back there instead, and the hand's shake with it.
    if (plan.camera_walks) {
        const cv::Point2d centre(object_box.x + object_box.width / 2.0,
                                 object_box.y + object_box.height / 2.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double share = progress[std::min(i, last)];
            const double size = 1 + share * (end_size - 1);
            cv::Point2d from = centre + share * end_shift, to = centre;
            if (i < axis.size()) {
                from = axis[i];
                to = axis[0];
            }
            // The frame's point p to the first's: the object's axis back, its size undone.
            to_first[i] = Similarity(1 / size, 0, to.x - from.x / size, 0, 1 / size,
                                     to.y - from.y / size, 0, 0, 1);
        }
    }
    // Where (fractional frame index) a share of the turn is reached.
    const auto index_of = [&](double share) {
        for (std::size_t i = 1; i <= last; ++i) {
            if (progress[i] < share) continue;
            const double rise = progress[i] - progress[i - 1];
            return static_cast<double>(i - 1) + (rise > 0 ? (share - progress[i - 1]) / rise : 0);
        }
        return static_cast<double>(last);
    };
    // The turn between neighbouring frames where it is fastest (leaving out the odd step that
    // a jitter of the estimate makes).
    std::vector<float> deg_per_frame;
    for (std::size_t i = 1; i <= last; ++i) {
        deg_per_frame.push_back(
            static_cast<float>(360 * (progress[i] - progress[i - 1]) /
                               std::max(1e-9, (times[i] - times[i - 1]) * frames_per_s)));
    }
    plan.fastest_deg_per_frame = quantile(deg_per_frame, 0.95);

    plan.counter_clockwise = turn_motion > 0;  // the near side moves left to right
    plan.turn_told = options.turn == Turn::kAuto;
    if (options.turn != Turn::kAuto)
        plan.counter_clockwise = options.turn == Turn::kCounterClockwise;
    // Each eye's view is the frame nearest its angle: frames further apart than the eye angle
    // would make the depth of the pairs uneven.
    plan.flat = plan.fastest_deg_per_frame > options.eye_angle_deg;
    plan.eye_angle_deg = plan.flat ? 0 : options.eye_angle_deg;

    // The brightness of each frame, linear light: of the background where there is one around
    // the object (the object's own sides may differ), else of the whole frame.
    static const std::array<double, 256> linear = linear_levels();
    std::vector<double> brightness(n);
    const bool background_around =
        !plan.camera_walks && static_cast<double>(object_box.area()) < 0.6 * w * h;
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<std::uint8_t>& grey = video.frames[i].grey;
        double sum = 0;
        std::size_t count = 0;
        for (int y = 0; y < h; y += 2) {
            for (int x = 0; x < w; x += 2) {
                if (background_around && object_box.contains(cv::Point(x, y))) continue;
                sum += linear[grey[static_cast<std::size_t>(y) * w + x]];
                ++count;
            }
        }
        brightness[i] = count > 0 ? sum / static_cast<double>(count) : 0;
    }

    // The views: picture k shows the object turned counter-clockwise by k x 15 degrees from the
    // first view; the left eye's view half the eye angle further counter-clockwise, the right
    // eye's half the eye angle back (seen by the left eye, a near point turning that way lies
    // further right).
    const auto view_at = [&](double ccw_deg) {
        double share = (plan.counter_clockwise ? ccw_deg : -ccw_deg) / 360.0;
        share -= std::floor(share);
        double index = index_of(share);
        // The view the reader gives for a time is the latest at or before it: ask a little
        // after the nearest view's time (of the views kept, or of a frame of the clip's rate),
        // and plan with where that view is.
        const double wanted_s = at_index(times, index);
        double frame_time = std::round(wanted_s * frames_per_s) / frames_per_s;
        if (!video.views.empty()) {
            const auto after = std::lower_bound(
                video.views.begin(), video.views.end(), wanted_s,
                [](const KeptView& view, double time_s) { return view.time_s < time_s; });
            frame_time = after == video.views.end() ? video.views.back().time_s : after->time_s;
            if (after != video.views.begin() &&
                (after == video.views.end() ||
                 wanted_s - (after - 1)->time_s < after->time_s - wanted_s))
                frame_time = (after - 1)->time_s;
        }
        std::size_t after = 1;
        while (after < last && times[after] < frame_time) ++after;
        const double span = times[after] - times[after - 1];
        index = static_cast<double>(after - 1) +
                (span > 0 ? std::clamp((frame_time - times[after - 1]) / span, 0.0, 1.0) : 0);
        PlannedView view;
        view.time_s = frame_time + 0.25 / frames_per_s;
        view.progress = at_index(progress, index);
        const auto i = static_cast<std::size_t>(std::floor(index));
        const std::size_t j = std::min(i + 1, n - 1);
        const double f = index - static_cast<double>(i);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                view.to_first[static_cast<std::size_t>(r * 3 + c)] =
                    to_first[i](r, c) * (1 - f) + to_first[j](r, c) * f;
            }
        }
        view.gain = at_index(brightness, index);  // the brightness, made a gain below
        return view;
    };
    const double half_eye = plan.eye_angle_deg / 2;
    for (int k = 0; k < kPictureCount; ++k) {
        const double ccw_deg = 360.0 * k / kPictureCount;
        plan.pictures.push_back({view_at(ccw_deg + half_eye), view_at(ccw_deg - half_eye)});
    }
    double mean_brightness = 0;
    for (const PlannedPair& pair : plan.pictures)
        mean_brightness += (pair.left.gain + pair.right.gain) / (2.0 * kPictureCount);
    for (PlannedPair& pair : plan.pictures) {
        for (PlannedView* view : {&pair.left, &pair.right}) {
            view->gain = view->gain > 0 ? std::clamp(mean_brightness / view->gain, 0.25, 4.0) : 1;
        }
    }
    if (frame_progress != nullptr) frame_progress->frame_done(followed_total, followed_total);
    return plan;
}

}  // namespace carousel::frames
