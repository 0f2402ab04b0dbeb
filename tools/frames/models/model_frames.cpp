/*
 * Reads a model file into a scene, frames it once, and renders every angle of the turn from that
 * one scene and framing.
 */
#include "model_frames.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <thread>

#include "model_reader.h"
#include "model_renderer.h"

namespace carousel::frames {

bool looks_like_model(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // tolower is undefined for negative values, so each byte goes in as unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* e : model_extensions()) {
        if (extension == e) return true;
    }
    return false;
}

std::vector<Picture> pictures_from_model(const std::filesystem::path& file,
                                         const ModelOptions& options, Progress& progress) {
    ReaderLimits limits;
    limits.time_limit_s = options.reader_time_limit_s;
    limits.memory_limit_bytes = options.reader_memory_limit_bytes;
    // Reading forks a child, so it must come before the rendering, which may start threads.
    ModelScene scene = build_model_scene(read_model(file, limits), file, options.up);
    const Framing framing =
        frame_model(scene.footprint_hull, scene.y_min, scene.y_max, scene.positions,
                    kPictureWidthPx / 2, kPictureHeightPx, kPictureCount);
    // Side of the square sample grid, rounded: 9 gives 3, 6 gives 2 (4 samples), 0 or less gives
    // 1.
    const int grid = std::max(
        1, static_cast<int>(std::lround(std::sqrt(std::max(1, options.samples_per_pixel)))));
    const ModelRenderer renderer(scene, framing, grid);
    // hardware_concurrency may return 0 when the count is unknown.
    const int threads = options.threads > 0
                            ? options.threads
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    std::vector<Picture> pictures(kPictureCount);
    for (int k = 0; k < kPictureCount; ++k) {
        pictures[k].rgb.assign(std::size_t{kPictureWidthPx} * kPictureHeightPx * 3, 0);
        // The product is a double before the division, so no fraction is lost: k = 6 of 24 gives a
        // quarter turn.
        renderer.render(2 * std::numbers::pi * k / kPictureCount, kPictureWidthPx, kPictureHeightPx,
                        threads, pictures[k].rgb.data());
        progress.picture_done(k + 1, kPictureCount);
    }
    return pictures;
}

}  // namespace carousel::frames
