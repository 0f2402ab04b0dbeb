// Pictures from photo series made here (libvips and ImageMagick write them): each kind of input
// a camera or phone gives, and what the pictures show: where the object is, in which half, on
// black.
#include "photo_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <vips/vips8>

namespace fs = std::filesystem;
using namespace carousel::frames;

namespace {

constexpr int kHalf = kPictureWidthPx / 2;

class RecordingProgress : public Progress {
public:
    void picture_done(int done, int total) override {
        last_done = done;
        last_total = total;
    }
    void note(const std::string& line) override { notes.push_back(line); }
    int last_done = 0, last_total = 0;
    std::vector<std::string> notes;
};

fs::path fresh_folder(const std::string& name) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("photo_frames_test_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// An RGB (or RGBA) photo drawn pixel by pixel.
struct Photo {
    int width, height, bands = 3;
    std::vector<std::uint8_t> pixels;
    Photo(int w, int h, int b = 3)
        : width(w), height(h), bands(b), pixels(std::size_t(w) * h * b) {}
    std::uint8_t* at(int x, int y) { return &pixels[(std::size_t(y) * width + x) * bands]; }
    void fill(std::function<void(int, int, std::uint8_t*)> paint) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) paint(x, y, at(x, y));
    }
    void save(const fs::path& file) const {
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(pixels.data()), pixels.size(),
                                      width, height, bands, VIPS_FORMAT_UCHAR)
            .write_to_file(file.c_str());
    }
};

// A grey-blue background with a red disk at (cx, cy).
Photo disk_photo(int w, int h, double cx, double cy, double radius) {
    Photo photo(w, h);
    photo.fill([&](int x, int y, std::uint8_t* p) {
        const bool in = std::hypot(x - cx, y - cy) <= radius;
        p[0] = in ? 230 : 90;
        p[1] = in ? 20 : 110;
        p[2] = in ? 20 : 130;
    });
    return photo;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Copies of one photo as a series IMG_1 ... IMG_<count>.
void series_of_copies(const fs::path& photo, const fs::path& folder, int count) {
    for (int i = 1; i <= count; ++i) {
        fs::copy_file(photo, folder / ("IMG_" + std::to_string(i) + photo.extension().string()));
    }
}

const std::uint8_t* pixel(const Picture& picture, int x, int y) {
    return &picture.rgb[(std::size_t(y) * kPictureWidthPx + x) * 3];
}

bool is_red(const std::uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; }
bool is_black(const std::uint8_t* p) { return p[0] < 12 && p[1] < 12 && p[2] < 12; }

struct Region {
    int count = 0;
    double x = 0, y = 0;  // centre, in the half's own coordinates
    int left = kHalf, top = kPictureHeightPx, right = -1, bottom = -1;  // inclusive box
};

Region find(const Picture& picture, int half, const std::function<bool(const std::uint8_t*)>& is) {
    Region region;
    for (int y = 0; y < kPictureHeightPx; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            if (!is(pixel(picture, half * kHalf + x, y))) continue;
            ++region.count;
            region.x += x;
            region.y += y;
            region.left = std::min(region.left, x);
            region.right = std::max(region.right, x);
            region.top = std::min(region.top, y);
            region.bottom = std::max(region.bottom, y);
        }
    }
    if (region.count > 0) {
        region.x /= region.count;
        region.y /= region.count;
    }
    return region;
}

// Formats, sizes and orientations: each series is 24 copies of one photo, upright a red disk
// at (disk_x, disk_y) of the photo's width and height on a background that fills the box.
struct FormatCase {
    const char* name;
    int width, height;      // as drawn upright
    double disk_x, disk_y;  // the disk's centre, in fractions of the upright photo
    const char* convert;    // ImageMagick's arguments from the upright PNG to the photo
    const char* file;       // the photo's name (its extension chooses the format)
    int orientation = 0;    // stored turned, with this EXIF orientation tag (libvips writes it)
    bool red = true;        // the disk stays red (not in a grey photo)
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FittedUprightCentredOnBlack) {
    const FormatCase& c = GetParam();
    const fs::path folder = fresh_folder(c.name);
    const fs::path made = fs::path(::testing::TempDir()) / (std::string(c.name) + "_upright.png");
    disk_photo(c.width, c.height, c.disk_x * c.width, c.disk_y * c.height,
               0.1 * std::min(c.width, c.height))
        .save(made);
    const fs::path photo = folder.parent_path() / (std::string(c.name) + "_" + c.file);
    if (c.orientation != 0) {
        // Turned the other way than the tag says to turn it upright.
        const VipsAngle stored = c.orientation == 6   ? VIPS_ANGLE_D270
                                 : c.orientation == 8 ? VIPS_ANGLE_D90
                                                      : VIPS_ANGLE_D180;
        vips::VImage turned = vips::VImage::new_from_file(made.c_str()).rot(stored).copy();
        turned.set(VIPS_META_ORIENTATION, c.orientation);
        turned.write_to_file(photo.c_str());
    } else {
        run("convert '" + made.string() + "' " + c.convert + " '" + photo.string() + "'");
    }
    series_of_copies(photo, folder, 24);

    RecordingProgress progress;
    const std::vector<Picture> pictures = pictures_from_photos(folder, {}, progress);
    ASSERT_EQ(pictures.size(), 24u);
    EXPECT_EQ(progress.last_done, 24);
    const double aspect = double(c.width) / c.height;
    // Fitted into 512 x 768 without stretching: full width, or full height.
    const double fit_w =
        aspect >= double(kHalf) / kPictureHeightPx ? kHalf : kPictureHeightPx * aspect;
    const double fit_h = fit_w / aspect;
    for (int half = 0; half < 2; ++half) {
        const Picture& picture = pictures[5];
        const Region photo_area =
            find(picture, half, [](const std::uint8_t* p) { return !is_black(p); });
        const Region disk = find(picture, half, is_red);
        SCOPED_TRACE(std::string(c.name) + " half " + std::to_string(half));
        EXPECT_NEAR(photo_area.right - photo_area.left + 1, fit_w, 3);
        EXPECT_NEAR(photo_area.bottom - photo_area.top + 1, fit_h, 3);
        EXPECT_NEAR((photo_area.left + photo_area.right) / 2.0, kHalf / 2.0, 2);  // centred
        EXPECT_NEAR((photo_area.top + photo_area.bottom) / 2.0, kPictureHeightPx / 2.0, 2);
        if (!c.red) continue;
        ASSERT_GT(disk.count, 100);
        EXPECT_NEAR(disk.x, photo_area.left + c.disk_x * fit_w, 3);  // upright
        EXPECT_NEAR(disk.y, photo_area.top + c.disk_y * fit_h, 3);
        // Black all round the photo.
        EXPECT_TRUE(is_black(pixel(picture, half * kHalf, 0)));
        EXPECT_TRUE(is_black(pixel(picture, half * kHalf + kHalf - 1, kPictureHeightPx - 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, FormatTest,
    ::testing::Values(
        FormatCase{"baseline_jpeg", 640, 480, 0.5, 0.5, "-quality 90", "p.jpg"},
        FormatCase{"progressive_jpeg", 640, 480, 0.3, 0.6, "-interlace Plane", "p.jpg"},
        FormatCase{"phone_size_jpeg", 4032, 3024, 0.7, 0.4, "-quality 85", "p.JPG"},
        FormatCase{"small_photo_enlarged", 160, 120, 0.5, 0.5, "", "p.jpg"},
        FormatCase{"portrait", 480, 640, 0.5, 0.25, "", "p.jpg"},
        // Stored on its side with an EXIF tag that says how to turn it upright.
        FormatCase{"exif_orientation_6", 480, 640, 0.5, 0.25, "", "p.jpg", 6},
        FormatCase{"exif_orientation_8", 480, 640, 0.3, 0.25, "", "p.jpg", 8},
        FormatCase{"exif_orientation_3", 640, 480, 0.3, 0.25, "", "p.jpg", 3},
        FormatCase{"cmyk_jpeg", 640, 480, 0.4, 0.5, "-colorspace CMYK", "p.jpg"},
        FormatCase{"webp", 640, 480, 0.5, 0.5, "-quality 90", "p.webp"},
        FormatCase{"tiff_16_bit", 600, 600, 0.5, 0.5, "-depth 16", "p.tif"},
        FormatCase{"grey_png", 640, 480, 0.5, 0.5, "-colorspace Gray", "p.png", 0, false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(Photos, TransparentBackgroundBecomesBlack) {
    const fs::path folder = fresh_folder("alpha");
    Photo photo(400, 300, 4);
    photo.fill([](int x, int y, std::uint8_t* p) {
        const bool in = std::hypot(x - 200, y - 150) <= 60;
        p[0] = in ? 230 : 200;
        p[1] = in ? 20 : 200;
        p[2] = in ? 20 : 200;
        p[3] = in ? 255 : 0;  // only the disk is opaque
    });
    photo.save(folder / "IMG_1.png");
    for (int i = 2; i <= 24; ++i)
        fs::copy_file(folder / "IMG_1.png", folder / ("IMG_" + std::to_string(i) + ".png"));
    RecordingProgress progress;
    const auto pictures = pictures_from_photos(folder, {}, progress);
    const Region disk = find(pictures[0], 0, is_red);
    EXPECT_NEAR(disk.x, kHalf / 2.0, 2);
    EXPECT_NEAR(disk.y, kPictureHeightPx / 2.0, 2);
    // The transparent background is black, and no other colour is left but the disk's edge.
    const Region rest =
        find(pictures[0], 0, [](const std::uint8_t* p) { return !is_black(p) && !is_red(p); });
    EXPECT_LT(rest.count, 2 * 3.1416 * 60 * 1.28 * 2);  // about the disk's rim only
    EXPECT_TRUE(is_black(pixel(pictures[0], 40, kPictureHeightPx / 2)));
}

// Side-by-side stereo pairs (a twin camera's): the left eye's view (red disk) stays on the
// left, the right eye's (blue disk) on the right, each fitted into its half.
TEST(Photos, StereoPairsStayPairs) {
    struct Case {
        const char* name;
        int width, height;
        StereoPhotos option;
    };
    for (const Case& c : {Case{"wide_pairs", 1280, 480, StereoPhotos::kAuto},
                          Case{"pairs_by_option", 1000, 600, StereoPhotos::kYes}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fresh_folder(c.name);
        Photo photo(c.width, c.height);
        const int eye = c.width / 2;
        photo.fill([&](int x, int y, std::uint8_t* p) {
            const bool left = x < eye;
            const bool in = std::hypot(x % eye - eye / 2.0, y - c.height / 2.0) <= c.height / 6.0;
            p[0] = in ? (left ? 230 : 20) : 90;
            p[1] = in ? 20 : 110;
            p[2] = in ? (left ? 20 : 230) : 130;
        });
        photo.save(folder / "pair.png");
        series_of_copies(folder / "pair.png", folder, 24);
        fs::remove(folder / "pair.png");
        RecordingProgress progress;
        PhotoOptions options;
        options.stereo = c.option;
        const auto pictures = pictures_from_photos(folder, options, progress);
        const auto is_blue = [](const std::uint8_t* p) { return p[2] > 150 && p[0] < 90; };
        const Region left_red = find(pictures[3], 0, is_red),
                     right_blue = find(pictures[3], 1, is_blue);
        EXPECT_EQ(find(pictures[3], 0, is_blue).count, 0);
        EXPECT_EQ(find(pictures[3], 1, is_red).count, 0);
        EXPECT_NEAR(left_red.x, kHalf / 2.0, 2);
        EXPECT_NEAR(right_blue.x, kHalf / 2.0, 2);
        const Region area =
            find(pictures[3], 0, [](const std::uint8_t* p) { return !is_black(p); });
        EXPECT_NEAR(area.right - area.left + 1, kHalf, 2);  // each eye fitted into its half
        EXPECT_NEAR(area.bottom - area.top + 1, kHalf * double(c.height) / eye, 3);
    }
}

// A wobbling object (off the turntable's axis): its centre drifts by 60 pixels of 640 from
// photo to photo; in the pictures it stays in place.
TEST(Photos, WobblingObjectTurnsInPlace) {
    const fs::path folder = fresh_folder("wobble");
    for (int k = 0; k < 24; ++k) {
        const double cx = 320 + 60 * std::sin(2 * M_PI * k / 24);
        disk_photo(640, 480, cx, 240, 50).save(folder / ("turn" + std::to_string(k) + ".png"));
    }
    RecordingProgress progress;
    const auto pictures = pictures_from_photos(folder, {}, progress);
    double low = 1e9, high = -1e9;
    for (const Picture& picture : pictures) {
        const Region disk = find(picture, 0, is_red);
        ASSERT_GT(disk.count, 3000);  // whole, not cut
        low = std::min(low, disk.x);
        high = std::max(high, disk.x);
        EXPECT_NEAR(find(picture, 1, is_red).x, disk.x, 0.5);  // both eyes alike
    }
    EXPECT_LT(high - low, 4) << "the object's centre still moves by " << high - low << " px";
    EXPECT_NEAR((high + low) / 2, kHalf / 2.0, 3);
}

// A plain series: a textured band whose pattern moves 2 pixels of 640 from photo to photo,
// right for an object turning counter-clockwise seen from above (its near side moves left to
// right), left for one turning clockwise.
void dense_series(const fs::path& folder, int count, int motion_px) {
    for (int k = 0; k < count; ++k) {
        Photo photo(640, 480);
        photo.fill([&](int x, int y, std::uint8_t* p) {
            const bool band = x >= 100 && x < 540 && y >= 100 && y < 380;
            const int u = x - motion_px * k + 4096;
            const unsigned hash = (unsigned(u / 3) * 2654435761u) >> 24;  // a fixed random pattern
            p[0] = band ? std::uint8_t(60 + hash / 2) : 90;
            p[1] = band ? std::uint8_t(40 + hash / 3) : 110;
            p[2] = band ? 30 : 130;
        });
        char name[32];
        std::snprintf(name, sizeof name, "DSC%04d.png", k + 1);
        photo.save(folder / name);
    }
}

// How far the content of half `half_b` of `b` lies right of the same content in half `half_a`
// of `a`, in pixels.
int shift_px(const Picture& a, int half_a, const Picture& b, int half_b) {
    double best = 1e300;
    int best_shift = 0;
    for (int shift = -8; shift <= 8; ++shift) {
        double cost = 0;
        for (int y = 300; y < 460; ++y)
            for (int x = 150; x < 360; ++x)
                cost += std::abs(int(pixel(b, half_b * kHalf + x + shift, y)[0]) -
                                 pixel(a, half_a * kHalf + x, y)[0]);
        if (cost < best) {
            best = cost;
            best_shift = shift;
        }
    }
    return best_shift;
}

int sign(int value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

TEST(Photos, DenseSeriesMakesPairsWithTheEyesTheRightWayRound) {
    struct Case {
        const char* name;
        int motion_px;
        Turn turn;
        int expected_sign;  // of the left half's shift over the right half, and of the turn
    };
    for (const Case& c : {Case{"ccw_told", 2, Turn::kAuto, 1}, Case{"cw_told", -2, Turn::kAuto, 1},
                          Case{"ccw_given", 2, Turn::kCounterClockwise, 1},
                          Case{"cw_given", -2, Turn::kClockwise, 1},
                          Case{"ccw_given_as_cw", 2, Turn::kClockwise, -1}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fresh_folder(std::string("dense_") + c.name);
        dense_series(folder, 72, c.motion_px);
        RecordingProgress progress;
        PhotoOptions options;
        options.turn = c.turn;
        const auto pictures = pictures_from_photos(folder, options, progress);
        for (int k : {0, 7, 23}) {
            // A near point lies further right in the left eye's view.
            const Picture& picture = pictures[std::size_t(k)];
            EXPECT_EQ(sign(shift_px(picture, 1, picture, 0)), c.expected_sign) << "picture " << k;
        }
        for (int k : {0, 7, 22}) {  // the band's pattern is no cycle: not 23 on to 0
            // Running forward, the near side moves left to right, as in the built-in pictures
            // (a series turning clockwise is played backwards).
            const Picture& picture = pictures[std::size_t(k)];
            const Picture& next = pictures[std::size_t(k + 1)];
            EXPECT_EQ(sign(shift_px(picture, 0, next, 0)), c.expected_sign) << "picture " << k;
        }
        if (c.turn == Turn::kAuto) {
            ASSERT_FALSE(progress.notes.empty());
            EXPECT_NE(progress.notes[0].find(c.motion_px > 0 ? "counter-clockwise" : " clockwise"),
                      std::string::npos)
                << progress.notes[0];
        }
    }
}

TEST(Photos, SparseSeriesMakesFlatPairsAndSaysSo) {
    const fs::path folder = fresh_folder("sparse");
    dense_series(folder, 36, 6);
    RecordingProgress progress;
    const auto pictures = pictures_from_photos(folder, {}, progress);
    ASSERT_EQ(progress.notes.size(), 1u);
    EXPECT_NE(progress.notes[0].find("flat"), std::string::npos) << progress.notes[0];
    for (const Picture& picture : pictures) {
        for (int y = 0; y < kPictureHeightPx; y += 7) {
            ASSERT_EQ(0, std::memcmp(pixel(picture, 0, y), pixel(picture, kHalf, y), kHalf * 3));
        }
    }
    // 24 of 36 picked evenly, in the names' order: the pattern moves on between pictures.
    EXPECT_NE(0,
              std::memcmp(pictures[0].rgb.data(), pictures[1].rgb.data(), pictures[0].rgb.size()));
}

// Bad series: the error names the folder or the photo at fault, and says what is wrong.
TEST(Photos, BadSeriesNameTheFileAtFault) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* file;  // empty: the folder
        const char* what;
    };
    const auto photos = [](const fs::path& folder, int count) {
        disk_photo(320, 240, 160, 120, 40).save(folder / "IMG_1.jpg");
        for (int i = 2; i <= count; ++i)
            fs::copy_file(folder / "IMG_1.jpg", folder / ("IMG_" + std::to_string(i) + ".jpg"));
    };
    const std::vector<Case> cases = {
        {"too_few", [&](const fs::path& f) { photos(f, 23); }, "", "holds 23 photos; at least 24"},
        {"empty_folder", [](const fs::path&) {}, "", "holds 0 photos; at least 24"},
        {"text_file_mixed_in",
         [&](const fs::path& f) {
             photos(f, 30);
             std::ofstream(f / "notes.txt") << "turntable\n";
         },
         "notes.txt", "is not a photo that can be read"},
        {"empty_file",
         [&](const fs::path& f) {
             photos(f, 30);
             std::ofstream(f / "IMG_31.jpg");
         },
         "IMG_31.jpg", "is empty"},
        {"truncated_photo",
         [&](const fs::path& f) {
             photos(f, 24);
             disk_photo(2000, 1500, 1000, 750, 300).save(f / "big.jpg");
             fs::resize_file(f / "big.jpg", fs::file_size(f / "big.jpg") / 2);
             fs::rename(f / "big.jpg", f / "IMG_1.jpg");
         },
         "IMG_1.jpg", "cannot be read as a photo"},
        {"stereo_pair_among_plain_photos",
         [&](const fs::path& f) {
             photos(f, 30);
             disk_photo(800, 300, 200, 150, 40).save(f / "IMG_9.jpg");
         },
         "IMG_9.jpg", "is a side-by-side stereo pair (800 x 300 pixels) among single photos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fresh_folder(std::string("bad_") + c.name);
        c.make(folder);
        RecordingProgress progress;
        try {
            pictures_from_photos(folder, {}, progress);
            ADD_FAILURE() << "no error";
        } catch (const InputError& error) {
            EXPECT_EQ(error.file(), std::string(c.file).empty() ? folder : folder / c.file);
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }
}

TEST(Photos, HiddenFilesAndFoldersAreNotPhotos) {
    const fs::path folder = fresh_folder("hidden");
    disk_photo(320, 240, 160, 120, 40).save(folder / "a1.jpg");
    for (int i = 2; i <= 24; ++i) {
        fs::copy_file(folder / "a1.jpg",
                      folder / std::string("a").append(std::to_string(i)).append(".jpg"));
    }
    std::ofstream(folder / ".DS_Store") << "not a photo";
    fs::create_directory(folder / "thumbnails");
    RecordingProgress progress;
    EXPECT_EQ(pictures_from_photos(folder, {}, progress).size(), 24u);
}

}  // namespace
