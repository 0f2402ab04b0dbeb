// Pictures from a folder of photos of an object turning on a turntable: the photos are read in
// the order of their names, 24 of them picked evenly, each fitted (upright, not stretched) into
// its half of a picture on black, the object kept in place, and made into stereo pairs where
// the series allows it.
#pragma once

#include <filesystem>
#include <vector>

#include "../frames.h"

namespace carousel::frames {

// Whether the photos are side-by-side stereo pairs (a twin camera's, a phone's stereo mode).
enum class StereoPhotos {
    kAuto,  // a photo at least twice as wide as tall is a pair
    kYes,
    kNo,
};

// Which way the object turns, seen from above.
enum class Turn {
    kAuto,  // told from the photos (the near side's motion between neighbouring photos)
    kCounterClockwise,
    kClockwise,
};

// How a folder of photos becomes pictures.
struct PhotoOptions {
    StereoPhotos stereo = StereoPhotos::kAuto;
    Turn turn = Turn::kAuto;
    // A plain series of at least this many photos (one every 5 degrees or closer for 72) makes
    // stereo pairs from neighbouring photos; a sparser one makes flat pairs.
    int dense_from_photos = 72;
};

// The 24 pictures made from the photos in `folder`. Throws InputError naming the folder (too
// few photos) or the photo at fault (unreadable, truncated, not of the series' kind).
std::vector<Picture> pictures_from_photos(const std::filesystem::path& folder,
                                          const PhotoOptions& options, Progress& progress);

}  // namespace carousel::frames
