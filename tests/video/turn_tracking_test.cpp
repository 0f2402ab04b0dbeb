// The turn followed through clips rendered here, whose every frame's angle is known: a table
// of ways of filming, each judged by the angles of the views the plan picks (even steps of
// 15 degrees over one whole counter-clockwise turn, the eyes' views the eye angle apart with
// the left eye's turned further counter-clockwise), and by the pictures made of them (held
// still, no flicker). Then the clips the plan refuses.
#include "turn_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>

#include "turn_clip.h"
#include "video_pictures.h"

namespace carousel::frames {
namespace {

using testing::Clip;
using testing::ClipOptions;
using testing::ClipRenderer;

constexpr double kPi = std::numbers::pi;
constexpr int kWidthPx = 480, kHeightPx = 360;

const ClipRenderer& renderer() {
    static const ClipRenderer shared(kWidthPx, kHeightPx);
    return shared;
}

// Degrees in (-180, 180].
double wrapped(double deg) {
    deg = std::fmod(deg, 360);
    if (deg > 180) deg -= 360;
    if (deg <= -180) deg += 360;
    return deg;
}

// The true turn of the frame the reader gives for time_s (the latest at or before it).
// The clip's frame shown at time_s.
std::size_t frame_at(const Clip& clip, double time_s) {
    const auto i = static_cast<std::size_t>(std::floor(time_s * clip.frames_per_s + 1e-6));
    return std::min(i, clip.turn_deg.size() - 1);
}

double true_turn(const Clip& clip, double time_s) {
    return clip.turn_deg.at(frame_at(clip, time_s));
}

// How a planned view shows the object, by the clip's truth: where its axis (the frame's middle
// as the camera moved it) is taken, in the first frame's small pixels, and how large the object
// shows against the first frame.
struct Shown {
    double x, y, size;
};
Shown shown_by(const PlannedView& view, const Clip& clip, const AnalysisVideo& video) {
    const std::size_t i = frame_at(clip, view.time_s);
    const double small = static_cast<double>(video.width_px) / clip.width_px;
    const double x = clip.middle_x_px[i] * small, y = clip.middle_y_px[i] * small;
    const auto& a = view.to_first;
    return {a[0] * x + a[1] * y + a[2], a[3] * x + a[4] * y + a[5],
            clip.scale[i] * std::sqrt(std::abs(a[0] * a[4] - a[1] * a[3]))};
}

class NullProgress : public Progress {
public:
    void picture_done(int, int) override {}
    void note(const std::string&) override {}
};

// A case's name in the test's name.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

struct GoodCase {
    const char* name;
    ClipOptions options;
    bool clockwise = false;
    // How far (degrees) a picture may be from its place at worst, and on average.
    double worst_deg = 5, mean_deg = 2.5;
};

std::vector<GoodCase> good_cases() {
    const double pace = 36;  // degrees a second: a turn in 10 s
    return {
        {"uneven_pace",
         {.turn_deg_at =
              [=](double t) {
                  return pace * (t + 0.6 * std::sin(2 * kPi * t / 4) * 4 / (2 * kPi));
              },
          .duration_s = 11.5}},
        {"pause",
         {.turn_deg_at =
              [=](double t) {
                  const double moving = std::min(t, 3.0) + std::max(0.0, t - 5.0);
                  return 1.3 * pace * moving;
              },
          .duration_s = 11.5}},
        {"shake_and_size_drift",
         {.turn_deg_at = [=](double t) { return pace * t; },
          .duration_s = 11,
          .shake_px = 4,
          .roll_deg = 1.5,
          .size_drift = 0.12}},
        {"exposure_ramp",
         {.turn_deg_at = [=](double t) { return pace * t; },
          .duration_s = 11,
          .exposure_ramp = 0.7}},
        {"clockwise", {.turn_deg_at = [=](double t) { return -pace * t; }, .duration_s = 11}, true},
        {"turn_and_a_third", {.turn_deg_at = [=](double t) { return pace * t; }, .duration_s = 13}},
        // A slow turn: hundreds of frames, over which a camera's path added up from frame to
        // frame drifts, though the camera is still.
        {"slow_turn", {.turn_deg_at = [=](double t) { return pace * t / 2.5; }, .duration_s = 27}},
        // The camera walked once around the object, keeping it in one place, the background
        // sweeping past; coming nearer on its way, so that the object grows by an eighth;
        {"walked_around",
         {.turn_deg_at = [=](double t) { return pace * t; }, .duration_s = 11, .walked = true}},
        {"walked_nearer",
         {.turn_deg_at = [=](double t) { return pace * t; },
          .duration_s = 11,
          .walked = true,
          .size_drift = 0.12}},
        // ... and held by hand, the object wandering in the frame: its place and size in each
        // frame are fitted with the turn, less well.
        {"walked_by_hand",
         {.turn_deg_at = [=](double t) { return pace * t; },
          .duration_s = 11,
          .walked = true,
          .shake_px = 4,
          .size_drift = 0.12},
         false,
         8,
         4},
    };
}

class GoodClip : public ::testing::TestWithParam<GoodCase> {};

// The pictures of a plan made from the clip's own frames (as the reader's second pass gives).
std::vector<Picture> pictures_of(const TurnPlan& plan, const Clip& clip, int analysis_width_px) {
    std::vector<FullFrame> frames;
    for (const PlannedPair& pair : plan.pictures) {
        for (const PlannedView* view : {&pair.left, &pair.right}) {
            const auto i = std::min(
                clip.rgb.size() - 1,
                static_cast<std::size_t>(std::floor(view->time_s * clip.frames_per_s + 1e-6)));
            frames.push_back({clip.time_s[i], clip.width_px, clip.height_px, clip.rgb[i]});
        }
    }
    NullProgress progress;
    return compose_pictures(plan, frames, analysis_width_px, progress);
}

cv::Mat grey_half(const Picture& picture, int side) {
    const cv::Mat rgb(kPictureHeightPx, kPictureWidthPx, CV_8UC3,
                      const_cast<std::uint8_t*>(picture.rgb.data()));
    cv::Mat grey;
    cv::cvtColor(
        rgb(cv::Rect(side * kPictureWidthPx / 2, 0, kPictureWidthPx / 2, kPictureHeightPx)), grey,
        cv::COLOR_RGB2GRAY);
    return grey;
}

TEST_P(GoodClip, PicksEvenAnglesOfOneTurnInStereoHeldStillWithoutFlicker) {
    const GoodCase& c = GetParam();
    const Clip clip = renderer().clip(c.options);
    const AnalysisVideo video = testing::analysis_of(clip, kAnalysisSidePx, kAnalysisFramesPerS);
    const TurnPlan plan = plan_turn(video, {}, "clip.mp4");

    EXPECT_EQ(plan.counter_clockwise, !c.clockwise);
    EXPECT_FALSE(plan.flat);
    EXPECT_EQ(plan.camera_walks, c.options.walked);
    ASSERT_EQ(plan.pictures.size(), static_cast<std::size_t>(kPictureCount));
    // Where the whole turn ends, by the truth.
    const double first = clip.turn_deg[0];
    double worst_step = 0, worst_eye = 0, sum_error = 0, sum_eye = 0, previous = -1;
    for (int k = 0; k < kPictureCount; ++k) {
        const PlannedPair& pair = plan.pictures[k];
        // Counter-clockwise from the first view, as the built-in pictures turn.
        const double left = true_turn(clip, pair.left.time_s) - first;
        const double right = true_turn(clip, pair.right.time_s) - first;
        const double middle = right + wrapped(left - right) / 2;
        const double error = wrapped(middle - 15.0 * k);
        const double eye = wrapped(left - right);
        worst_step = std::max(worst_step, std::abs(error));
        worst_eye = std::max(worst_eye, std::abs(eye - 4));
        sum_error += std::abs(error) / kPictureCount;
        // In order through one whole turn, each picture within a few degrees of its place (a
        // frame of the clip is 1.2 to 1.9 degrees of turn here).
        if (k > 0) {
            const double step = wrapped(middle - previous);
            EXPECT_GT(step, 5) << "picture " << k;
            EXPECT_LT(step, 25) << "picture " << k;
        }
        previous = middle;
        EXPECT_LT(std::abs(error), c.worst_deg) << "picture " << k;
        // The left eye's view turned further counter-clockwise, by the eye angle (within a frame
        // each way, and the estimate's error over that small turn).
        EXPECT_GT(eye, 4 - 3.0) << "picture " << k;
        EXPECT_LT(eye, 4 + 3.0) << "picture " << k;
        sum_eye += std::abs(eye - 4) / kPictureCount;
    }
    EXPECT_LT(sum_error, c.mean_deg);
    EXPECT_LT(sum_eye, 1.0);
    // A walked camera's pictures held around the object: its size kept within a quarter of the
    // walk's drift (12 % over the turn, where it drifts) and its axis within 2 pixels (of the
    // small frames) and half of where the hand's shake took it (the shake is taken out where
    // the fit finds the object's place in each frame, not wholly).
    if (c.options.walked) {
        const Shown start = shown_by(plan.pictures[0].left, clip, video);
        const std::size_t first_frame = frame_at(clip, plan.pictures[0].left.time_s);
        const double small = static_cast<double>(video.width_px) / clip.width_px;
        double worst_size = 0, worst_place = 0, worst_shake = 0;
        for (const PlannedPair& pair : plan.pictures) {
            for (const PlannedView* view : {&pair.left, &pair.right}) {
                const Shown here = shown_by(*view, clip, video);
                worst_size = std::max(worst_size, std::abs(here.size / start.size - 1));
                worst_place = std::max(worst_place, std::hypot(here.x - start.x, here.y - start.y));
                const std::size_t i = frame_at(clip, view->time_s);
                worst_shake = std::max(
                    worst_shake,
                    small * std::hypot(clip.middle_x_px[i] - clip.middle_x_px[first_frame],
                                       clip.middle_y_px[i] - clip.middle_y_px[first_frame]));
            }
        }
        std::printf(
            "%s: the object's size held within %.3f, its axis within %.2f px (the "
            "hand's shake: %.2f)\n",
            c.name, worst_size, worst_place, worst_shake);
        EXPECT_LT(worst_size, 0.03);
        EXPECT_LT(worst_place, 2.0 + worst_shake / 2);
    }
    std::printf(
        "%s: turn found %.2f-%.2f s; picture angle error %.2f deg on average, %.2f at "
        "worst; worst eye angle error %.2f deg\n",
        c.name, plan.start_s, plan.end_s, sum_error, worst_step, worst_eye);

    // Held still and without flicker: the backdrop matches across the
    // 24 pictures; each pair's halves are alike in brightness.
    const std::vector<Picture> pictures = pictures_of(plan, clip, video.width_px);
    const cv::Mat first_left = grey_half(pictures[0], 0);
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(first_left, corners, 400, 0.01, 6);
    double worst_shift = 0, worst_scale = 0, brightest = 0, darkest = 1e9, worst_pair = 0;
    for (int k = 0; k < kPictureCount; ++k) {
        const cv::Mat left = grey_half(pictures[k], 0), right = grey_half(pictures[k], 1);
        // The brightness of the backdrop at the left of the clip's frame (the object is in the
        // middle). Where the background sweeps past, what the pictures show changes and so does
        // their brightness: only each pair's halves are compared, where both show the frame (a
        // walked camera's frames, steadied, leave their black edges in different places).
        const cv::Rect backdrop =
            c.options.walked ? cv::Rect(0, 0, left.cols, left.rows) : cv::Rect(50, 260, 60, 240);
        const cv::Mat shown = (left(backdrop) > 0) & (right(backdrop) > 0);
        const double left_mean = cv::mean(left(backdrop), shown)[0];
        const double right_mean = cv::mean(right(backdrop), shown)[0];
        worst_pair = std::max(worst_pair, std::abs(left_mean - right_mean) / left_mean);
        if (c.options.walked) continue;
        brightest = std::max(brightest, left_mean);
        darkest = std::min(darkest, left_mean);
        std::vector<cv::Point2f> moved;
        std::vector<unsigned char> found;
        std::vector<float> errors;
        cv::calcOpticalFlowPyrLK(first_left, left, corners, moved, found, errors);
        std::vector<cv::Point2f> from, to;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            if (found[i]) from.push_back(corners[i]), to.push_back(moved[i]);
        }
        std::vector<unsigned char> agree;
        const cv::Mat m = cv::estimateAffinePartial2D(from, to, agree, cv::RANSAC, 1.0);
        ASSERT_FALSE(m.empty());
        const double scale = std::hypot(m.at<double>(0, 0), m.at<double>(1, 0));
        // The shift of the half's centre.
        const double cx = kPictureWidthPx / 4.0, cy = kPictureHeightPx / 2.0;
        const double sx =
            m.at<double>(0, 0) * cx + m.at<double>(0, 1) * cy + m.at<double>(0, 2) - cx;
        const double sy =
            m.at<double>(1, 0) * cx + m.at<double>(1, 1) * cy + m.at<double>(1, 2) - cy;
        worst_shift = std::max(worst_shift, std::hypot(sx, sy));
        worst_scale = std::max(worst_scale, std::abs(scale - 1));
    }
    std::printf("%s: worst pair difference %.3f\n", c.name, worst_pair);
    EXPECT_LT(worst_pair, 0.03);
    if (c.options.walked) return;
    std::printf("%s: worst shift %.2f px, worst scale %.4f, brightness %.1f-%.1f\n", c.name,
                worst_shift, worst_scale, darkest, brightest);
    EXPECT_LT(worst_shift, 2.0);
    EXPECT_LT(worst_scale, 0.01);
    EXPECT_LT(brightest / darkest, 1.06);
}

INSTANTIATE_TEST_SUITE_P(Clips, GoodClip, ::testing::ValuesIn(good_cases()), case_name<GoodCase>);

// The sense of the pairs checked against the renderer's own stereo pair, whose truth is known:
// from the right eye's view to the left eye's, points move across as they do when the object
// turns a little further counter-clockwise (near points right, far ones less), so the left
// eye's view is the one turned further counter-clockwise.
TEST(StereoSense, TheLeftEyeSeesTheObjectTurnedFurtherCounterClockwise) {
    const std::vector<std::uint8_t> pair = renderer().stereo(20);
    const std::vector<std::uint8_t> turned = renderer().stereo(23);
    const auto grey = [](const std::vector<std::uint8_t>& rgb, int side) {
        const cv::Mat both(kHeightPx, 2 * kWidthPx, CV_8UC3, const_cast<std::uint8_t*>(rgb.data()));
        cv::Mat g;
        cv::cvtColor(both(cv::Rect(side * kWidthPx, 0, kWidthPx, kHeightPx)), g,
                     cv::COLOR_RGB2GRAY);
        return g;
    };
    const cv::Mat right_eye = grey(pair, 1), left_eye = grey(pair, 0);
    const cv::Mat right_turned = grey(turned, 1);
    std::vector<cv::Point2f> corners, to_left, to_turned;
    cv::goodFeaturesToTrack(right_eye, corners, 300, 0.01, 5);
    std::vector<unsigned char> found_left, found_turned;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(right_eye, left_eye, corners, to_left, found_left, errors);
    cv::calcOpticalFlowPyrLK(right_eye, right_turned, corners, to_turned, found_turned, errors);
    // The two motions across, each less its mean: alike (correlated) or opposed.
    std::vector<double> eyes, turn;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (!found_left[i] || !found_turned[i]) continue;
        eyes.push_back(to_left[i].x - corners[i].x);
        turn.push_back(to_turned[i].x - corners[i].x);
    }
    ASSERT_GT(eyes.size(), 50u);
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (const double x : v) sum += x;
        return sum / static_cast<double>(v.size());
    };
    const double eyes_mean = mean(eyes), turn_mean = mean(turn);
    double together = 0, eyes_spread = 0, turn_spread = 0;
    for (std::size_t i = 0; i < eyes.size(); ++i) {
        together += (eyes[i] - eyes_mean) * (turn[i] - turn_mean);
        eyes_spread += (eyes[i] - eyes_mean) * (eyes[i] - eyes_mean);
        turn_spread += (turn[i] - turn_mean) * (turn[i] - turn_mean);
    }
    const double correlation = together / std::sqrt(eyes_spread * turn_spread);
    std::printf(
        "right eye to left eye against a further counter-clockwise turn: correlation %.2f\n",
        correlation);
    EXPECT_GT(correlation, 0.5);
}

// Clips the plan refuses, each with the line's words.
struct BadCase {
    const char* name;
    ClipOptions options;
    const char* says;
    double turns = 0;  // how much of a turn the line should say the clip holds, if anything
};

class BadClip : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadClip, IsRefusedSayingWhy) {
    const BadCase& c = GetParam();
    const Clip clip = renderer().clip(c.options);
    try {
        plan_turn(testing::analysis_of(clip, kAnalysisSidePx, kAnalysisFramesPerS), {}, "clip.mp4");
        FAIL() << "no error";
    } catch (const InputError& error) {
        EXPECT_EQ(error.file(), "clip.mp4");
        const std::string what = error.what();
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
        // An estimate from how far the object's features moved: within a fifth of a turn.
        if (c.turns > 0) {
            const std::size_t at = what.find("holds about ");
            ASSERT_NE(at, std::string::npos) << what;
            EXPECT_NEAR(std::stod(what.substr(at + 12)), c.turns, 0.2) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, BadClip,
    ::testing::Values(
        BadCase{"nothing_turning",
                {.turn_deg_at = [](double) { return 30.0; }, .duration_s = 4},
                "shows nothing turning"},
        BadCase{"less_than_a_turn",
                {.turn_deg_at = [](double time_s) { return 36 * time_s; }, .duration_s = 7},
                "of a turn (its first view does not come back)",
                0.7},
        BadCase{"too_short",
                {.turn_deg_at = [](double time_s) { return 360 * time_s; }, .duration_s = 0.6},
                "is too short"}),
    case_name<BadCase>);

}  // namespace
}  // namespace carousel::frames
