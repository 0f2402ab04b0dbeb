// render_frames: renders the 24 turntable pictures that the program embeds.
//
//   render_frames OUT_DIR [THREADS [NUMBER]]
//
// Writes OUT_DIR/Image1.jpg ... Image24.jpg, or only ImageNUMBER.jpg if NUMBER is given.
// Image(i+1) shows the turntable turned by i * 15 degrees. Each 1024 x 768 picture is a
// stereo pair for parallel viewing: the left eye's view fills the left half, the right
// eye's the right half. Output depends on nothing but this code: the same build writes the
// same bytes whatever the thread count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "camera.h"
#include "jpeg_writer.h"
#include "parallel_for.h"
#include "picture_format.h"
#include "pixel_scramble.h"
#include "scene.h"
#include "srgb.h"
#include "vec3.h"

namespace carousel::render {
namespace {

constexpr int kFrameCount = kPictureCount;
constexpr double kTurnPerFrameRad = 2 * std::numbers::pi / kFrameCount;  // 15 degrees
constexpr int kWidth = kPictureWidthPx, kHeight = kPictureHeightPx;
constexpr int kViewWidth = kWidth / 2;  // one eye's view

// The viewer (camera.h): eyes 6.5 cm apart, 1 m from the point they look at (just above the
// middle of the disc).
constexpr double kEyeSeparationM = 0.065;
constexpr double kViewDistanceM = 1.0;
const Vec3 kLookAt{0, 0.085, 0};

// Supersampling: kGrid x kGrid samples per pixel, averaged in linear light.
constexpr int kGrid = 3;
static_assert(kGrid * kGrid == kLightSamples);

// The file size band every picture must land in, bytes.
constexpr std::size_t kMinBytes = 30'500, kMaxBytes = 41'400;

Camera eye_camera(double side) {  // side: -1 left eye, +1 right eye
    const Vec3 centre = kLookAt + towards_viewer() * kViewDistanceM;
    const Vec3 forward = normalize(kLookAt - centre);
    const Vec3 right = normalize(cross(forward, {0, 1, 0}));
    const Vec3 up = cross(right, forward);
    return {centre + right * (side * kEyeSeparationM / 2), forward, right, up};
}

void render_view(const Scene& scene, const Camera& cam, int x_offset,
                 std::vector<std::uint8_t>& rgb) {
    for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kViewWidth; ++px) {
            Vec3 sum;
            const int scramble = static_cast<int>(pixel_scramble(px + x_offset, py) % kLightSamples);
            for (int sy = 0; sy < kGrid; ++sy) {
                for (int sx = 0; sx < kGrid; ++sx) {
                    const double u = (px + (sx + 0.5) / kGrid - kViewWidth / 2.0) / kFocalPx;
                    const double v = (kHeight / 2.0 - (py + (sy + 0.5) / kGrid)) / kFocalPx;
                    const Vec3 dir = normalize(cam.forward + cam.right * u + cam.up * v);
                    sum += scene.trace({cam.eye, dir}, sy * kGrid + sx + scramble);
                }
            }
            sum = sum * (1.0 / (kGrid * kGrid));
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(py) * kWidth + px + x_offset) * 3];
            out[0] = to_srgb8(sum.x);
            out[1] = to_srgb8(sum.y);
            out[2] = to_srgb8(sum.z);
        }
    }
}

std::vector<std::uint8_t> render_frame(int frame) {
    const Scene scene(frame * kTurnPerFrameRad);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3, 0);
    render_view(scene, eye_camera(-1), 0, rgb);
    render_view(scene, eye_camera(+1), kViewWidth, rgb);
    return rgb;
}

struct FrameResult {
    bool ok = false;
    int quality = 0;
    std::size_t bytes = 0;
    double seconds = 0;
};

FrameResult make_frame(int frame, const std::string& out_dir) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> rgb = render_frame(frame);
    const auto jpeg = encode_jpeg_within(rgb, kWidth, kHeight, kMinBytes, kMaxBytes);
    FrameResult result;
    if (jpeg) {
        const std::string path = out_dir + "/" + picture_file_name(frame + 1);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(jpeg->bytes.data()),
                static_cast<std::streamsize>(jpeg->bytes.size()));
        result = {static_cast<bool>(f), jpeg->quality, jpeg->bytes.size(), 0};
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace
}  // namespace carousel::render

int main(int argc, char** argv) {
    using namespace carousel::render;
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: render_frames OUT_DIR [THREADS [NUMBER]]\n");
        return 2;
    }
    const std::string out_dir = argv[1];
    const int threads = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 2;
    const int only = argc == 4 ? std::atoi(argv[3]) : 0;  // 1 .. 24, or 0 for all
    if (only < 0 || only > kFrameCount) {
        std::fprintf(stderr, "render_frames: NUMBER must be 1 .. %d\n", kFrameCount);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<FrameResult> results(kFrameCount);
    // Each thread takes whole frames, so which thread renders a frame changes nothing in it.
    parallel_for(kFrameCount, threads, [&](int f) {
        if (only == 0 || f == only - 1) results[f] = make_frame(f, out_dir);
    });
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool ok = true;
    for (int f = 0; f < kFrameCount; ++f) {
        const FrameResult& r = results[f];
        if (only != 0 && f != only - 1) continue;
        if (!r.ok) {
            std::fprintf(stderr, "render_frames: Image%d.jpg: no quality fits %zu..%zu bytes\n",
                         f + 1, kMinBytes, kMaxBytes);
            ok = false;
            continue;
        }
        std::printf("Image%-2d.jpg  quality %3d  %6zu bytes  %5.2f s\n", f + 1, r.quality,
                    r.bytes, r.seconds);
    }
    std::printf("%d frame(s) in %.1f s on %d thread(s)\n", only ? 1 : kFrameCount, total, threads);
    return ok ? 0 : 1;
}
