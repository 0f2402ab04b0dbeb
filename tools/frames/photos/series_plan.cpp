/*
 * Turns names and shapes of photos into a plan, with no pixel read. Names are put in natural order
 * first; the shapes, listed by the caller in that same order, then go through a count check, an
 * empty-shape check and, under kAuto, a check that the series is of one kind. The kind found
 * decides how a picture's halves are filled, and the indices are spread over the whole series. The
 * plan's indices point into the list the caller passed, so that list must keep its order
 * afterwards.
 */
#include "series_plan.h"

#include <algorithm>

namespace carousel::frames {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string shape_text(const PhotoShape& photo) {
    return std::to_string(photo.width_px) + " x " + std::to_string(photo.height_px);
}

bool is_stereo_shape(const PhotoShape& photo) {
    // Widened before multiplying, so a very tall photo cannot overflow int. 4000 x 2000 is a pair
    // (4000 >= 4000), 3999 x 2000 is not.
    return static_cast<long long>(photo.width_px) >=
           static_cast<long long>(kStereoAspect) * photo.height_px;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            // Compare the runs of digits by value: without leading zeros, the longer run is
            // larger, and runs of one length compare digit by digit.
            std::size_t a_end = i, b_end = j;
            while (a_end < a.size() && is_digit(a[a_end])) ++a_end;
            while (b_end < b.size() && is_digit(b[b_end])) ++b_end;
            // Zeros are skipped up to the last digit, so "007" becomes "7" and "000" stays "0"
            // rather than an empty run.
            std::size_t a_start = i, b_start = j;
            while (a_start + 1 < a_end && a[a_start] == '0') ++a_start;
            while (b_start + 1 < b_end && b[b_start] == '0') ++b_start;
            const std::string_view a_run = a.substr(a_start, a_end - a_start);
            const std::string_view b_run = b.substr(b_start, b_end - b_start);
            if (a_run.size() != b_run.size()) return a_run.size() < b_run.size();
            if (a_run != b_run) return a_run < b_run;
            // The runs may differ in length though equal in value ("01" and "1"), so each name
            // moves on by its own run.
            i = a_end;
            j = b_end;
            continue;
        }
        // Compared unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed.
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();  // the shorter rest first
    return a < b;  // equal by value: leading zeros decide, byte by byte
}

std::vector<std::string> series_order(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return name.empty() || name[0] == '.'; });
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return natural_less(a, b); });
    return names;
}

SeriesPlan plan_series(const std::filesystem::path& folder, const std::vector<PhotoShape>& photos,
                       const PhotoOptions& options) {
    if (photos.size() < kMinimumPhotos) {
        throw InputError(folder, "holds " + std::to_string(photos.size()) + " photo" +
                                     (photos.size() == 1 ? "" : "s") + "; at least " +
                                     std::to_string(kMinimumPhotos) + " are needed");
    }
    for (const PhotoShape& photo : photos) {
        if (photo.width_px <= 0 || photo.height_px <= 0) {
            throw InputError(photo.file, "has no pixels (" + shape_text(photo) + ")");
        }
    }

    const bool stereo = options.stereo == StereoPhotos::kYes ||
                        (options.stereo == StereoPhotos::kAuto && is_stereo_shape(photos[0]));
    if (options.stereo == StereoPhotos::kAuto) {
        // A series is all pairs or all single views: a photo of the other kind is a mistake
        // (a stray photo, or a pair among plain photos), not something to guess about.
        for (const PhotoShape& photo : photos) {
            if (is_stereo_shape(photo) == stereo) continue;
            throw InputError(
                photo.file,
                stereo
                    ? "is " + shape_text(photo) + " pixels, not a side-by-side stereo pair like " +
                          photos[0].file.filename().string() + " (" + shape_text(photos[0]) + ")"
                    : "is a side-by-side stereo pair (" + shape_text(photo) +
                          " pixels) among single photos like " +
                          photos[0].file.filename().string() + " (" + shape_text(photos[0]) + ")");
        }
    }

    SeriesPlan plan;
    const std::size_t count = photos.size();
    if (stereo) {
        // Stereo is tested before density: even 72 or more side-by-side photos are not paired with
        // their neighbours.
        plan.kind = PairKind::kStereoPhotos;
    } else if (options.dense_from_photos > 0 &&
               count >= static_cast<std::size_t>(options.dense_from_photos)) {
        // A threshold of zero or less turns neighbour pairs off altogether.
        plan.kind = PairKind::kNeighbours;
    } else {
        plan.kind = PairKind::kFlat;
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(kPictureCount); ++k) {
        // At least 24 photos means a step of at least one, so no photo is picked twice. With 50
        // photos, k = 1 gives 2, k = 12 gives 25 and k = 23 gives 47.
        const std::size_t photo = k * count / kPictureCount;  // evenly, the first one first
        // With 72 photos the last picture takes 69 and 70. With 24 photos and a threshold that low
        // it takes 23, and the remainder brings the later one round to 0.
        const std::size_t later = plan.kind == PairKind::kNeighbours ? (photo + 1) % count : photo;
        plan.pictures.push_back({photo, later});
    }
    return plan;
}

}  // namespace carousel::frames
