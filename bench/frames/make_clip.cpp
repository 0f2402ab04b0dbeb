// make_clip OUT WIDTH HEIGHT FRAMES_PER_S SECONDS h264|hevc [PRESET]: a phone-like clip of
// about 1.2 turns of a textured object on a turntable, for video_bench.sh. The object is a
// lit cylinder wrapped in a detailed texture (tiles, print, noise) before a textured wall,
// turning at an uneven pace, with a little sensor noise in every frame so the encoder has
// real work. Frames are rendered on every core and pushed one at a time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "video_maker.h"

namespace {

using carousel::frames::testing::VideoCodec;
using carousel::frames::testing::VideoMaker;
using carousel::frames::testing::VideoMakerOptions;

constexpr double kPi = 3.14159265358979323846;

// A texture of tiles, stripes and noise, w x h RGB.
std::vector<std::uint8_t> texture(int w, int h, unsigned seed, const float tint[3]) {
    std::vector<std::uint8_t> t(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    // Noise at two scales, from small random grids smoothly interpolated.
    const auto grid = [&](int cells) {
        std::vector<float> g(static_cast<std::size_t>(cells + 1) * (cells + 1));
        for (float& v : g) v = unit(random);
        return g;
    };
    const int coarse = 24, fine = 160;
    const std::vector<float> gc = grid(coarse), gf = grid(fine);
    const auto sample = [](const std::vector<float>& g, int cells, float u, float v) {
        const float x = u * cells, y = v * cells;
        const int x0 = std::min(cells - 1, static_cast<int>(x)),
                  y0 = std::min(cells - 1, static_cast<int>(y));
        const float fx = x - x0, fy = y - y0;
        const auto at = [&](int i, int j) {
            return g[static_cast<std::size_t>(j) * (cells + 1) + i];
        };
        return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
               (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
            const bool tile = ((x / 64) + (y / 64)) % 2 == 0;
            const bool stripe = (x / 9) % 7 == 0 || (y / 5) % 11 == 0;
            float value = 0.35f + 0.35f * sample(gc, coarse, u, v) + 0.2f * sample(gf, fine, u, v);
            if (tile) value *= 0.8f;
            if (stripe) value = 0.15f;
            for (int k = 0; k < 3; ++k)
                t[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
                    static_cast<std::uint8_t>(std::clamp(value * tint[k], 0.0f, 1.0f) * 255);
        }
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: make_clip OUT WIDTH HEIGHT FRAMES_PER_S SECONDS h264|hevc [PRESET]\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), fps = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    const std::string codec = argv[6];
    VideoMakerOptions options;
    options.file = argv[1];
    options.codec = codec == "hevc" ? VideoCodec::kHevc : VideoCodec::kH264;
    options.width_px = width;
    options.height_px = height;
    options.frames_per_s_num = fps;
    options.gop_frames = fps;  // a keyframe a second, as phones write
    options.quality = 20;
    options.b_frames = 0;  // phones write P-frames only
    if (argc > 7) options.preset = argv[7];

    const float object_tint[3] = {1.0f, 0.75f, 0.5f}, wall_tint[3] = {0.6f, 0.7f, 0.8f};
    const int tex_w = 2048, tex_h = 1024;
    const std::vector<std::uint8_t> object = texture(tex_w, tex_h, 1, object_tint);
    const std::vector<std::uint8_t> wall = texture(width, height, 2, wall_tint);
    const int frames = static_cast<int>(std::lround(seconds * fps));
    const double radius = 0.28 * height, centre_x = width / 2.0;
    const int top = static_cast<int>(0.15 * height), bottom = static_cast<int>(0.85 * height);
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    VideoMaker maker(options);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / fps;
        // 1.2 turns over the clip, a hand's uneven pace on top.
        const double turn = 2 * kPi * 1.2 * t / seconds + 0.25 * std::sin(2 * kPi * t / 7);
        std::vector<std::thread> workers;
        for (int w = 0; w < threads; ++w) {
            workers.emplace_back([&, w] {
                // Sensor noise, new in every frame: a sum of two uniform draws (about +-4).
                std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(f * threads + w + 1);
                const auto noise = [&state] {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    return static_cast<float>((state & 7) + ((state >> 8) & 7)) - 7.0f;
                };
                for (int y = w; y < height; y += threads) {
                    std::uint8_t* row = &rgb[static_cast<std::size_t>(y) * width * 3];
                    const std::uint8_t* wall_row = &wall[static_cast<std::size_t>(y) * width * 3];
                    for (int x = 0; x < width; ++x) {
                        const double dx = (x + 0.5 - centre_x) / radius;
                        float c[3];
                        if (y >= top && y < bottom && std::abs(dx) < 1) {
                            // The cylinder's surface at this column: its angle, lit from the
                            // upper left.
                            const double a = std::asin(dx);
                            double u = (a + turn) / (2 * kPi);
                            u -= std::floor(u);
                            const int tx = std::min(tex_w - 1, static_cast<int>(u * tex_w));
                            const int ty =
                                std::min(tex_h - 1, (y - top) * tex_h / std::max(1, bottom - top));
                            const float light =
                                static_cast<float>(0.25 + 0.75 * std::max(0.0, std::cos(a + 0.5)));
                            for (int k = 0; k < 3; ++k)
                                c[k] = object[(static_cast<std::size_t>(ty) * tex_w + tx) * 3 + k] *
                                       light;
                        } else {
                            for (int k = 0; k < 3; ++k) c[k] = wall_row[x * 3 + k];
                        }
                        const float grain = noise();
                        for (int k = 0; k < 3; ++k)
                            row[x * 3 + k] =
                                static_cast<std::uint8_t>(std::clamp(c[k] + grain, 0.0f, 255.0f));
                    }
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        maker.push(rgb.data());
    }
    maker.finish();
    std::printf("%s: %d frames of %d x %d at %d a second\n", argv[1], frames, width, height, fps);
    return 0;
}
