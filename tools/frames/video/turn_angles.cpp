#include "turn_angles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "../parallel.h"
#include "frame_pyramids.h"

namespace carousel::frames {

namespace {

// Features followed at once, and how often (frames) new ones are looked for where the object
// shows sides not seen before. A feature is kept from frame to frame where Lucas-Kanade, run
// back, lands where it started.
constexpr int kMostFollowed = 200;
constexpr std::size_t kLookEvery = 2;
constexpr double kCornerQuality = 0.01;
constexpr double kCornerSpacingPx = 5;
constexpr float kBackTrackErrorPx = 0.5f;
// A feature followed over fewer frames tells little of the turn; one followed over more of the
// turn than this has slid on its way (as the object's side it is on turns away).
constexpr std::size_t kShortestTrack = 6;
constexpr double kLongestTrackRad = 150 * std::numbers::pi / 180;
// A feature that stays within this of one place (steadied) is the background's.
constexpr float kBackgroundStillPx = 1.5f;
// Fewest features a frame's angle is fitted to; fewest in all for a fit.
constexpr int kFewestInFrame = 6;
constexpr int kFewestFeatures = 40;
// Rounds of the fit; a feature whose misfit is over this many times the typical one (or over
// the floor) is left out as not of the turning object (the background behind it, a feature that
// slid along an edge).
constexpr int kRounds = 100;
constexpr double kOutlierTimes = 3;
constexpr double kOutlierFloorPx = 0.35;
// Where the object moves in the frame, the times its place and size in each frame are fitted
// (against the features' places and the frames' angles) and the turn fitted again.
constexpr int kPlacementRounds = 3;

struct Track {
    std::size_t first = 0;        // the frame of its first place
    std::vector<cv::Point2f> at;  // its places in frames first, first + 1, ...
    cv::Vec3d point;              // where it is on the object: X, Y, Z
    std::vector<double> w;        // at each place, how much larger nearness shows it
    bool kept = true;
};

struct FrameAngle {
    double c = 1, s = 0;  // cos and sin of the angle
    bool known = false;   // fitted to enough of the frame's features
};

cv::Point2f moved(const cv::Matx33d& m, cv::Point2f p) {
    const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, 1);
    return {static_cast<float>(q[0]), static_cast<float>(q[1])};
}

// Features of the object first found in frames begin to end - 1, followed frame by frame until
// they are lost (at frame last at the latest), their places steadied by to_first.
std::vector<Track> follow_tracks_from(const AnalysisVideo& video, Pyramids& pyramids,
                                      const std::vector<cv::Matx33d>& to_first,
                                      const cv::Rect& object_box,
                                      const std::vector<double>& initial_angle, std::size_t begin,
                                      std::size_t end, std::size_t last,
                                      const std::function<void()>& frame_followed) {
    std::vector<Track> done, active;
    std::vector<cv::Point2f> here;         // the active ones' places in the frame, not steadied
    std::vector<cv::Point2f> last_motion;  // and how far each moved in the frame before
    const cv::Rect frame_rect(0, 0, video.width_px, video.height_px);
    const cv::Rect box = object_box & frame_rect;
    const auto finish = [&](Track& track) {
        if (track.at.size() < kShortestTrack) return;
        float moved_most = 0;
        for (const cv::Point2f& p : track.at)
            moved_most = std::max(moved_most, static_cast<float>(cv::norm(p - track.at[0])));
        if (moved_most > kBackgroundStillPx) done.push_back(std::move(track));
    };
    for (std::size_t i = begin; i <= last && (i < end || !active.empty()); ++i) {
        if (i % kLookEvery == 0 && i < end && i < last &&
            active.size() < static_cast<std::size_t>(kMostFollowed)) {
            cv::Mat mask = cv::Mat::zeros(video.height_px, video.width_px, CV_8U);
            mask(box).setTo(255);
            for (const cv::Point2f& p : here)
                cv::circle(mask, p, static_cast<int>(kCornerSpacingPx), 0, cv::FILLED);
            std::vector<cv::Point2f> found;
            cv::goodFeaturesToTrack(frame_mat(video, i), found,
                                    kMostFollowed - static_cast<int>(active.size()), kCornerQuality,
                                    kCornerSpacingPx, mask);
            for (const cv::Point2f& p : found) {
                Track track;
                track.first = i;
                track.at.push_back(moved(to_first[i], p));
                active.push_back(std::move(track));
                here.push_back(p);
                last_motion.emplace_back(0.f, 0.f);
            }
        }
        if (i == last || active.empty()) continue;
        frame_followed();
        std::vector<cv::Point2f> ahead, back;
        std::vector<unsigned char> found_ahead, found_back;
        std::vector<float> errors;
        const std::vector<cv::Mat> from = pyramids.of(i), to = pyramids.of(i + 1);
        // Each feature looked for where its last motion takes it (a new one: where it is).
        for (std::size_t k = 0; k < here.size(); ++k) ahead.push_back(here[k] + last_motion[k]);
        cv::calcOpticalFlowPyrLK(from, to, here, ahead, found_ahead, errors, kTrackWindow,
                                 kPredictedLevels, kTrackStop, cv::OPTFLOW_USE_INITIAL_FLOW);
        back = here;
        cv::calcOpticalFlowPyrLK(to, from, ahead, back, found_back, errors, kTrackWindow,
                                 kBackCheckLevels, kTrackStop, cv::OPTFLOW_USE_INITIAL_FLOW);
        std::vector<Track> still_active;
        std::vector<cv::Point2f> still_here, still_motion;
        for (std::size_t k = 0; k < active.size(); ++k) {
            const cv::Point2f error = back[k] - here[k];
            const double span = std::abs(initial_angle[i + 1] - initial_angle[active[k].first]);
            if (found_ahead[k] && found_back[k] && frame_rect.contains(ahead[k]) &&
                span <= kLongestTrackRad &&
                error.dot(error) <= kBackTrackErrorPx * kBackTrackErrorPx) {
                active[k].at.push_back(moved(to_first[i + 1], ahead[k]));
                still_active.push_back(std::move(active[k]));
                still_here.push_back(ahead[k]);
                still_motion.push_back(ahead[k] - here[k]);
            } else {
                finish(active[k]);
            }
        }
        active.swap(still_active);
        here.swap(still_here);
        last_motion.swap(still_motion);
    }
    for (Track& track : active) finish(track);
    return done;
}

// Features of the object followed through frames 0 to last, in two stretches side by side:
// those first found in the first two fifths of the frames (followed on until they are lost)
// and those found in the rest. Always the same stretches, so that the same clip gives the same
// turn on any machine.
// `followed` is told, on the caller's thread, how many of frames 0 to last have been followed
// on from.
std::vector<Track> follow_tracks(const AnalysisVideo& video,
                                 const std::vector<cv::Matx33d>& to_first,
                                 const cv::Rect& object_box,
                                 const std::vector<double>& initial_angle, std::size_t last,
                                 const std::function<void(std::size_t)>& followed) {
    // Where the second stretch starts: a frame where new features are looked for.
    const std::size_t middle = (last + 1) * 2 / 5 / kLookEvery * kLookEvery;
    std::vector<Track> first, second;
    std::atomic<std::size_t> frames_followed{0};
    run_parallel(2, [&](int k) {
        Pyramids own(video, 2);
        if (k == 0)
            first = follow_tracks_from(video, own, to_first, object_box, initial_angle, 0, middle,
                                       last, [&] {
                                           // The first stretch's features are followed on past
                                           // its end: the count is of both, at most all.
                                           if (followed)
                                               followed(std::min(last, ++frames_followed));
                                       });
        else
            second = follow_tracks_from(video, own, to_first, object_box, initial_angle, middle,
                                        last + 1, last, [&] { ++frames_followed; });
    });
    for (Track& track : second) first.push_back(std::move(track));
    return first;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

template <int N>
bool solved(const cv::Matx<double, N, N>& a, const cv::Vec<double, N>& b, cv::Vec<double, N>& x) {
    return cv::solve(a, b, x, cv::DECOMP_CHOLESKY) && std::isfinite(x[0]);
}

// The fit's state: the features' places on the object, the frames' angles, the axis's place
// and the camera's look down and nearness.
struct Solved {
    TurnFit fit;
    std::vector<Track> tracks;
    std::vector<FrameAngle> angles;
    double tx = 0, ty = 0, look_down = 0, nearness = 0, height_nearness = 0;
};

// The model fitted to `tracks` through `frames` frames, from the frames' angles initial_angle.
Solved solve(std::vector<Track> tracks, std::size_t frames, const cv::Rect& object_box,
             const std::vector<double>& initial_angle) {
    Solved solved_fit;
    TurnFit& fit = solved_fit.fit;

    // Each frame's features: (track, place in it).
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> seen(frames);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        for (std::size_t k = 0; k < tracks[t].at.size(); ++k)
            seen[tracks[t].first + k].push_back({t, k});
    }

    std::vector<FrameAngle> angles(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        angles[f].c = std::cos(initial_angle[f]);
        angles[f].s = std::sin(initial_angle[f]);
    }
    // The axis's place in the frame (tx, ty); the camera's look down b and how near it is: a
    // point nearer the camera by d (in the object's units) shows larger by w = 1 / (1 - g d),
    // its nearness d = Zr + h Y with Zr = Z cos a - X sin a. Each round holds each place's w
    // from the round before, so that every block of the fit stays linear.
    double tx = object_box.x + object_box.width / 2.0, ty = object_box.y + object_box.height / 2.0;
    double look_down = 0, nearness = 0, height_nearness = 0;  // b, g, h: a level, far camera
    for (Track& track : tracks) track.w.assign(track.at.size(), 1.0);

    const auto misfit = [&](const Track& track, std::size_t k) {
        const FrameAngle& f = angles[track.first + k];
        const double w = track.w[k];
        const cv::Vec3d& P = track.point;
        const double x = w * (f.c * P[0] + f.s * P[2]) + tx;
        const double y = w * (look_down * (f.c * P[2] - f.s * P[0]) + P[1]) + ty;
        return std::hypot(track.at[k].x - x, track.at[k].y - y);
    };

    double typical = 0;
    int kept = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Each feature's place on the object, from the frames' angles.
        for (Track& track : tracks) {
            cv::Matx33d a = cv::Matx33d::zeros();
            cv::Vec3d b(0, 0, 0);
            for (std::size_t k = 0; k < track.at.size(); ++k) {
                const FrameAngle& f = angles[track.first + k];
                const double w = track.w[k];
                const cv::Vec3d row_x(w * f.c, 0, w * f.s);
                const cv::Vec3d row_y(-w * look_down * f.s, w, w * look_down * f.c);
                a += row_x * row_x.t() + row_y * row_y.t();
                b += row_x * (track.at[k].x - tx) + row_y * (track.at[k].y - ty);
            }
            const double ridge = 1e-9 * (a(0, 0) + a(1, 1) + a(2, 2));
            a += cv::Matx33d::diag(cv::Vec3d(ridge, ridge, ridge));
            cv::Vec3d point;
            if (solved<3>(a, b, point)) track.point = point;
        }
        // The features that do not turn with the object (the background behind it, one that
        // slid along an edge) misfit: they are left out.
        std::vector<double> misfits(tracks.size(), 0), of_kept;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            double sum = 0;
            for (std::size_t k = 0; k < tracks[t].at.size(); ++k)
                sum += std::pow(misfit(tracks[t], k), 2);
            misfits[t] = std::sqrt(sum / static_cast<double>(tracks[t].at.size()));
            if (tracks[t].kept) of_kept.push_back(misfits[t]);
        }
        typical = median(of_kept);
        kept = 0;
        double height_sum = 0;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            tracks[t].kept = misfits[t] <= std::max(kOutlierTimes * typical, kOutlierFloorPx);
            if (!tracks[t].kept) continue;
            ++kept;
            height_sum += tracks[t].point[1];
        }
        if (kept < kFewestFeatures) return solved_fit;
        // The heights from the kept features' middle (ty holds the rest).
        for (Track& track : tracks) track.point[1] -= height_sum / kept;

        // Each frame's angle, from its features.
        for (std::size_t f = 0; f < frames; ++f) {
            cv::Matx22d a = cv::Matx22d::zeros();
            cv::Vec2d b(0, 0);
            int count = 0;
            for (const auto& [t, k] : seen[f]) {
                if (!tracks[t].kept) continue;
                const cv::Vec3d& P = tracks[t].point;
                const double w = tracks[t].w[k];
                const cv::Vec2d row_x(w * P[0], w * P[2]);
                const cv::Vec2d row_y(w * look_down * P[2], -w * look_down * P[0]);
                a += row_x * row_x.t() + row_y * row_y.t();
                b += row_x * (tracks[t].at[k].x - tx) + row_y * (tracks[t].at[k].y - ty - w * P[1]);
                ++count;
            }
            cv::Vec2d x;
            if (count < kFewestInFrame || !solved<2>(a, b, x)) continue;
            const double size = std::hypot(x[0], x[1]);
            if (size > 0) angles[f] = {x[0] / size, x[1] / size, true};
        }
        // The axis's place and the look down: x = w u + tx; y = b (w g) + w Y + ty.
        double gg = 0, gr = 0, g1 = 0, r1 = 0, ones = 0, dx = 0;
        for (const Track& track : tracks) {
            if (!track.kept) continue;
            for (std::size_t k = 0; k < track.at.size(); ++k) {
                const FrameAngle& f = angles[track.first + k];
                const double w = track.w[k];
                const cv::Vec3d& P = track.point;
                const double g = w * (f.c * P[2] - f.s * P[0]);
                const double r = track.at[k].y - w * P[1];
                gg += g * g;
                gr += g * r;
                g1 += g;
                r1 += r;
                ones += 1;
                dx += track.at[k].x - w * (f.c * P[0] + f.s * P[2]);
            }
        }
        if (const double det = gg * ones - g1 * g1; det > 0) {
            look_down = (gr * ones - g1 * r1) / det;
            ty = (gg * r1 - g1 * gr) / det;
            tx = dx / ones;
        }
        // How near the camera is: (x - tx) - u = g (x - tx) Zr + g h (x - tx) Y, and so for y,
        // over all features (two unknowns, g and g h); then each place's w anew.
        cv::Matx22d a = cv::Matx22d::zeros();
        cv::Vec2d b(0, 0);
        for (const Track& track : tracks) {
            if (!track.kept) continue;
            for (std::size_t k = 0; k < track.at.size(); ++k) {
                const FrameAngle& f = angles[track.first + k];
                const cv::Vec3d& P = track.point;
                const double zr = P[2] * f.c - P[0] * f.s;
                const double u = f.c * P[0] + f.s * P[2];
                const double v = look_down * zr + P[1];
                const double ex = track.at[k].x - tx, ey = track.at[k].y - ty;
                const cv::Vec2d row_x(ex * zr, ex * P[1]), row_y(ey * zr, ey * P[1]);
                a += row_x * row_x.t() + row_y * row_y.t();
                b += row_x * (ex - u) + row_y * (ey - v);
            }
        }
        if (cv::Vec2d near; solved<2>(a, b, near)) {
            nearness = near[0];
            height_nearness = near[1];
        }
        for (Track& track : tracks) {
            for (std::size_t k = 0; k < track.at.size(); ++k) {
                const FrameAngle& f = angles[track.first + k];
                const cv::Vec3d& P = track.point;
                const double zr = P[2] * f.c - P[0] * f.s;
                track.w[k] = 1 / std::max(0.5, 1 - nearness * zr - height_nearness * P[1]);
            }
        }
    }

    // The angles, unwrapped, from the first frame's; frames without enough features take theirs
    // between their neighbours'.
    if (!angles[0].known) return solved_fit;
    std::vector<double> angle(frames, 0);
    angle[0] = std::atan2(angles[0].s, angles[0].c);
    std::size_t before = 0;
    for (std::size_t f = 1; f < frames; ++f) {
        if (!angles[f].known) continue;
        double a = std::atan2(angles[f].s, angles[f].c);
        a += 2 * std::numbers::pi * std::round((angle[before] - a) / (2 * std::numbers::pi));
        angle[f] = a;
        for (std::size_t g = before + 1; g < f; ++g) {
            const double share = static_cast<double>(g - before) / static_cast<double>(f - before);
            angle[g] = angle[before] * (1 - share) + a * share;
        }
        before = f;
    }
    for (std::size_t g = before + 1; g < frames; ++g) angle[g] = angle[before];
    const double first = angle[0];
    for (double& a : angle) a -= first;
    // A fit gone the other way than where it started failed.
    if (angle.back() * (initial_angle[frames - 1] - initial_angle[0]) <= 0) return solved_fit;
    fit.fitted = true;
    fit.angle = std::move(angle);
    fit.misfit_px = typical;
    solved_fit.tracks = std::move(tracks);
    solved_fit.angles = std::move(angles);
    solved_fit.tx = tx;
    solved_fit.ty = ty;
    solved_fit.look_down = look_down;
    solved_fit.nearness = nearness;
    solved_fit.height_nearness = height_nearness;
    return solved_fit;
}

// Each frame's place and size of the object against the fit's one place (each frame's points to
// where they would be at it): x = tx' + m w u, y = ty' + m w v over the frame's kept features,
// their places on the object, the frame's angle and w held.
std::vector<cv::Matx33d> placements(const Solved& solved_fit, std::size_t frames) {
    std::vector<cv::Matx33d> to_fit(frames, cv::Matx33d::eye());
    std::vector<cv::Matx33d> a(frames, cv::Matx33d::zeros());
    std::vector<cv::Vec3d> b(frames, cv::Vec3d(0, 0, 0));
    std::vector<int> count(frames, 0);
    for (const Track& track : solved_fit.tracks) {
        if (!track.kept) continue;
        for (std::size_t k = 0; k < track.at.size(); ++k) {
            const std::size_t f = track.first + k;
            const FrameAngle& angle = solved_fit.angles[f];
            const cv::Vec3d& P = track.point;
            const double w = track.w[k];
            const double u = w * (angle.c * P[0] + angle.s * P[2]);
            const double v = w * (solved_fit.look_down * (angle.c * P[2] - angle.s * P[0]) + P[1]);
            const cv::Vec3d row_x(1, 0, u), row_y(0, 1, v);
            a[f] += row_x * row_x.t() + row_y * row_y.t();
            b[f] += row_x * track.at[k].x + row_y * track.at[k].y;
            ++count[f];
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        cv::Vec3d x;
        if (count[f] < kFewestInFrame || !solved<3>(a[f], b[f], x) || !(x[2] > 0)) continue;
        // The frame's points p to (p - t') / m + t.
        to_fit[f] = cv::Matx33d(1 / x[2], 0, solved_fit.tx - x[0] / x[2], 0, 1 / x[2],
                                solved_fit.ty - x[1] / x[2], 0, 0, 1);
    }
    return to_fit;
}

}  // namespace

TurnFit fit_turn(const AnalysisVideo& video, const std::vector<cv::Matx33d>& to_first,
                 const cv::Rect& object_box, const std::vector<double>& initial_angle,
                 std::size_t last, bool object_moves,
                 const std::function<void(std::size_t)>& followed) {
    const std::size_t frames = last + 1;
    if (frames < kShortestTrack || initial_angle.size() < frames) return {};
    const std::vector<Track> tracks =
        follow_tracks(video, to_first, object_box, initial_angle, last, followed);
    if (tracks.size() < static_cast<std::size_t>(kFewestFeatures)) return {};
    Solved solved_fit = solve(tracks, frames, object_box, initial_angle);
    // Where the object may move in the frame and the fit's one place for it misfits: each
    // frame's place and size of it against the fit's place, the features' places steadied by
    // them, and the fit again from its angles, a few times over.
    if (!object_moves || !solved_fit.fit.fitted || solved_fit.fit.misfit_px <= kWellFittedPx)
        return std::move(solved_fit.fit);
    std::vector<cv::Matx33d> steadied(frames, cv::Matx33d::eye());
    for (int again = 0; again < kPlacementRounds && solved_fit.fit.fitted; ++again) {
        const std::vector<cv::Matx33d> to_fit = placements(solved_fit, frames);
        for (std::size_t f = 0; f < frames; ++f) steadied[f] = to_fit[f] * steadied[f];
        std::vector<Track> steadied_tracks = tracks;
        for (Track& track : steadied_tracks) {
            for (std::size_t k = 0; k < track.at.size(); ++k)
                track.at[k] = moved(steadied[track.first + k], track.at[k]);
        }
        const std::vector<double> from = solved_fit.fit.angle;
        solved_fit = solve(std::move(steadied_tracks), frames, object_box, from);
    }
    // steadied takes the axis's place a in a frame to the fit's one place t: a / m + o = t.
    for (const cv::Matx33d& m : steadied) {
        const double size = 1 / m(0, 0);
        solved_fit.fit.axis.emplace_back(size * (solved_fit.tx - m(0, 2)),
                                         size * (solved_fit.ty - m(1, 2)));
    }
    return std::move(solved_fit.fit);
}

}  // namespace carousel::frames
