// The plan of a photo series, made from the photos' names and shapes alone (no pixels): which
// photos are used, in which order, and how each picture's two halves are filled.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "photo_frames.h"

namespace carousel::frames {

// Names compared as people read them: runs of digits by their value (IMG_2 before IMG_10),
// the rest byte by byte; a strict weak order (names differing only in leading zeros are
// ordered by their bytes).
bool natural_less(std::string_view a, std::string_view b);

// The names of a folder's photos in series order: hidden files (".*") dropped, the rest
// sorted by natural_less.
std::vector<std::string> series_order(std::vector<std::string> names);

// One photo of the series as shown upright (after its orientation tag).
struct PhotoShape {
    std::filesystem::path file;
    int width_px = 0;
    int height_px = 0;
};

// How each picture's halves are filled.
enum class PairKind {
    kStereoPhotos,  // each photo is a side-by-side pair: its halves fill the picture's halves
    kNeighbours,    // a photo and the next one, a small turn later, are the two eyes
    kFlat,          // the same photo in both halves
};

// The photos one picture is made of (indices into the series).
struct PlannedPicture {
    std::size_t photo = 0;
    // kNeighbours: the photo a small turn later (the next one, round to the first); otherwise
    // the same as `photo`.
    std::size_t later_photo = 0;
};

// What the series makes.
struct SeriesPlan {
    PairKind kind = PairKind::kFlat;
    std::vector<PlannedPicture> pictures;  // kPictureCount of them, in turning order
};

// Fewest photos a series may have.
inline constexpr std::size_t kMinimumPhotos = kPictureCount;

// A photo is a side-by-side stereo pair when at least this many times as wide as tall.
inline constexpr int kStereoAspect = 2;

// Plans the pictures of a series (photos in series order). Throws InputError naming `folder`
// when there are too few photos, or the photo whose shape is empty or unlike the series' kind.
SeriesPlan plan_series(const std::filesystem::path& folder, const std::vector<PhotoShape>& photos,
                       const PhotoOptions& options);

}  // namespace carousel::frames
