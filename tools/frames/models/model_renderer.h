// Renders a ModelScene as the stereo pictures of a turntable, with Embree finding what each
// ray hits, lit by the lights of the project's built-in pictures (tools/rendering/lights.h): a
// soft key light that casts shadows, a fill and a rim light, on black.
#pragma once

#include <cstdint>
#include <memory>

#include "model_scene.h"

namespace carousel::frames {

class ModelRenderer {
public:
    // Builds the ray-tracing structure over scene, which must outlive the renderer.
    // grid: grid x grid samples per pixel (antialiasing, and points on the key light).
    ModelRenderer(const ModelScene& scene, const Framing& framing, int grid);
    ~ModelRenderer();
    ModelRenderer(const ModelRenderer&) = delete;
    ModelRenderer& operator=(const ModelRenderer&) = delete;

    // Renders the stereo pair of the model turned by turn_rad about its axis into rgb
    // (width_px x height_px x 3 bytes, the left eye's view in the left half), on `threads`
    // threads.
    void render(double turn_rad, int width_px, int height_px, int threads, std::uint8_t* rgb) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace carousel::frames
