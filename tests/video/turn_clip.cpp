/*
 * Draws a patterned box once per frame at a known angle, lays it over a backdrop, and bends the
 * result with camera motion and exposure, recording the truth beside the pixels. The constructor
 * builds the scene, framing, renderer and backgrounds, and after that the drawing methods only
 * read them. Data runs from a stereo pair to its left half, then to composed frames, which can be
 * shrunk to the grey form an analysis takes. A named preset supplies the turn function, which has
 * to be set before a clip is made.
 */
#include "turn_clip.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "model_renderer.h"
#include "model_scene.h"

namespace carousel::frames::testing {

namespace {

constexpr double kPi = std::numbers::pi;

// Blobs of many colours, none dark, on a mid-tone: texture enough to follow anywhere.
void blobs(cv::Mat& image, cv::RNG& rng, int count, cv::Scalar base, int spread) {
    // Works on a view into a larger image too, since it writes through the header it is given. The
    // base and the 40 floor keep colours well above black, because the object is later cut out of
    // a black picture by brightness.
    image.setTo(base);
    for (int i = 0; i < count; ++i) {
        const cv::Point centre(rng.uniform(0, image.cols), rng.uniform(0, image.rows));
        // The upper bound is exclusive: a 256 pixel quadrant gives radii 2 to 9. The max keeps the
        // range from being empty on narrow images.
        const int radius = rng.uniform(2, std::max(3, image.cols / 24));
        cv::Scalar colour;
        for (int c = 0; c < 3; ++c)
            colour[c] = std::clamp(base[c] + rng.uniform(-spread, spread), 40.0, 255.0);
        // The loop sets three channels and a Scalar starts at zero, so without this the blobs
        // would have zero alpha.
        if (image.channels() == 4) colour[3] = 255;
        cv::circle(image, centre, radius, colour, cv::FILLED, cv::LINE_AA);
    }
}

// The box: 1 wide, 1.2 high, 0.6 deep; each side its own quadrant of one texture.
ImportedScene box_scene() {
    ImportedScene scene;
    ImportedTexture texture{"sides", 512, 512, {}};
    cv::Mat image(512, 512, CV_8UC4);
    cv::RNG rng(37);
    const cv::Scalar bases[4] = {
        {200, 90, 80, 255}, {80, 170, 90, 255}, {90, 110, 210, 255}, {210, 190, 80, 255}};
    for (int q = 0; q < 4; ++q) {
        // Shares the pixels of the whole texture. Circles are clipped at the quadrant's border, so
        // one side's blobs cannot spill into its neighbour's.
        cv::Mat quadrant = image(cv::Rect((q % 2) * 256, (q / 2) * 256, 256, 256));
        blobs(quadrant, rng, 260, bases[q], 110);
    }
    texture.rgba.assign(image.data, image.data + image.total() * 4);
    scene.textures.push_back(std::move(texture));
    ImportedMaterial material;
    material.texture = 0;
    scene.materials.push_back(material);

    const float a = 0.5f, b = 0.6f, c = 0.3f;
    // Corners run counter-clockwise seen from outside. The four sides must stay first, because the
    // loop below gives texture quadrants to faces 0 to 3 by index.
    const float faces[6][4][3] = {
        {{-a, -b, c}, {a, -b, c}, {a, b, c}, {-a, b, c}},      // front
        {{a, -b, -c}, {-a, -b, -c}, {-a, b, -c}, {a, b, -c}},  // back
        {{a, -b, c}, {a, -b, -c}, {a, b, -c}, {a, b, c}},      // right
        {{-a, -b, -c}, {-a, -b, c}, {-a, b, c}, {-a, b, -c}},  // left
        {{-a, b, c}, {a, b, c}, {a, b, -c}, {-a, b, -c}},      // top
        {{-a, -b, -c}, {a, -b, -c}, {a, -b, c}, {-a, -b, c}},  // bottom
    };
    ImportedMesh mesh;
    for (int f = 0; f < 6; ++f) {
        // Sides: a quadrant each; top and bottom: a corner of the first.
        const float u0 = f < 4 ? (f % 2) * 0.5f : 0, v0 = f < 4 ? (f / 2) * 0.5f : 0;
        const float size = f < 4 ? 0.5f : 0.1f;
        const float uv[4][2] = {{u0, v0}, {u0 + size, v0}, {u0 + size, v0 + size}, {u0, v0 + size}};
        // Each face has its own four vertices, since a shared corner needs different texture
        // coordinates on each face. Face 2 starts at vertex 8 and gets triangles 8, 9, 10 and 8,
        // 10, 11.
        const auto first = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        for (int v = 0; v < 4; ++v) {
            mesh.positions.insert(mesh.positions.end(), faces[f][v], faces[f][v] + 3);
            mesh.uvs.insert(mesh.uvs.end(), uv[v], uv[v] + 2);
        }
        for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(first + i);
    }
    scene.meshes.push_back(std::move(mesh));
    return scene;
}

}  // namespace

// The size is that of one eye's picture. Members are destroyed in reverse order, so the renderer
// goes before the scene and framing it was built from.
struct ClipRenderer::Impl {
    int width_px, height_px;
    ModelScene scene;
    Framing framing;
    std::unique_ptr<ModelRenderer> renderer;
    cv::Mat backdrop, panorama;  // RGB
};

ClipRenderer::ClipRenderer(int width_px, int height_px) : impl_(std::make_unique<Impl>()) {
    Impl& im = *impl_;
    im.width_px = width_px;
    im.height_px = height_px;
    im.scene = build_model_scene(box_scene(), "box.obj", UpAxis::kY);
    im.framing = frame_model(im.scene.footprint_hull, im.scene.y_min, im.scene.y_max,
                             im.scene.positions, width_px, height_px, 24);
    im.renderer = std::make_unique<ModelRenderer>(im.scene, im.framing, 1);
    // A fixed seed makes runs repeatable. Both backgrounds draw from this one generator in turn,
    // so changing the backdrop's blobs changes the panorama too.
    cv::RNG rng(11);
    im.backdrop.create(height_px, width_px, CV_8UC3);
    blobs(im.backdrop, rng, width_px * height_px / 150, {120, 120, 125}, 90);
    im.panorama.create(height_px, 4 * width_px, CV_8UC3);
    blobs(im.panorama, rng, 4 * width_px * height_px / 150, {110, 125, 120}, 90);
}

// Defined here because unique_ptr can only delete Impl where the type is complete.
ClipRenderer::~ClipRenderer() = default;

std::vector<std::uint8_t> ClipRenderer::stereo(double turn_deg) const {
    const Impl& im = *impl_;
    std::vector<std::uint8_t> pair(static_cast<std::size_t>(2 * im.width_px) * im.height_px * 3);
    // The renderer takes radians and the width of both eyes together. hardware_concurrency may
    // return 0, hence at least one thread.
    im.renderer->render(turn_deg * kPi / 180, 2 * im.width_px, im.height_px,
                        static_cast<int>(std::max(1u, std::thread::hardware_concurrency())),
                        pair.data());
    return pair;
}

std::vector<std::uint8_t> ClipRenderer::view(double turn_deg) const {
    const Impl& im = *impl_;
    const std::vector<std::uint8_t> pair = stereo(turn_deg);
    std::vector<std::uint8_t> left;
    left.reserve(pair.size() / 2);
    const std::size_t row = static_cast<std::size_t>(im.width_px) * 3;
    for (int y = 0; y < im.height_px; ++y) {
        // A row of the pair is two eyes long: at width 480, row 1 starts at byte 2880 and its
        // first 1440 bytes are the left eye's.
        const auto begin = pair.begin() + static_cast<std::ptrdiff_t>(2 * row * y);
        left.insert(left.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
    }
    return left;
}

// Frames take the renderer's size, not the one in the options, so callers build the renderer from
// the same options. An empty turn_deg_at throws when called.
Clip ClipRenderer::clip(const ClipOptions& options) const {
    const Impl& im = *impl_;
    Clip clip;
    clip.width_px = im.width_px;
    clip.height_px = im.height_px;
    clip.frames_per_s = options.frames_per_s;
    const int count = static_cast<int>(std::lround(options.duration_s * options.frames_per_s));
    const int w = im.width_px, h = im.height_px;
    for (int i = 0; i < count; ++i) {
        const double t = i / options.frames_per_s;
        const double turn = options.turn_deg_at(t);
        std::vector<std::uint8_t> object = view(turn);
        const cv::Mat object_mat(h, w, CV_8UC3, object.data());
        cv::Mat frame;
        if (options.walked) {
            // A far background: it sweeps right to left as the camera walks the way that shows
            // the object turning counter-clockwise, a panorama's width each turn.
            const int pano_w = im.panorama.cols;
            // With a 1920 pixel panorama, 90 degrees gives 480. The remainder keeps its sign, so
            // -90 gives -480, which the next line makes 1440.
            int shift = static_cast<int>(std::lround(turn / 360.0 * pano_w)) % pano_w;
            if (shift < 0) shift += pano_w;
            cv::Mat doubled;
            // Two copies side by side let the window cross the seam as one rectangle.
            cv::hconcat(im.panorama, im.panorama, doubled);
            frame = doubled(cv::Rect(shift, 0, w, h)).clone();
        } else {
            // A plain assignment would share pixels, and the object would be painted into the
            // backdrop of every later frame.
            frame = im.backdrop.clone();
        }
        cv::Mat mask;
        cv::cvtColor(object_mat, mask, cv::COLOR_RGB2GRAY);
        object_mat.copyTo(frame, mask > 0);
        // The camera: shake, roll and drift about the middle of the frame.
        const double dx = options.shake_px *
                          (std::sin(2 * kPi * 0.7 * t) + 0.5 * std::sin(2 * kPi * 1.9 * t + 1));
        const double dy = options.shake_px *
                          (std::sin(2 * kPi * 0.5 * t + 2) + 0.5 * std::sin(2 * kPi * 1.3 * t));
        const double roll = options.roll_deg * std::sin(2 * kPi * 0.3 * t);
        const double scale = 1 + options.size_drift * t / options.duration_s;
        if (dx != 0 || dy != 0 || roll != 0 || scale != 1) {
            // The matrix leaves the middle fixed, so adding dx and dy puts it exactly at the
            // middle recorded below. Reflected borders avoid black edges.
            cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), roll, scale);
            m.at<double>(0, 2) += dx;
            m.at<double>(1, 2) += dy;
            cv::Mat moved;
            cv::warpAffine(frame, moved, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
            frame = moved;
        }
        if (options.exposure_ramp != 0) {
            // Levels are decoded from sRGB, scaled in linear light, capped at 1 and encoded again:
            // a gain of 2 takes 128 to 176.
            const double gain = 1 + options.exposure_ramp * t / options.duration_s;
            cv::Mat levels(1, 256, CV_8U);
            for (int v = 0; v < 256; ++v) {
                const double x = v / 255.0;
                const double linear = std::min(
                    1.0, gain * (x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4)));
                levels.at<std::uint8_t>(v) = cv::saturate_cast<std::uint8_t>(
                    255 * (linear <= 0.0031308 ? 12.92 * linear
                                               : 1.055 * std::pow(linear, 1 / 2.4) - 0.055));
            }
            cv::LUT(frame, levels, frame);
        }
        clip.time_s.push_back(t);
        clip.turn_deg.push_back(turn);
        clip.middle_x_px.push_back(w / 2.0 + dx);
        clip.middle_y_px.push_back(h / 2.0 + dy);
        clip.scale.push_back(scale);
        clip.rgb.emplace_back(frame.data, frame.data + frame.total() * 3);
    }
    return clip;
}

bool named_clip(const std::string& kind, ClipOptions* options) {
    constexpr double kPace = 36;  // degrees a second
    *options = ClipOptions{};
    // The pace swings between 14.4 and 57.6 degrees a second over four seconds without reversing,
    // reaching about 404 degrees at 11.5 s. The kinds "ccw", "rotated" and "partial" keep it; an
    // unknown kind returns false with the options already overwritten.
    options->turn_deg_at = [](double t) {
        return kPace * (t + 0.6 * std::sin(2 * kPi * t / 4) * 4 / (2 * kPi));
    };
    options->duration_s = 11.5;
    if (kind == "cw") {
        options->turn_deg_at = [](double t) { return -kPace * t; };
        options->duration_s = 11;
    } else if (kind == "partial") {
        options->duration_s = 7;
    } else if (kind == "still") {
        options->turn_deg_at = [](double) { return 30.0; };
        options->duration_s = 3;
    } else if (kind == "fast") {
        options->turn_deg_at = [](double t) { return 500 * t; };
        options->duration_s = 0.6;
    } else if (kind != "ccw" && kind != "rotated") {
        return false;
    }
    return true;
}

AnalysisVideo analysis_of(const Clip& clip, int side_px, double frames_per_s) {
    AnalysisVideo video;
    video.info.width_px = clip.width_px;
    video.info.height_px = clip.height_px;
    video.info.frames_per_s = clip.frames_per_s;
    video.info.duration_s = static_cast<double>(clip.rgb.size()) / clip.frames_per_s;
    video.info.codec = "none";
    // Capped at 1, so small clips are not enlarged.
    const double scale =
        std::min(1.0, static_cast<double>(side_px) / std::max(clip.width_px, clip.height_px));
    video.width_px = static_cast<int>(std::lround(clip.width_px * scale));
    video.height_px = static_cast<int>(std::lround(clip.height_px * scale));
    long last_slot = -1;
    for (std::size_t i = 0; i < clip.rgb.size(); ++i) {
        // As the reader keeps them: slots of 1 / frames_per_s, a frame's time taken half a
        // frame on.
        const auto slot = static_cast<long>(
            std::floor((clip.time_s[i] + 0.5 / clip.frames_per_s) * frames_per_s));
        // Only a slot's first frame is kept: from 30 to 10 frames a second, frames 0, 3 and 6 open
        // slots 0, 1 and 2. The half frame keeps rounding at a boundary from moving a frame into
        // the slot before.
        if (slot <= last_slot) continue;
        last_slot = slot;
        const cv::Mat rgb(clip.height_px, clip.width_px, CV_8UC3,
                          const_cast<std::uint8_t*>(clip.rgb[i].data()));
        cv::Mat grey, small;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        cv::resize(grey, small, cv::Size(video.width_px, video.height_px), 0, 0, cv::INTER_AREA);
        video.frames.push_back({clip.time_s[i], {small.data, small.data + small.total()}});
    }
    return video;
}

}  // namespace carousel::frames::testing
