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
std::array<double, 3> upright(const float* p, bool z_up) {
    if (z_up) return {p[0], p[2], -static_cast<double>(p[1])};
    return {p[0], p[1], p[2]};
}

double cross_length(const std::array<double, 3>& a, const std::array<double, 3>& b,
                    const std::array<double, 3>& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    return std::sqrt(x * x + y * y + z * z);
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

ModelScene build_model_scene(ImportedScene&& imported, const std::filesystem::path& file,
                             UpAxis up) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool z_up = up == UpAxis::kZ || (up == UpAxis::kAuto && extension == ".stl");

    // First pass: coordinates finite, the bounds, any triangles at all.
    std::size_t triangles = 0;
    double lo[3] = {std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (const ImportedMesh& mesh : imported.meshes) {
        const std::size_t vertices = mesh.positions.size() / 3;
        for (std::size_t v = 0; v < vertices; ++v) {
            if (!finite3(&mesh.positions[3 * v])) {
                throw InputError(file, "has NaN or infinite coordinates");
            }
        }
        for (const std::uint32_t i : mesh.indices) {
            const auto p = upright(&mesh.positions[3 * std::size_t{i}], z_up);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        triangles += mesh.indices.size() / 3;
    }
    if (triangles == 0) throw InputError(file, "has no triangles");
    const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (!(size > 0) || !std::isfinite(size)) {
        throw InputError(file, "has only triangles of zero area");
    }
    // The normalised frame: the footprint's middle on the axis, the size about 1.
    const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const double scale = 1 / size;
    const double min_area = kZeroAreaFraction * size * size;

    ModelScene scene;
    scene.materials.reserve(imported.materials.size());
    for (const ImportedMaterial& m : imported.materials) {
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
        scene.materials.push_back(mm);
    }
    scene.textures.reserve(imported.textures.size());
    for (ImportedTexture& t : imported.textures) {
        scene.textures.push_back(
            {static_cast<int>(t.width_px), static_cast<int>(t.height_px), std::move(t.rgba)});
    }

    const bool any_colours = std::any_of(imported.meshes.begin(), imported.meshes.end(),
                                         [](const ImportedMesh& m) { return !m.colours.empty(); });
    std::vector<std::array<double, 2>> footprint;
    for (ImportedMesh& mesh : imported.meshes) {
        const std::size_t vertices = mesh.positions.size() / 3;
        const bool has_normals = mesh.normals.size() == vertices * 3;
        const bool has_uvs = mesh.uvs.size() == vertices * 2;
        const bool has_colours = mesh.colours.size() == vertices * 3;
        // Vertices are copied as the triangles that keep them first use them.
        std::vector<std::uint32_t> new_index(vertices, std::numeric_limits<std::uint32_t>::max());
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t* tri = &mesh.indices[t];
            const auto a = upright(&mesh.positions[3 * std::size_t{tri[0]}], z_up);
            const auto b = upright(&mesh.positions[3 * std::size_t{tri[1]}], z_up);
            const auto c = upright(&mesh.positions[3 * std::size_t{tri[2]}], z_up);
            if (!(cross_length(a, b, c) / 2 > min_area)) continue;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = tri[k];
                if (new_index[v] == std::numeric_limits<std::uint32_t>::max()) {
                    if (scene.positions.size() / 3 >=
                        std::numeric_limits<std::uint32_t>::max() - 1) {
                        throw InputError(file, "has more vertices than can be rendered");
                    }
                    new_index[v] = static_cast<std::uint32_t>(scene.positions.size() / 3);
                    const auto p = upright(&mesh.positions[3 * std::size_t{v}], z_up);
                    double q[3];
                    for (int axis = 0; axis < 3; ++axis) {
                        q[axis] = (p[axis] - centre[axis]) * scale;
                        scene.positions.push_back(static_cast<float>(q[axis]));
                    }
                    footprint.push_back({q[0], q[2]});
                    std::array<double, 3> n{0, 0, 0};
                    if (has_normals && finite3(&mesh.normals[3 * std::size_t{v}])) {
                        n = upright(&mesh.normals[3 * std::size_t{v}], z_up);
                        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                        n = len > 1e-20 ? std::array<double, 3>{n[0] / len, n[1] / len, n[2] / len}
                                        : std::array<double, 3>{0, 0, 0};
                    }
                    for (const double x : n) scene.normals.push_back(static_cast<float>(x));
                    for (int k2 = 0; k2 < 2; ++k2) {
                        const float uv = has_uvs ? mesh.uvs[2 * std::size_t{v} + k2] : 0.0f;
                        scene.uvs.push_back(std::isfinite(uv) ? uv : 0.0f);
                    }
                    for (int k2 = 0; any_colours && k2 < 3; ++k2) {
                        const float colour =
                            has_colours ? mesh.colours[3 * std::size_t{v} + k2] : 1.0f;
                        scene.colours.push_back(
                            std::isfinite(colour) ? std::clamp(colour, 0.0f, 1.0f) : 1.0f);
                    }
                }
                scene.indices.push_back(new_index[v]);
            }
            scene.triangle_material.push_back(mesh.material);
        }
        mesh = ImportedMesh{};  // its memory is no longer needed
    }
    if (scene.indices.empty()) throw InputError(file, "has only triangles of zero area");
    scene.positions.push_back(0);  // the ray tracer reads vertices 16 bytes at a time

    scene.y_min = (lo[1] - centre[1]) * scale;
    scene.y_max = (hi[1] - centre[1]) * scale;
    scene.footprint_hull = convex_hull(std::move(footprint));
    return scene;
}

Framing frame_model(const std::vector<std::array<double, 2>>& footprint_hull, double y_min,
                    double y_max, const std::vector<float>& positions, int half_width_px,
                    int height_px, int turns) {
    constexpr double kElevationRad = 28.0 * std::numbers::pi / 180.0;  // as the built-in view
    constexpr double kFocalPx = 1000.0;  // a view 512 px wide spans about 29 degrees
    // Stereographers' rule: baseline 1/30 of the nearest depth, and the depth range within
    // 1/30 of the picture's width (both halves).
    constexpr double kBaselineFraction = 1.0 / 30;
    const double max_disparity_px = 2.0 * half_width_px / 30;
    const double margin_px = 0.05 * half_width_px;

    // The model lies inside the prism of its footprint's hull between y_min and y_max; the
    // prism's projection is the hull of its corners' projections, and its depth is least at
    // a corner.
    std::vector<std::array<double, 3>> corners;
    for (const auto& p : footprint_hull) {
        corners.push_back({p[0], y_min, p[1]});
        corners.push_back({p[0], y_max, p[1]});
    }
    if (corners.empty()) corners.push_back({0, 0, 0});
    std::vector<std::array<double, 3>> turned;
    for (int k = 0; k < turns; ++k) {
        for (const auto& c : corners)
            turned.push_back(rotate_y(c, 2 * std::numbers::pi * k / turns));
    }
    double radius = 0;
    const double target[3] = {0, (y_min + y_max) / 2, 0};
    for (const auto& c : turned) {
        const double dy = c[1] - target[1];
        radius = std::max(radius, std::sqrt(c[0] * c[0] + dy * dy + c[2] * c[2]));
    }
    if (!(radius > 0)) radius = 1;

    Framing f{};
    const double back[3] = {0, std::sin(kElevationRad), std::cos(kElevationRad)};
    for (int a = 0; a < 3; ++a) f.forward[a] = -back[a];
    f.right[0] = 1, f.right[1] = 0, f.right[2] = 0;
    // up = right x forward
    f.up[0] = 0;
    f.up[1] = -f.forward[2];
    f.up[2] = f.forward[1];
    f.focal_px = kFocalPx;

    struct Extent {
        bool in_front;
        double u_min, u_max, v_min, v_max, z_min, z_max;
    };
    const auto extent_at = [&](double distance) {
        Extent e{true, 1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
        for (const auto& c : turned) {
            const double q[3] = {c[0] - (target[0] + back[0] * distance),
                                 c[1] - (target[1] + back[1] * distance),
                                 c[2] - (target[2] + back[2] * distance)};
            const double x = q[0] * f.right[0] + q[1] * f.right[1] + q[2] * f.right[2];
            const double y = q[0] * f.up[0] + q[1] * f.up[1] + q[2] * f.up[2];
            const double z = q[0] * f.forward[0] + q[1] * f.forward[1] + q[2] * f.forward[2];
            if (z < 0.05 * radius) {
                e.in_front = false;
                return e;
            }
            const double u = kFocalPx * x / z, v = kFocalPx * y / z;
            e.u_min = std::min(e.u_min, u), e.u_max = std::max(e.u_max, u);
            e.v_min = std::min(e.v_min, v), e.v_max = std::max(e.v_max, v);
            e.z_min = std::min(e.z_min, z), e.z_max = std::max(e.z_max, z);
        }
        return e;
    };
    // Each eye's view is the mono view shifted by at most half the disparity range.
    const double room_u = half_width_px - 2 * margin_px - max_disparity_px;
    const double room_v = height_px - 2 * margin_px;
    const auto fits = [&](double distance) {
        const Extent e = extent_at(distance);
        return e.in_front && e.u_max - e.u_min <= room_u && e.v_max - e.v_min <= room_v;
    };
    double near = radius, far = 2 * radius;
    for (int i = 0; i < 200 && !fits(far); ++i) far *= 2;
    for (int i = 0; i < 60; ++i) {
        const double mid = (near + far) / 2;
        (fits(mid) ? far : near) = mid;
    }
    Extent e = extent_at(far);
    for (int a = 0; a < 3; ++a) f.eye[a] = target[a] + back[a] * far;
    // The prism stands out above and below a model that is not one: its vertices over the
    // turn give the true extent to centre, and the true depths.
    if (positions.size() >= 3) {
        Extent v{true, 1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
        for (int k = 0; k < turns; ++k) {
            const double angle = 2 * std::numbers::pi * k / turns;
            const double c = std::cos(angle), s = std::sin(angle);
            for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
                const double px = c * positions[i] + s * positions[i + 2];
                const double pz = -s * positions[i] + c * positions[i + 2];
                const double q[3] = {px - f.eye[0], positions[i + 1] - f.eye[1], pz - f.eye[2]};
                const double x = q[0];  // right is +x
                const double y = q[1] * f.up[1] + q[2] * f.up[2];
                const double z = q[1] * f.forward[1] + q[2] * f.forward[2];
                if (!(z > 0)) continue;  // not of this model: the prism holds every vertex
                const double u = kFocalPx * x / z, w = kFocalPx * y / z;
                v.u_min = std::min(v.u_min, u), v.u_max = std::max(v.u_max, u);
                v.v_min = std::min(v.v_min, w), v.v_max = std::max(v.v_max, w);
                v.z_min = std::min(v.z_min, z), v.z_max = std::max(v.z_max, z);
            }
        }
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
        f.baseline = std::min(f.baseline, max_disparity_px / (kFocalPx * depth_term));
    f.frustum_shift_px = kFocalPx * f.baseline / (2 * e.z_min);
    return f;
}

}  // namespace carousel::frames
