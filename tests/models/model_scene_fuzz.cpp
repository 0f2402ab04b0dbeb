// libFuzzer target: what the command does with the model reader's stream, the part of the
// model path that is our own code. The stream is decoded and checked, made into a scene
// (validated, turned upright, normalised) and framed; every framing must be finite and put the
// eyes in front of the model.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "frames.h"
#include "model_exchange.h"
#include "model_scene.h"

using namespace carousel::frames;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        // The last byte picks the up axis, as the option would.
        const UpAxis up = size && data[size - 1] % 3 == 1 ? UpAxis::kZ : UpAxis::kAuto;
        ImportedScene imported = decode_exchange(data, size);
        const ModelScene scene = build_model_scene(std::move(imported), "fuzz.stl", up);
        // What the renderer relies on.
        if (scene.indices.size() != 3 * scene.triangle_material.size()) std::abort();
        if (scene.positions.size() != scene.normals.size() + 1) std::abort();
        if (scene.uvs.size() * 3 != scene.normals.size() * 2) std::abort();
        // Vertex colours: none at all, or one in 0..1 for every vertex.
        if (!scene.colours.empty() && scene.colours.size() != scene.normals.size()) std::abort();
        for (const float c : scene.colours) {
            if (!(c >= 0 && c <= 1)) std::abort();
        }
        for (const std::uint32_t i : scene.indices) {
            if (i >= scene.normals.size() / 3) std::abort();
        }
        for (const std::uint32_t m : scene.triangle_material) {
            if (m >= scene.materials.size()) std::abort();
        }
        for (const ModelMaterial& m : scene.materials) {
            if (m.texture >= static_cast<int>(scene.textures.size())) std::abort();
            if (m.opacity_texture >= static_cast<int>(scene.textures.size())) std::abort();
            if (!(m.opacity >= 0 && m.opacity <= 1)) std::abort();
            if (!(m.alpha_cutoff >= 0 && m.alpha_cutoff <= 1)) std::abort();
            for (const float c : m.base_colour) {
                if (!(c >= 0 && c <= 1)) std::abort();
            }
        }
        for (const ModelTexture& t : scene.textures) {
            if (t.rgba.size() != static_cast<std::size_t>(t.width_px) * t.height_px * 4)
                std::abort();
        }
        for (const float p : scene.positions) {
            if (!std::isfinite(p) || std::abs(p) > 1.01f) std::abort();
        }
        const Framing f =
            frame_model(scene.footprint_hull, scene.y_min, scene.y_max, scene.positions,
                        kPictureWidthPx / 2, kPictureHeightPx, kPictureCount);
        const double values[] = {f.camera.eye.x,     f.camera.eye.y,  f.camera.eye.z,
                                 f.centre_u_px,      f.centre_v_px,   f.baseline,
                                 f.frustum_shift_px, f.nearest_depth, f.farthest_depth};
        for (const double v : values) {
            if (!std::isfinite(v)) std::abort();
        }
        if (!(f.nearest_depth > 0) || f.farthest_depth < f.nearest_depth || f.baseline < 0)
            std::abort();
        // The disparity range keeps within 1/30 of the picture's width.
        const double range_px =
            f.focal_px * f.baseline * (1 / f.nearest_depth - 1 / f.farthest_depth);
        if (range_px > kPictureWidthPx / 30.0 + 1e-6) std::abort();
    } catch (const InputError&) {
    } catch (const ReaderFailure&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
