// Pictures made from encoded clips (H.264, VP9, one stored on its side) end to end (the reader's
// two passes, the plan, the making): each made half is matched against every frame of the rendered
// clip, whose angles are known, to tell which view it shows. Each picture must show k x 15 degrees
// of one counter-clockwise turn, its left eye's view the eye angle further counter-clockwise than
// its right eye's.
#include "video_frames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "turn_clip.h"

namespace carousel::frames {
namespace {

using testing::Clip;
using testing::ClipOptions;
using testing::ClipRenderer;

constexpr int kWidthPx = 480, kHeightPx = 360;
// Frames are compared this small.
constexpr int kMatchWidthPx = 120, kMatchHeightPx = 90;

class NullProgress : public Progress {
public:
    void picture_done(int, int) override {}
    void note(const std::string& line) override { summary = line; }
    std::string summary;
};

double wrapped(double deg) {
    deg = std::fmod(deg, 360);
    if (deg > 180) deg -= 360;
    if (deg <= -180) deg += 360;
    return deg;
}

cv::Mat small_grey(const cv::Mat& rgb) {
    cv::Mat grey, small;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, small, cv::Size(kMatchWidthPx, kMatchHeightPx), 0, 0, cv::INTER_AREA);
    small.convertTo(small, CV_32F);
    return small;
}

// The true angle of the clip's frame that `half` (a made picture's half) shows: the frame
// whose view correlates best with it.
double angle_shown(const cv::Mat& half, const std::vector<cv::Mat>& frames, const Clip& clip) {
    // The clip's frame was fitted into the half: 512 wide, centred across its height.
    const int shown_height = kPictureWidthPx / 2 * kHeightPx / kWidthPx;
    const cv::Mat view =
        half(cv::Rect(0, (kPictureHeightPx - shown_height) / 2, kPictureWidthPx / 2, shown_height));
    const cv::Mat small = small_grey(view);
    double best = -2;
    std::size_t best_frame = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::Mat score;
        cv::matchTemplate(frames[i], small, score, cv::TM_CCOEFF_NORMED);
        if (score.at<float>(0, 0) > best) best = score.at<float>(0, 0), best_frame = i;
    }
    return clip.turn_deg[best_frame];
}

struct EncodedCase {
    const char* kind;  // make_turn_clip's
    const char* file;
    bool clockwise;
};

class EncodedClip : public ::testing::TestWithParam<EncodedCase> {};

// Each case runs in a process of its own (as CTest runs them): the clip is encoded by
// make_turn_clip in a child, read while this process runs one thread (the reader forks), and
// only then rendered here to judge by (the renderer's threads stay).
TEST_P(EncodedClip, PicturesShowEvenAnglesOfOneCounterClockwiseTurnInStereo) {
    const EncodedCase& c = GetParam();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("carousel-video-test-" + std::to_string(getpid()) + "-" + c.file);
    const std::string make = std::string(MAKE_TURN_CLIP) + " " + c.kind + " " + file.string();
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    NullProgress progress;
    std::vector<Picture> pictures;
    try {
        pictures = pictures_from_video(file, {}, progress);
    } catch (const std::exception& error) {
        std::filesystem::remove(file);
        FAIL() << error.what();
    }
    std::filesystem::remove(file);
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kPictureCount));
    EXPECT_NE(progress.summary.find(c.clockwise ? " clockwise" : "counter-clockwise"),
              std::string::npos)
        << progress.summary;

    ClipOptions options;
    ASSERT_TRUE(testing::named_clip(c.kind, &options));
    const ClipRenderer renderer(kWidthPx, kHeightPx);
    const Clip clip = renderer.clip(options);
    std::vector<cv::Mat> frames;
    for (const auto& rgb : clip.rgb) {
        frames.push_back(small_grey(
            cv::Mat(kHeightPx, kWidthPx, CV_8UC3, const_cast<std::uint8_t*>(rgb.data()))));
    }
    const double first = clip.turn_deg[0];
    double sum_error = 0, sum_eye = 0, worst_error = 0, worst_eye = 0;
    for (int k = 0; k < kPictureCount; ++k) {
        const cv::Mat picture(kPictureHeightPx, kPictureWidthPx, CV_8UC3,
                              const_cast<std::uint8_t*>(pictures[k].rgb.data()));
        const int half = kPictureWidthPx / 2;
        // Counter-clockwise from the first view, as the renderer counts.
        const double left =
            angle_shown(picture(cv::Rect(0, 0, half, kPictureHeightPx)), frames, clip) - first;
        const double right =
            angle_shown(picture(cv::Rect(half, 0, half, kPictureHeightPx)), frames, clip) - first;
        const double eye = wrapped(left - right);
        const double error = wrapped(right + eye / 2 - 15.0 * k);
        sum_error += std::abs(error) / kPictureCount;
        worst_error = std::max(worst_error, std::abs(error));
        worst_eye = std::max(worst_eye, std::abs(eye - 4));
        // Within a few degrees of its place (a frame is 1.2 to 1.9 degrees of turn here).
        EXPECT_LT(std::abs(error), 5.0) << "picture " << k;
        // The left eye's view further counter-clockwise by the eye angle, within a frame each
        // way and the estimate's error over that small turn.
        EXPECT_GT(eye, 4 - 3.0) << "picture " << k;
        EXPECT_LT(eye, 4 + 3.0) << "picture " << k;
        sum_eye += std::abs(eye - 4) / kPictureCount;
    }
    std::printf(
        "%s: picture angle error %.2f deg on average, %.2f at worst; worst eye angle "
        "error %.2f deg\n",
        c.file, sum_error, worst_error, worst_eye);
    EXPECT_LT(sum_error, 2.5);
    EXPECT_LT(sum_eye, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, EncodedClip,
                         ::testing::Values(EncodedCase{"ccw", "h264.mp4", false},
                                           EncodedCase{"cw", "vp9.webm", true},
                                           EncodedCase{"rotated", "rotated.mp4", false}),
                         [](const ::testing::TestParamInfo<EncodedCase>& param) {
                             return std::string(param.param.kind);
                         });

}  // namespace
}  // namespace carousel::frames
