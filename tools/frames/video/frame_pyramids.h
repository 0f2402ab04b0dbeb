// The small grey frames' image pyramids for OpenCV's Lucas-Kanade, shared by the turn's
// tracking (turn_tracking.cpp) and the fit of its angles (turn_angles.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

#include "video_reader.h"

namespace carousel::frames {

inline cv::Mat frame_mat(const AnalysisVideo& video, std::size_t i) {
    // OpenCV reads it only: the const is cast away for its constructor.
    return cv::Mat(video.height_px, video.width_px, CV_8UC1,
                   const_cast<std::uint8_t*>(video.frames[i].grey.data()));
}

// Lucas-Kanade's search: the window, the pyramid's levels below the frame, when to stop.
inline const cv::Size kTrackWindow(15, 15);
inline constexpr int kPyramidLevels = 3;
inline const cv::TermCriteria kTrackStop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03);
// A search that starts at a prediction (the frame's main shift, a feature's last motion, the
// camera's path so far) needs the pyramid's next level only, at half the cost of all four.
inline constexpr int kPredictedLevels = 1;
// A feature followed is checked by following it back from where it was found, the search
// starting where it was: at full size only, where one followed well is found again at once
// and one that slid (along an edge, onto another feature) moves off.
inline constexpr int kBackCheckLevels = 0;

// The frames' image pyramids (with their derivatives) for Lucas-Kanade, each built once and
// kept while the frames about it are followed: a tracking call given two frames would build
// both their pyramids again, and each frame takes part in several calls. The last `kept`
// frames asked for are held (a few, not the whole clip's).
class Pyramids {
public:
    Pyramids(const AnalysisVideo& video, std::size_t kept) : video_(video), kept_(kept) {}
    // Frame i's pyramid (its Mats share their data, so it stays valid while held).
    std::vector<cv::Mat> of(std::size_t i) {
        ++clock_;
        for (Entry& entry : entries_) {
            if (entry.index != i) continue;
            entry.used = clock_;
            return entry.levels;
        }
        if (entries_.size() < kept_) {
            entries_.emplace_back();
        }
        Entry& entry =
            *std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.used < b.used; });
        entry.index = i;
        entry.used = clock_;
        entry.levels.clear();
        cv::buildOpticalFlowPyramid(frame_mat(video_, i), entry.levels, kTrackWindow,
                                    kPyramidLevels, true);
        return entry.levels;
    }

private:
    struct Entry {
        std::size_t index = 0;
        std::size_t used = 0;  // when it was last asked for (0: never built)
        std::vector<cv::Mat> levels;
    };
    const AnalysisVideo& video_;
    std::size_t kept_;
    std::size_t clock_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace carousel::frames
