#include "model_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "../frames.h"

namespace carousel::frames {

namespace {

// A triangle whose area is below this fraction of the model's size squared counts as having
// none (a float's precision is about 1e-7 of the size, so its area is lost well above this).
constexpr double kZeroAreaFraction = 1e-14;

bool finite3(const float* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The model's coordinates with its up axis as +y.
render::Vec3 upright(const float* p, bool z_up) {
    if (z_up) return {p[0], p[2], -static_cast<double>(p[1])};
    return {p[0], p[1], p[2]};
}

double cross_length(const render::Vec3& a, const render::Vec3& b, const render::Vec3& c) {
    return length(cross(b - a, c - a));
}

double cross2(const std::array<double, 2>& o, const std::array<double, 2>& a,
              const std::array<double, 2>& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

}  // namespace

std::vector<std::array<double, 2>> convex_hull(std::vector<std::array<double, 2>> points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return points;
    // Andrew's monotone chain.
    std::vector<std::array<double, 2>> hull(2 * points.size());
    std::size_t k = 0;
    for (const auto& p : points) {
        while (k >= 2 && cross2(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross2(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

namespace {

// The box around the model's triangles, upright, and how many triangles it has. Throws
// InputError for NaN or infinite coordinates.
struct Bounds {
    render::Vec3 lo, hi;
    std::size_t triangles = 0;
};
Bounds checked_bounds(const std::vector<ImportedMesh>& meshes, bool z_up,
                      const std::filesystem::path& file) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    Bounds bounds{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
    for (const ImportedMesh& mesh : meshes) {
        const std::size_t vertices = mesh.positions.size() / 3;
        for (std::size_t v = 0; v < vertices; ++v) {
            if (!finite3(&mesh.positions[3 * v])) {
                throw InputError(file, "has NaN or infinite coordinates");
            }
        }
        for (const std::uint32_t i : mesh.indices) {
            const render::Vec3 p = upright(&mesh.positions[3 * std::size_t{i}], z_up);
            render::Vec3& lo = bounds.lo;
            render::Vec3& hi = bounds.hi;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        bounds.triangles += mesh.indices.size() / 3;
    }
    return bounds;
}

// The normalised frame: the footprint's middle on the axis, the size about 1.
struct Normalising {
    bool z_up;
    render::Vec3 centre;
    double scale;
    double min_area;   // triangles of less area (before scaling) are dropped
    bool any_colours;  // whether some mesh has vertex colours: then every vertex gets one
};

// The reader's materials with their colours and factors clamped to 0..1.
std::vector<ModelMaterial> clamped_materials(const std::vector<ImportedMaterial>& imported) {
    std::vector<ModelMaterial> materials;
    materials.reserve(imported.size());
    for (const ImportedMaterial& m : imported) {
        ModelMaterial mm;
        for (int c = 0; c < 3; ++c) {
            const float v = m.base_colour[c];
            mm.base_colour[c] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f;
        }
        mm.texture = m.texture;
        mm.opacity = std::isfinite(m.opacity) ? std::clamp(m.opacity, 0.0f, 1.0f) : 1.0f;
        mm.opacity_texture = m.opacity_texture;
        mm.alpha_cutoff =
            std::isfinite(m.alpha_cutoff) ? std::clamp(m.alpha_cutoff, 0.0f, 1.0f) : 0.0f;
        materials.push_back(mm);
    }
    return materials;
}

// Appends vertex v of mesh to the scene, normalised, with its normal (unit, or zero), uv and
// colour (each finite), and its footprint point.
void append_vertex(const ImportedMesh& mesh, std::uint32_t v, const Normalising& frame,
                   ModelScene* scene, std::vector<std::array<double, 2>>* footprint) {
    const std::size_t vertices = mesh.positions.size() / 3;
    const render::Vec3 q =
        (upright(&mesh.positions[3 * std::size_t{v}], frame.z_up) - frame.centre) * frame.scale;
    for (const double x : {q.x, q.y, q.z}) scene->positions.push_back(static_cast<float>(x));
    footprint->push_back({q.x, q.z});
    render::Vec3 n{0, 0, 0};
    if (mesh.normals.size() == vertices * 3 && finite3(&mesh.normals[3 * std::size_t{v}])) {
        n = upright(&mesh.normals[3 * std::size_t{v}], frame.z_up);
        const double len = length(n);
        n = len > 1e-20 ? render::Vec3{n.x / len, n.y / len, n.z / len} : render::Vec3{0, 0, 0};
    }
    for (const double x : {n.x, n.y, n.z}) scene->normals.push_back(static_cast<float>(x));
    const bool has_uvs = mesh.uvs.size() == vertices * 2;
    for (int k = 0; k < 2; ++k) {
        const float uv = has_uvs ? mesh.uvs[2 * std::size_t{v} + k] : 0.0f;
        scene->uvs.push_back(std::isfinite(uv) ? uv : 0.0f);
    }
    const bool has_colours = mesh.colours.size() == vertices * 3;
    for (int k = 0; frame.any_colours && k < 3; ++k) {
        const float colour = has_colours ? mesh.colours[3 * std::size_t{v} + k] : 1.0f;
        scene->colours.push_back(std::isfinite(colour) ? std::clamp(colour, 0.0f, 1.0f) : 1.0f);
    }
}

// Appends the mesh's triangles of non-zero area to the scene; their vertices are copied as the
// triangles that keep them first use them.
void append_mesh(const ImportedMesh& mesh, const Normalising& frame,
                 const std::filesystem::path& file, ModelScene* scene,
                 std::vector<std::array<double, 2>>* footprint) {
    constexpr std::uint32_t kNotCopied = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> new_index(mesh.positions.size() / 3, kNotCopied);
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* tri = &mesh.indices[t];
        const auto a = upright(&mesh.positions[3 * std::size_t{tri[0]}], frame.z_up);
        const auto b = upright(&mesh.positions[3 * std::size_t{tri[1]}], frame.z_up);
        const auto c = upright(&mesh.positions[3 * std::size_t{tri[2]}], frame.z_up);
        if (!(cross_length(a, b, c) / 2 > frame.min_area)) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = tri[k];
            if (new_index[v] == kNotCopied) {
                if (scene->positions.size() / 3 >= std::numeric_limits<std::uint32_t>::max() - 1) {
                    throw InputError(file, "has more vertices than can be rendered");
                }
                new_index[v] = static_cast<std::uint32_t>(scene->positions.size() / 3);
                append_vertex(mesh, v, frame, scene, footprint);
            }
            scene->indices.push_back(new_index[v]);
        }
        scene->triangle_material.push_back(mesh.material);
    }
}

}  // namespace

ModelScene build_model_scene(ImportedScene&& imported, const std::filesystem::path& file,
                             UpAxis up) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool z_up = up == UpAxis::kZ || (up == UpAxis::kAuto && extension == ".stl");

    const Bounds bounds = checked_bounds(imported.meshes, z_up, file);
    const render::Vec3 &lo = bounds.lo, &hi = bounds.hi;
    if (bounds.triangles == 0) throw InputError(file, "has no triangles");
    const double size = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    if (!(size > 0) || !std::isfinite(size)) {
        throw InputError(file, "has only triangles of zero area");
    }
    const Normalising frame{z_up,
                            {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2},
                            1 / size,
                            kZeroAreaFraction * size * size,
                            std::any_of(imported.meshes.begin(), imported.meshes.end(),
                                        [](const ImportedMesh& m) { return !m.colours.empty(); })};

    ModelScene scene;
    scene.materials = clamped_materials(imported.materials);
    scene.textures.reserve(imported.textures.size());
    for (ImportedTexture& t : imported.textures) {
        scene.textures.push_back(
            {static_cast<int>(t.width_px), static_cast<int>(t.height_px), std::move(t.rgba)});
    }
    std::vector<std::array<double, 2>> footprint;
    for (ImportedMesh& mesh : imported.meshes) {
        append_mesh(mesh, frame, file, &scene, &footprint);
        mesh = ImportedMesh{};  // its memory is no longer needed
    }
    if (scene.indices.empty()) throw InputError(file, "has only triangles of zero area");
    scene.positions.push_back(0);  // the ray tracer reads vertices 16 bytes at a time

    scene.y_min = (lo.y - frame.centre.y) * frame.scale;
    scene.y_max = (hi.y - frame.centre.y) * frame.scale;
    scene.footprint_hull = convex_hull(std::move(footprint));
    return scene;
}

namespace {

// The corners of the prism of the footprint's hull between y_min and y_max, at each of `turns`
// equal turns: the model lies inside it, its projection is the hull of theirs, and its depth
// is least at one of them.
std::vector<render::Vec3> turned_prism_corners(
    const std::vector<std::array<double, 2>>& footprint_hull, double y_min, double y_max,
    int turns) {
    std::vector<render::Vec3> corners;
    for (const auto& p : footprint_hull) {
        corners.push_back({p[0], y_min, p[1]});
        corners.push_back({p[0], y_max, p[1]});
    }
    if (corners.empty()) corners.push_back({0, 0, 0});
    std::vector<render::Vec3> turned;
    for (int k = 0; k < turns; ++k) {
        for (const auto& c : corners)
            turned.push_back(rotate_y(c, 2 * std::numbers::pi * k / turns));
    }
    return turned;
}

// Where points fall in the view, pixels at the focal length, and their depths.
struct Extent {
    bool in_front = true;
    double u_min = 1e300, u_max = -1e300, v_min = 1e300, v_max = -1e300, z_min = 1e300,
           z_max = -1e300;

    // Takes in a point at (u, v), depth z.
    void add(double u, double v, double z) {
        u_min = std::min(u_min, u), u_max = std::max(u_max, u);
        v_min = std::min(v_min, v), v_max = std::max(v_max, v);
        z_min = std::min(z_min, z), z_max = std::max(z_max, z);
    }
};

// The extent of the turned prism's corners seen by `camera`; not in_front if one is too near it.
Extent corner_extent(const std::vector<render::Vec3>& turned, const render::Camera& camera,
                     double radius) {
    Extent e;
    for (const render::Vec3& c : turned) {
        const render::Vec3 q = c - camera.eye;
        const double x = dot(q, camera.right), y = dot(q, camera.up), z = dot(q, camera.forward);
        if (z < 0.05 * radius) {
            e.in_front = false;
            return e;
        }
        e.add(render::kFocalPx * x / z, render::kFocalPx * y / z, z);
    }
    return e;
}

// The extent of the model's vertices (xyz each) over the turn, seen by `camera` (right is +x);
// u_min > u_max when none is in front of it.
Extent vertex_extent(const std::vector<float>& positions, int turns, const render::Camera& camera) {
    Extent v;
    for (int k = 0; k < turns; ++k) {
        const double angle = 2 * std::numbers::pi * k / turns;
        const double c = std::cos(angle), s = std::sin(angle);
        for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
            const double px = c * positions[i] + s * positions[i + 2];
            const double pz = -s * positions[i] + c * positions[i + 2];
            const double q[3] = {px - camera.eye.x, positions[i + 1] - camera.eye.y,
                                 pz - camera.eye.z};
            const double x = q[0];
            const double y = q[1] * camera.up.y + q[2] * camera.up.z;
            const double z = q[1] * camera.forward.y + q[2] * camera.forward.z;
            if (!(z > 0)) continue;  // not of this model: the prism holds every vertex
            v.add(render::kFocalPx * x / z, render::kFocalPx * y / z, z);
        }
    }
    return v;
}

// The camera of the built-in pictures (camera.h) looking at target from `distance` away.
render::Camera camera_at(const render::Vec3& target, double distance) {
    const render::Vec3 back = render::towards_viewer();
    const render::Vec3 forward = -back;
    // right = +x; up = right x forward
    return {target + back * distance, forward, {1, 0, 0}, {0, -forward.z, forward.y}};
}

}  // namespace

Framing frame_model(const std::vector<std::array<double, 2>>& footprint_hull, double y_min,
                    double y_max, const std::vector<float>& positions, int half_width_px,
                    int height_px, int turns) {
    // Stereographers' rule: baseline 1/30 of the nearest depth, and the depth range within
    // 1/30 of the picture's width (both halves).
    constexpr double kBaselineFraction = 1.0 / 30;
    const double max_disparity_px = 2.0 * half_width_px / 30;
    const double margin_px = 0.05 * half_width_px;

    const std::vector<render::Vec3> turned =
        turned_prism_corners(footprint_hull, y_min, y_max, turns);
    const render::Vec3 target{0, (y_min + y_max) / 2, 0};
    double radius = 0;
    for (const auto& c : turned) {
        const double dy = c.y - target.y;
        radius = std::max(radius, std::sqrt(c.x * c.x + dy * dy + c.z * c.z));
    }
    if (!(radius > 0)) radius = 1;

    // The nearest distance at which the prism fits; each eye's view is the mono view shifted
    // by at most half the disparity range.
    const double room_u = half_width_px - 2 * margin_px - max_disparity_px;
    const double room_v = height_px - 2 * margin_px;
    const auto fits = [&](double distance) {
        const Extent e = corner_extent(turned, camera_at(target, distance), radius);
        return e.in_front && e.u_max - e.u_min <= room_u && e.v_max - e.v_min <= room_v;
    };
    double near = radius, far = 2 * radius;
    for (int i = 0; i < 200 && !fits(far); ++i) far *= 2;
    for (int i = 0; i < 60; ++i) {
        const double mid = (near + far) / 2;
        (fits(mid) ? far : near) = mid;
    }

    Framing f{};
    f.camera = camera_at(target, far);
    f.focal_px = render::kFocalPx;
    Extent e = corner_extent(turned, f.camera, radius);
    // The prism stands out above and below a model that is not one: its vertices over the
    // turn give the true extent to centre, and the true depths.
    if (positions.size() >= 3) {
        const Extent v = vertex_extent(positions, turns, f.camera);
        if (v.u_min <= v.u_max) e = v;
    }
    f.centre_u_px = (e.u_min + e.u_max) / 2;
    f.centre_v_px = (e.v_min + e.v_max) / 2;
    f.nearest_depth = e.z_min;
    f.farthest_depth = e.z_max;
    // Disparity of a point at depth z with the zero-parallax plane at the nearest depth:
    // focal * baseline * (1/nearest - 1/z).
    const double depth_term = 1 / e.z_min - 1 / e.z_max;
    f.baseline = kBaselineFraction * e.z_min;
    if (depth_term > 0)
        f.baseline = std::min(f.baseline, max_disparity_px / (render::kFocalPx * depth_term));
    f.frustum_shift_px = render::kFocalPx * f.baseline / (2 * e.z_min);
    return f;
}

}  // namespace carousel::frames
