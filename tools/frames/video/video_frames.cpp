#include "video_frames.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <stdexcept>

#include "turn_tracking.h"
#include "video_pictures.h"

namespace carousel::frames {

namespace {

constexpr int kHalfWidthPx = kPictureWidthPx / 2;
// The views the pictures may be made of, at the pictures' size: a phone's frames, up to 30 a
// second, so that each eye's view is within a frame of its angle.
constexpr double kViewsPerS = 30;

// The process's threads, from /proc: the reader forks, which only one thread may do.
int thread_count() {
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return error ? 1 : count;
}

// OpenCV runs its work on the caller's thread: it then starts no threads of its own, and the
// reader's children are forked from a process of one thread.
void keep_opencv_on_this_thread() {
    cv::setNumThreads(0);
    cv::ocl::setUseOpenCL(false);
}

}  // namespace

std::vector<Picture> pictures_from_video(const std::filesystem::path& file,
                                         const VideoOptions& options, Progress& progress) {
    keep_opencv_on_this_thread();
    const AnalysisVideo video =
        read_analysis_frames(file, kAnalysisSidePx, kAnalysisFramesPerS, options.limits,
                             {kHalfWidthPx, kPictureHeightPx, kViewsPerS});
    const TurnPlan plan = plan_turn(video, {options.turn, options.eye_angle_deg}, file, &progress);
    std::vector<double> times;
    for (const PlannedPair& pair : plan.pictures) {
        times.push_back(pair.left.time_s);
        times.push_back(pair.right.time_s);
    }
    if (thread_count() != 1) {
        throw std::logic_error("a thread runs where the video's reader is to be forked");
    }
    const std::vector<FullFrame> frames = read_full_frames(file, video, times, options.limits);
    progress.note(turn_summary(plan, video.lost_frames));
    return compose_pictures(plan, frames, video.width_px, progress);
}

}  // namespace carousel::frames
