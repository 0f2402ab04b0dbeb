// A model made ready to render: checked (finite coordinates, triangles of non-zero area),
// turned so its up axis is +y, moved so it turns about the y axis through the middle of its
// footprint, and scaled to a size of about 1. Also the framing of the turning model in the
// stereo pictures: where the camera stands, the eyes' baseline and the frusta's shift.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "camera.h"
#include "model_exchange.h"
#include "vec3.h"

namespace carousel::frames {

// Which of the model's axes points up.
enum class UpAxis { kAuto, kY, kZ };

// A texture ready to sample: 8-bit RGBA, rows top to bottom.
struct ModelTexture {
    int width_px = 0, height_px = 0;
    std::vector<std::uint8_t> rgba;
};

// A material: linear base colour (0..1) and a texture index or -1; a cut-out where its
// opacity (0..1) times the opacity texture's alpha (if any) is below alpha_cutoff (0..1).
struct ModelMaterial {
    float base_colour[3] = {1, 1, 1};
    int texture = -1;
    float opacity = 1;
    int opacity_texture = -1;
    float alpha_cutoff = 0;

    // Whether some of it may be cut out: the rays then look at each point they hit.
    bool cut_out() const {
        return alpha_cutoff > 0 && (opacity_texture >= 0 || opacity < alpha_cutoff);
    }
};

// One triangle soup over shared vertex arrays, in the model's normalised frame.
struct ModelScene {
    std::vector<float> positions;        // xyz per vertex, plus one float of padding at the end
    std::vector<float> normals;          // xyz per vertex; zero where the model has none
    std::vector<float> uvs;              // uv per vertex; zero where the model has none
    std::vector<std::uint32_t> indices;  // three per triangle
    std::vector<std::uint32_t> triangle_material;  // one per triangle
    // Linear rgb per vertex (0..1), white where the model has none; empty when it has none at all.
    std::vector<float> colours;
    std::vector<ModelMaterial> materials;
    std::vector<ModelTexture> textures;
    // Where the model is, normalised frame: its footprint's convex hull (x, z) about the turn
    // axis x = z = 0, and its height range.
    std::vector<std::array<double, 2>> footprint_hull;
    double y_min = 0, y_max = 0;

    std::size_t triangle_count() const { return indices.size() / 3; }
};

// Turns the reader's scene into a ModelScene, consuming it. Throws InputError (naming file)
// for a model with no triangles, only zero-area ones, or NaN or infinite coordinates.
// up: kAuto takes +z as up for STL (3-D printing's convention, from the file's extension)
// and +y for the rest.
ModelScene build_model_scene(ImportedScene&& imported, const std::filesystem::path& file,
                             UpAxis up);

// The convex hull of points in the plane, counter-clockwise, without collinear points.
std::vector<std::array<double, 2>> convex_hull(std::vector<std::array<double, 2>> points);

// Where the camera looks from, in the normalised frame. The model turns under it about the
// y axis; the camera and the lights stay put.
struct Framing {
    render::Camera camera;    // eye: the midpoint of the two eyes; forward: both eyes' (parallel)
    double focal_px;          // focal length in pixels
    double centre_u_px;       // image-plane offset (pixels at the focal length) of each half's
    double centre_v_px;       // centre from the optical axis: the object's extent centred
    double baseline;          // distance between the eyes
    double frustum_shift_px;  // each eye's frustum shift: zero parallax at the nearest point
    double nearest_depth;     // nearest and farthest depths of the model over the turn
    double farthest_depth;
};

// Frames the model so it is whole, with a margin, in each half (half_width_px x height_px)
// at every one of `turns` equal turns about the y axis: the distance fits the prism of its
// footprint's hull between y_min and y_max; the centring is that of its vertices (positions,
// xyz each, any padding after them ignored) over the turn.
Framing frame_model(const std::vector<std::array<double, 2>>& footprint_hull, double y_min,
                    double y_max, const std::vector<float>& positions, int half_width_px,
                    int height_px, int turns);

}  // namespace carousel::frames
