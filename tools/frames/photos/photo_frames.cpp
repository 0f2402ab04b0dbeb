#include "photo_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vips/vips8>

#include "parallel_for.h"
#include "series_plan.h"

namespace carousel::frames {

namespace {

constexpr int kHalfWidthPx = kPictureWidthPx / 2;

// A photo (or one eye's half of a stereo photo) fitted into its box: 8-bit RGB.
struct Fitted {
    int width_px = 0;
    int height_px = 0;
    std::vector<std::uint8_t> rgb;
};

// The first line of libvips's error text, which it keeps per process.
std::string vips_error_line(const vips::VError& error) {
    std::string text = error.what();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (const std::size_t newline = text.find('\n'); newline != std::string::npos) {
        text = text.substr(0, newline);
    }
    return text;
}

void start_vips() {
    static std::once_flag started;
    std::call_once(started, [] {
        // A damaged photo is reported once, as the error that ends the run: libvips's own
        // warnings about it (a line for each tile it could not read) are not printed.
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING,
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        if (VIPS_INIT("carousel-frames") != 0) {
            throw std::runtime_error("cannot start libvips: " + std::string(vips_error_buffer()));
        }
        // Two photos are read at once, one on each of our threads: a single libvips worker per
        // photo keeps the two cores busy without contention. Nothing is read twice, so the
        // operation cache would only hold memory.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
    });
}

PhotoShape read_shape(const std::filesystem::path& file) {
    std::error_code size_error;
    if (std::filesystem::file_size(file, size_error) == 0 && !size_error) {
        throw InputError(file, "is empty");
    }
    try {
        // Reads the header alone.
        const vips::VImage image = vips::VImage::new_from_file(file.c_str());
        PhotoShape shape{file, image.width(), image.height()};
        int orientation = 1;
        if (image.get_typeof(VIPS_META_ORIENTATION) != 0) {
            orientation = image.get_int(VIPS_META_ORIENTATION);
        }
        if (orientation >= 5 && orientation <= 8) std::swap(shape.width_px, shape.height_px);
        return shape;
    } catch (const vips::VError& error) {
        throw InputError(file, "is not a photo that can be read (" + vips_error_line(error) + ")");
    }
}

// Reads `file` upright, shrunk while decoding where the format allows, fitted within the box
// without stretching, in sRGB, with any transparency flattened onto black.
Fitted load_fitted(const std::filesystem::path& file, int box_width_px, int box_height_px) {
    try {
        vips::VImage image = vips::VImage::thumbnail(
            file.c_str(), box_width_px,
            vips::VImage::option()
                ->set("height", box_height_px)
                // A truncated or damaged photo is an error, not a grey band.
                ->set("fail_on", VIPS_FAIL_ON_ERROR));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.has_alpha()) {
            image =
                image.flatten(vips::VImage::option()->set("background", std::vector<double>{0}));
        }
        if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        Fitted fitted{image.width(), image.height(), {}};
        const auto* bytes = static_cast<const std::uint8_t*>(memory);
        fitted.rgb.assign(bytes, bytes + size);
        g_free(memory);
        return fitted;
    } catch (const vips::VError& error) {
        throw InputError(file, "cannot be read as a photo (" + vips_error_line(error) + ")");
    }
}

Fitted crop(const Fitted& from, int x0, int width_px) {
    Fitted part{width_px, from.height_px, {}};
    part.rgb.reserve(static_cast<std::size_t>(width_px) * from.height_px * 3);
    for (int y = 0; y < from.height_px; ++y) {
        const auto row =
            from.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * from.width_px + x0) * 3;
        part.rgb.insert(part.rgb.end(), row, row + static_cast<std::ptrdiff_t>(width_px) * 3);
    }
    return part;
}

// Where the object is in a view: the centre of the pixels that differ from the background,
// whose colour is the median of the view's border. Nothing when the object cannot be told from
// its background (too little or too much differs).
struct Centre {
    bool found = false;
    double x_px = 0;
    double y_px = 0;
};

Centre object_centre(const Fitted& view) {
    const int w = view.width_px, h = view.height_px;
    if (w < 8 || h < 8) return {};
    auto pixel = [&](int x, int y) { return &view.rgb[(static_cast<std::size_t>(y) * w + x) * 3]; };
    int background[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<std::uint8_t> border;
        for (int x = 0; x < w; ++x) {
            border.push_back(pixel(x, 0)[c]);
            border.push_back(pixel(x, h - 1)[c]);
        }
        for (int y = 1; y < h - 1; ++y) {
            border.push_back(pixel(0, y)[c]);
            border.push_back(pixel(w - 1, y)[c]);
        }
        std::nth_element(border.begin(), border.begin() + border.size() / 2, border.end());
        background[c] = border[border.size() / 2];
    }
    constexpr int kObjectDifference = 60;  // summed over the channels
    double sum_x = 0, sum_y = 0;
    std::size_t count = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = pixel(x, y);
            const int difference = std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                                   std::abs(p[2] - background[2]);
            if (difference > kObjectDifference) {
                sum_x += x;
                sum_y += y;
                ++count;
            }
        }
    }
    const double share = static_cast<double>(count) / (static_cast<double>(w) * h);
    if (share < 0.002 || share > 0.7) return {};
    return {true, sum_x / static_cast<double>(count), sum_y / static_cast<double>(count)};
}

// How far the content of `later` lies right of the same content in `earlier` (pixels, with
// sign), over the middle rows and columns where the object's near side is; 0 when unclear.
int horizontal_motion_px(const Fitted& earlier, const Fitted& later) {
    if (earlier.width_px != later.width_px || earlier.height_px != later.height_px) return 0;
    const int w = earlier.width_px, h = earlier.height_px;
    constexpr int kMaxShiftPx = 8;
    const int x_begin = w / 4, x_end = w - w / 4, y_begin = h / 4, y_end = h - h / 4;
    if (x_end - x_begin <= 2 * kMaxShiftPx || y_end <= y_begin) return 0;
    auto grey = [](const Fitted& view, int x, int y) {
        const std::uint8_t* p = &view.rgb[(static_cast<std::size_t>(y) * view.width_px + x) * 3];
        return p[0] + p[1] + p[2];
    };
    double best_cost = 0, zero_cost = 0;
    int best_shift = 0;
    for (int shift = -kMaxShiftPx; shift <= kMaxShiftPx; ++shift) {
        double cost = 0;
        for (int y = y_begin; y < y_end; ++y) {
            for (int x = x_begin + kMaxShiftPx; x < x_end - kMaxShiftPx; ++x) {
                cost += std::abs(grey(earlier, x, y) - grey(later, x + shift, y));
            }
        }
        if (shift == 0) zero_cost = cost;
        if (shift == -kMaxShiftPx || cost < best_cost) {
            best_cost = cost;
            best_shift = shift;
        }
    }
    // A still view (or one without texture) matches as well unmoved.
    if (best_cost >= 0.95 * zero_cost) return 0;
    return best_shift;
}

// Copies `view` into one half of `picture`, centred, moved by the shift, cut at the half's edge.
void place(const Fitted& view, int half, int shift_x_px, int shift_y_px, Picture& picture) {
    const int x0 = half * kHalfWidthPx + (kHalfWidthPx - view.width_px) / 2 + shift_x_px;
    const int y0 = (kPictureHeightPx - view.height_px) / 2 + shift_y_px;
    const int half_begin = half * kHalfWidthPx, half_end = half_begin + kHalfWidthPx;
    for (int y = 0; y < view.height_px; ++y) {
        const int to_y = y0 + y;
        if (to_y < 0 || to_y >= kPictureHeightPx) continue;
        const int from_x = std::max(0, half_begin - x0);
        const int to_x_end = std::min(half_end, x0 + view.width_px);
        if (x0 + from_x >= to_x_end) continue;
        const auto source =
            view.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * view.width_px + from_x) * 3;
        std::copy(source, source + static_cast<std::ptrdiff_t>(to_x_end - x0 - from_x) * 3,
                  picture.rgb.begin() +
                      (static_cast<std::ptrdiff_t>(to_y) * kPictureWidthPx + x0 + from_x) * 3);
    }
}

// The two views of each picture, left eye's first (for kNeighbours, earlier photo first until
// the turning direction is known).
struct Views {
    Fitted first;
    Fitted second;
};

// The series' photos in the order of their names, each with its size.
std::vector<PhotoShape> read_series(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw InputError(folder, "is not a folder");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
    }
    if (error) throw InputError(folder, "cannot be listed (" + error.message() + ")");
    names = series_order(std::move(names));
    std::vector<PhotoShape> shapes;
    for (const std::string& name : names) shapes.push_back(read_shape(folder / name));
    return shapes;
}

// The two views of each planned picture, read and fitted: two photos at a time, as libjpeg
// decodes on one thread per photo.
std::vector<Views> read_views(const SeriesPlan& plan, const std::vector<PhotoShape>& shapes,
                              Progress& progress) {
    std::vector<Views> views(plan.pictures.size());
    std::mutex progress_mutex;
    int done = 0;
    render::parallel_for(static_cast<int>(plan.pictures.size()), 2, [&](int k) {
        const PlannedPicture& picture = plan.pictures[k];
        const std::filesystem::path& file = shapes[picture.photo].file;
        if (plan.kind == PairKind::kStereoPhotos) {
            const Fitted pair = load_fitted(file, 2 * kHalfWidthPx, kPictureHeightPx);
            const int eye_width_px = pair.width_px / 2;
            views[k].first = crop(pair, 0, eye_width_px);
            views[k].second = crop(pair, pair.width_px - eye_width_px, eye_width_px);
        } else {
            views[k].first = load_fitted(file, kHalfWidthPx, kPictureHeightPx);
            if (plan.kind == PairKind::kNeighbours) {
                views[k].second =
                    load_fitted(shapes[picture.later_photo].file, kHalfWidthPx, kPictureHeightPx);
            }
        }
        const std::lock_guard lock(progress_mutex);
        progress.picture_done(++done, static_cast<int>(plan.pictures.size()));
    });
    return views;
}

// Which way the object turns, told from the motion between the neighbouring photos of each
// pair (kCounterClockwise when it cannot be told); says so.
Turn turn_told_from(const std::vector<Views>& views, Progress& progress) {
    int counter_clockwise = 0, clockwise = 0;
    for (const Views& pair : views) {
        const int motion = horizontal_motion_px(pair.first, pair.second);
        counter_clockwise += motion > 0;
        clockwise += motion < 0;
    }
    const Turn turn = clockwise > counter_clockwise ? Turn::kClockwise : Turn::kCounterClockwise;
    progress.note(counter_clockwise == clockwise
                      ? "cannot tell which way the object turns: taken as counter-clockwise seen "
                        "from above (--turn=cw if it turns the other way)"
                      : std::string("the object turns ") +
                            (turn == Turn::kClockwise ? "clockwise" : "counter-clockwise") +
                            " seen from above (told from the photos; --turn= overrides)");
    return turn;
}

// Puts each pair's views in the eyes' order, and the pictures in the built-in pictures' order
// of turn.
void order_for_turn(const SeriesPlan& plan, const PhotoOptions& options, Progress& progress,
                    std::vector<Views>& views) {
    Turn turn = options.turn;
    if (plan.kind == PairKind::kNeighbours) {
        if (turn == Turn::kAuto) turn = turn_told_from(views, progress);
        // Turning counter-clockwise, the near side moves left to right: the later photo shows
        // it further right, as the left eye sees a near point. Clockwise, the earlier one.
        if (turn == Turn::kCounterClockwise) {
            for (Views& pair : views) std::swap(pair.first, pair.second);
        }
    }
    // The built-in pictures turn counter-clockwise seen from above (the near side moves left to
    // right as they run forward): a series known to turn the other way is played backwards, so
    // that the same keys turn every turntable the same way.
    if (turn == Turn::kClockwise) std::reverse(views.begin() + 1, views.end());
}

// How far each picture's views are moved (pixels, across and down) to keep the object in
// place: its centre in each left view, smoothed over the neighbouring pictures, is moved to
// where it is on average. None when the object is found in half the views or fewer.
struct Shifts {
    std::vector<double> x, y;
};
Shifts steadying_shifts(const std::vector<Views>& views) {
    std::vector<Centre> centres;
    for (const Views& pair : views) centres.push_back(object_centre(pair.first));
    const std::size_t count = views.size();
    Shifts shifts{std::vector<double>(count, 0), std::vector<double>(count, 0)};
    const std::size_t found = static_cast<std::size_t>(
        std::count_if(centres.begin(), centres.end(), [](const Centre& c) { return c.found; }));
    if (found * 2 <= count) return shifts;
    // In half coordinates: views of one series may differ in size.
    std::vector<double> x(count), y(count);
    double mean_x = 0, mean_y = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Fitted& view = views[k].first;
        x[k] = (kHalfWidthPx - view.width_px) / 2 + centres[k].x_px;
        y[k] = (kPictureHeightPx - view.height_px) / 2 + centres[k].y_px;
        if (!centres[k].found) continue;
        mean_x += x[k] / static_cast<double>(found);
        mean_y += y[k] / static_cast<double>(found);
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (centres[k].found) continue;
        x[k] = mean_x;
        y[k] = mean_y;
    }
    std::vector<double> smooth_x(count), smooth_y(count);
    double target_x = 0, target_y = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t before = (k + count - 1) % count, after = (k + 1) % count;
        smooth_x[k] = (x[before] + 2 * x[k] + x[after]) / 4;
        smooth_y[k] = (y[before] + 2 * y[k] + y[after]) / 4;
        target_x += smooth_x[k] / static_cast<double>(count);
        target_y += smooth_y[k] / static_cast<double>(count);
    }
    // A wobble is a small part of the view: a larger move would be a wrong guess.
    const double limit_x = 0.2 * kHalfWidthPx, limit_y = 0.2 * kPictureHeightPx;
    for (std::size_t k = 0; k < count; ++k) {
        shifts.x[k] = std::clamp(target_x - smooth_x[k], -limit_x, limit_x);
        shifts.y[k] = std::clamp(target_y - smooth_y[k], -limit_y, limit_y);
    }
    return shifts;
}

// The pictures: each pair's views side by side, moved by their shifts (a flat pair shows its
// one view twice).
std::vector<Picture> composed_pictures(const std::vector<Views>& views, const Shifts& shifts,
                                       PairKind kind) {
    std::vector<Picture> pictures(views.size());
    for (std::size_t k = 0; k < views.size(); ++k) {
        Picture& picture = pictures[k];
        picture.rgb.assign(static_cast<std::size_t>(kPictureWidthPx) * kPictureHeightPx * 3, 0);
        const int dx = static_cast<int>(std::lround(shifts.x[k]));
        const int dy = static_cast<int>(std::lround(shifts.y[k]));
        const Fitted& right = kind == PairKind::kFlat ? views[k].first : views[k].second;
        place(views[k].first, 0, dx, dy, picture);
        place(right, 1, dx, dy, picture);
    }
    return pictures;
}

}  // namespace

std::vector<Picture> pictures_from_photos(const std::filesystem::path& folder,
                                          const PhotoOptions& options, Progress& progress) {
    start_vips();
    const std::vector<PhotoShape> shapes = read_series(folder);
    const SeriesPlan plan = plan_series(folder, shapes, options);
    std::vector<Views> views = read_views(plan, shapes, progress);
    if (plan.kind == PairKind::kFlat) {
        progress.note(std::to_string(shapes.size()) +
                      " photos are too few to pair neighbouring photos as the two eyes (" +
                      std::to_string(options.dense_from_photos) +
                      " or more, one every 5 degrees or closer): each picture shows the same "
                      "view in both halves (flat)");
    }
    order_for_turn(plan, options, progress, views);
    return composed_pictures(views, steadying_shifts(views), plan.kind);
}

}  // namespace carousel::frames
