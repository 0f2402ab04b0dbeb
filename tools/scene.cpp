#include "scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lights.h"

namespace carousel::render {

namespace {

constexpr double kPi = std::numbers::pi;
// Where secondary rays start above the surface they leave, metres: well above the torus
// marcher's hit tolerance, well below any visible detail (a pixel is about 1 mm here).
constexpr double kSurfaceOffset = 1e-4;
constexpr double kTorusHitTolerance = 1e-6;
constexpr int kTorusMaxSteps = 256;
constexpr int kMaxReflectionDepth = 1;

double fract(double v) { return v - std::floor(v); }

// Entry and exit distances of a ray through a sphere; false if it misses.
bool sphere_span(const Ray& r, const Vec3& centre, double radius, double* t0, double* t1) {
    const Vec3 oc = r.origin - centre;
    const double b = dot(oc, r.dir);
    const double c = dot(oc, oc) - radius * radius;
    const double disc = b * b - c;
    if (disc < 0) return false;
    const double s = std::sqrt(disc);
    *t0 = -b - s;
    *t1 = -b + s;
    return true;
}

// Distance from p to a torus lying in the xy plane about the origin.
double torus_distance(const Vec3& p, double ring, double tube) {
    const double q = std::sqrt(p.x * p.x + p.y * p.y) - ring;
    return std::sqrt(q * q + p.z * p.z) - tube;
}

}  // namespace

Scene::Scene(double turn_rad) : turn_rad_(turn_rad) {
    // The turntable: a disc 40 cm across, 2 cm thick, its top face at y = 0.
    shapes_.push_back({Kind::kCylinder, Material::kDiscTop, {0, -0.02, 0}, 0.20, 0, 0.02});
    // An upright ring standing just behind the middle, 22 cm tall, turned a little.
    shapes_.push_back(
        {Kind::kTorus, Material::kRibbon, {0, 0.11, -0.05}, 0.028, 0.082, 0, {}, 0.3});
    // In front of it a block, a glossy ball and a small pearl; behind it a fluted column.
    // Nothing is placed symmetrically, so no turn short of a full one looks like the start.
    shapes_.push_back(
        {Kind::kBox, Material::kBlock, {-0.09, 0.04, 0.095}, 0, 0, 0, {0.04, 0.04, 0.04}, 0.35});
    shapes_.push_back({Kind::kSphere, Material::kBall, {0.11, 0.045, 0.09}, 0.045});
    shapes_.push_back({Kind::kSphere, Material::kPearl, {0.01, 0.03, 0.16}, 0.03});
    shapes_.push_back({Kind::kCylinder, Material::kColumn, {-0.12, 0, -0.10}, 0.03, 0, 0.19});
    // One sphere around everything lets rays that miss the whole scene stop early.
    bound_centre_ = {0, 0.08, 0};
    bound_radius_ = 0;
    for (const Shape& s : shapes_) {
        Vec3 centre = s.centre;
        double radius = s.radius;
        switch (s.kind) {
            case Kind::kSphere:
                break;
            case Kind::kBox:
                radius = length(s.half);
                break;
            case Kind::kCylinder:
                centre.y += s.height / 2;
                radius = std::sqrt(s.radius * s.radius + s.height * s.height / 4);
                break;
            case Kind::kTorus:
                radius = s.ring + s.radius;
                break;
        }
        bound_radius_ = std::max(bound_radius_, length(centre - bound_centre_) + radius);
    }

    // Lights are fixed in the room; the turntable turns under them, so they are carried
    // into its frame by the opposite turn.
    key_ = {rotate_y(kKeyLightPosition, -turn_rad), kKeyLightColour, kKeyLightRadius};
    fill_ = {rotate_y(normalize(kFillLightFrom), -turn_rad), kFillLightColour};
    rim_ = {rotate_y(normalize(kRimLightFrom), -turn_rad), kRimLightColour};
    ambient_ = kAmbientLight;

    // Stratified points on the key light's disc, which faces the turntable's centre.
    const Vec3 w = normalize(key_.position);
    const Vec3 u = normalize(cross(w, {0, 1, 0}));
    const Vec3 v = cross(u, w);
    constexpr int kSide = 3;
    static_assert(kSide * kSide == kLightSamples);
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const double rad = key_.radius * std::sqrt((i + 0.5) / kSide);
            const double ang = 2 * kPi * (j + 0.5) / kSide + i * 0.4;
            light_offsets_[j * kSide + i] = u * (rad * std::cos(ang)) + v * (rad * std::sin(ang));
        }
    }
}

bool Scene::hit_shape(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit) {
    switch (s.kind) {
        case Kind::kSphere:
            return hit_sphere(s, r, t_min, t_max, hit);
        case Kind::kBox:
            return hit_box(s, r, t_min, t_max, hit);
        case Kind::kCylinder:
            return hit_cylinder(s, r, t_min, t_max, hit);
        case Kind::kTorus:
            return hit_torus(s, r, t_min, t_max, hit);
    }
    return false;
}

bool Scene::hit_sphere(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit) {
    double t0, t1;
    if (!sphere_span(r, s.centre, s.radius, &t0, &t1)) return false;
    const double t = t0 > t_min ? t0 : t1;
    if (t <= t_min || t >= t_max) return false;
    const Vec3 p = r.at(t);
    *hit = {t, (p - s.centre) * (1.0 / s.radius), p - s.centre, s.material};
    return true;
}

bool Scene::hit_box(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit) {
    const Vec3 o = rotate_y(r.origin - s.centre, -s.yaw);
    const Vec3 d = rotate_y(r.dir, -s.yaw);
    const double os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
    const double hs[3] = {s.half.x, s.half.y, s.half.z};
    double t_near = -1e30, t_far = 1e30;
    int axis = 0;
    for (int a = 0; a < 3; ++a) {
        if (std::abs(ds[a]) < 1e-15) {
            if (std::abs(os[a]) > hs[a]) return false;
            continue;
        }
        double ta = (-hs[a] - os[a]) / ds[a], tb = (hs[a] - os[a]) / ds[a];
        if (ta > tb) std::swap(ta, tb);
        if (ta > t_near) {
            t_near = ta;
            axis = a;
        }
        t_far = std::min(t_far, tb);
    }
    // Rays leaving a solid never start inside it, so only the entry counts.
    if (t_near > t_far || t_near <= t_min || t_near >= t_max) return false;
    double n[3] = {0, 0, 0};
    n[axis] = ds[axis] > 0 ? -1 : 1;
    *hit = {t_near, rotate_y(Vec3{n[0], n[1], n[2]}, s.yaw), o + d * t_near, s.material};
    return true;
}

// A cylinder standing on its bottom face: its side, then its caps.
bool Scene::hit_cylinder(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit) {
    bool found = false;
    double best = t_max;
    Vec3 normal;
    const double ox = r.origin.x - s.centre.x, oz = r.origin.z - s.centre.z;
    const double a = r.dir.x * r.dir.x + r.dir.z * r.dir.z;
    if (a > 1e-15) {
        const double b = ox * r.dir.x + oz * r.dir.z;
        const double c = ox * ox + oz * oz - s.radius * s.radius;
        const double disc = b * b - a * c;
        if (disc >= 0) {
            const double sq = std::sqrt(disc);
            for (double t : {(-b - sq) / a, (-b + sq) / a}) {
                const double y = r.origin.y + r.dir.y * t - s.centre.y;
                if (t > t_min && t < best && y >= 0 && y <= s.height) {
                    best = t;
                    found = true;
                    normal = Vec3{ox + r.dir.x * t, 0, oz + r.dir.z * t} * (1 / s.radius);
                    break;
                }
            }
        }
    }
    if (std::abs(r.dir.y) > 1e-15) {
        for (double cap : {s.centre.y + s.height, s.centre.y}) {
            const double t = (cap - r.origin.y) / r.dir.y;
            if (t <= t_min || t >= best) continue;
            const double x = ox + r.dir.x * t, z = oz + r.dir.z * t;
            if (x * x + z * z > s.radius * s.radius) continue;
            best = t;
            found = true;
            normal = {0, cap > s.centre.y ? 1.0 : -1.0, 0};
        }
    }
    if (!found) return false;
    Material m = s.material;
    if (m == Material::kDiscTop && normal.y < 0.5) m = Material::kDiscRim;
    *hit = {best, normal, r.at(best) - s.centre, m};
    return true;
}

bool Scene::hit_torus(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit) {
    double t0, t1;
    if (!sphere_span(r, s.centre, s.ring + s.radius, &t0, &t1)) return false;
    t0 = std::max(t0, t_min);
    t1 = std::min(t1, t_max);
    if (t0 >= t1) return false;
    const Vec3 o = rotate_y(r.origin - s.centre, -s.yaw);
    const Vec3 d = rotate_y(r.dir, -s.yaw);
    // The ring is thin across its plane: march only through the slab |z| <= tube.
    if (std::abs(d.z) > 1e-15) {
        double za = (-s.radius - o.z) / d.z, zb = (s.radius - o.z) / d.z;
        if (za > zb) std::swap(za, zb);
        t0 = std::max(t0, za);
        t1 = std::min(t1, zb);
        if (t0 >= t1) return false;
    } else if (std::abs(o.z) > s.radius) {
        return false;
    }
    // Sphere tracing: the distance function is exact, so each step is safe.
    double t = t0;
    for (int i = 0; i < kTorusMaxSteps && t < t1; ++i) {
        const Vec3 p = o + d * t;
        const double dist = torus_distance(p, s.ring, s.radius);
        if (std::abs(dist) < kTorusHitTolerance) {
            const double len = std::sqrt(p.x * p.x + p.y * p.y);
            const Vec3 centre_line{p.x / len * s.ring, p.y / len * s.ring, 0};
            const Vec3 n = normalize(p - centre_line);
            *hit = {t, rotate_y(n, s.yaw), p, s.material};
            return true;
        }
        t += dist;
    }
    return false;
}

bool Scene::intersect(const Ray& r, double t_max, Hit* hit) const {
    double t0, t1;
    if (!sphere_span(r, bound_centre_, bound_radius_, &t0, &t1) || t1 < 0) return false;
    bool found = false;
    Hit h;
    for (const Shape& s : shapes_) {
        if (hit_shape(s, r, 0.0, t_max, &h)) {
            t_max = h.t;
            *hit = h;
            found = true;
        }
    }
    return found;
}

bool Scene::occluded(const Ray& r, double t_max) const {
    Hit h;
    for (const Shape& s : shapes_) {
        if (hit_shape(s, r, 0.0, t_max, &h)) return true;
    }
    return false;
}

Scene::Surface Scene::surface(const Hit& hit) {
    const Vec3& p = hit.local;
    switch (hit.material) {
        case Material::kDiscTop: {
            const double rho = std::sqrt(p.x * p.x + p.z * p.z);
            if (rho > 0.186) return {{0.09, 0.055, 0.035}, 0.5, 60, 0.04};  // walnut edge
            if (rho > 0.181) return {{0.80, 0.58, 0.22}, 1.0, 90, 0.25};    // brass inlay
            // Parquet of parallel planks, each of its own tone, with staggered end joints.
            // No pattern here repeats around the axis, so a turn never looks like a smaller
            // one (or one the other way).
            constexpr double kPlankWidth = 0.04;
            const double across = (p.z + 0.2) / kPlankWidth;
            const int plank = static_cast<int>(std::floor(across));
            const double along = p.x + 0.2 + 0.11 * fract(plank * 0.618);
            constexpr double kPlankLength = 0.23;
            const double wobble = 0.7 * std::sin(along * 21 + plank * 1.7) +
                                  0.25 * std::sin(along * 67 + plank * 4.1);
            const double grain = 0.5 + 0.5 * std::sin(2 * kPi * (p.z * 120 + wobble));
            const double streak = 0.5 + 0.5 * std::sin(2 * kPi * (p.z * 37 + 0.3 * wobble));
            static constexpr Vec3 kTones[][2] = {
                {{0.40, 0.25, 0.13}, {0.52, 0.35, 0.20}},
                {{0.29, 0.17, 0.08}, {0.40, 0.25, 0.13}},
                {{0.46, 0.30, 0.16}, {0.58, 0.40, 0.23}},
                {{0.34, 0.20, 0.10}, {0.46, 0.30, 0.16}},
            };
            const auto& tone = kTones[static_cast<unsigned>(plank * 7 + 3) % 4];
            // Soft grain: strong fine texture would drown the turn in flicker.
            Vec3 albedo = lerp(tone[0], tone[1], 0.25 + 0.3 * grain + 0.45 * streak);
            const double side_seam = std::min(fract(across), 1 - fract(across)) * kPlankWidth;
            const double end_pos = fract(along / kPlankLength);
            const double end_seam = std::min(end_pos, 1 - end_pos) * kPlankLength;
            if (side_seam < 0.0007 || end_seam < 0.0007) albedo = albedo * 0.3;
            return {albedo, 0.15, 400, 0.04};
        }
        case Material::kDiscRim:
            return {{0.10, 0.10, 0.11}, 0.6, 50, 0.05};
        case Material::kRibbon: {
            // Red lacquer with gold bands across the tube.
            const double alpha = std::atan2(p.y, p.x) + kPi;
            if (fract(alpha / (2 * kPi) * 16) < 0.16) return {{0.78, 0.56, 0.18}, 1.0, 140, 0.35};
            return {{0.62, 0.05, 0.035}, 0.8, 110, 0.05};
        }
        case Material::kBall:
            return {{0.04, 0.11, 0.52}, 1.0, 300, 0.08};
        case Material::kBlock: {
            // Four tiles a face, with dark grooves between them and at the edges.
            const double h = 0.04;
            const double ax = std::abs(p.x), ay = std::abs(p.y), az = std::abs(p.z);
            double u, v;
            if (ax >= ay && ax >= az) {
                u = p.y, v = p.z;
            } else if (ay >= az) {
                u = p.x, v = p.z;
            } else {
                u = p.x, v = p.y;
            }
            const double groove = 0.0016;
            const bool line = std::abs(u) < groove || std::abs(v) < groove ||
                              std::abs(u) > h - groove || std::abs(v) > h - groove;
            if (line) return {{0.12, 0.07, 0.02}, 0.2, 30, 0.04};
            const bool alt = (u > 0) != (v > 0);
            return {alt ? Vec3{0.86, 0.56, 0.07} : Vec3{0.90, 0.70, 0.12}, 0.45, 50, 0.04};
        }
        case Material::kColumn: {
            if (p.y > 0.1899) return {{0.20, 0.62, 0.30}, 0.5, 60, 0.04};
            const double phi = std::atan2(p.z, p.x) + kPi;
            // Six flutes: a turn of 15 degrees is a quarter of their period, too little to
            // read as a turn the other way.
            const bool flute = fract(phi / (2 * kPi) * 6) < 0.5;
            return {flute ? Vec3{0.07, 0.36, 0.13} : Vec3{0.12, 0.52, 0.21}, 0.6, 70, 0.04};
        }
        case Material::kPearl:
            return {{0.86, 0.84, 0.79}, 0.6, 60, 0.05};
    }
    return {{0, 0, 0}, 0, 1, 0};
}

Vec3 Scene::shade(const Ray& r, int light_sample, int depth) const {
    Hit hit;
    if (!intersect(r, 1e30, &hit)) return {0, 0, 0};  // black ground
    const Vec3 p = r.at(hit.t);
    Vec3 n = hit.normal;
    if (dot(n, r.dir) > 0) n = -n;
    const Surface s = surface(hit);
    const Vec3 view = -r.dir;
    const Vec3 lifted = p + n * kSurfaceOffset;

    Vec3 colour = s.albedo * ambient_;
    const auto add_light = [&](const Vec3& to_light, const Vec3& light_colour) {
        const double ndl = dot(n, to_light);
        if (ndl <= 0) return;
        const Vec3 half = normalize(to_light + view);
        const double highlight = s.specular * std::pow(std::max(0.0, dot(n, half)), s.shininess);
        colour += light_colour * (s.albedo * ndl + Vec3{highlight, highlight, highlight});
    };

    // Key light: falls off with distance; one stratified point of its disc for the shadow.
    const Vec3 to_key = key_.position - p;
    const double key_dist = length(to_key);
    const Vec3 sample = key_.position + light_offsets_[light_sample % kLightSamples] - lifted;
    const double sample_dist = length(sample);
    if (!occluded({lifted, sample * (1 / sample_dist)}, sample_dist)) {
        const double falloff = dot(key_.position, key_.position) / (key_dist * key_dist);
        add_light(to_key * (1 / key_dist), key_.colour * falloff);
    }
    // Fill and rim lights are broad and dim: they cast no shadows of their own, which would
    // only muddle the key light's.
    add_light(fill_.towards, fill_.colour);
    add_light(rim_.towards, rim_.colour);

    // Mirror reflection, weighted by Schlick's approximation of the Fresnel term.
    if (depth < kMaxReflectionDepth) {
        const double cos_i = std::clamp(dot(n, view), 0.0, 1.0);
        const double f = s.f0 + (1 - s.f0) * std::pow(1 - cos_i, 5);
        const Vec3 reflected = shade({lifted, normalize(reflect(r.dir, n))}, light_sample, depth + 1);
        colour = colour * (1 - f) + reflected * f;
    }
    return colour;
}

Vec3 Scene::trace(const Ray& world_ray, int light_sample) const {
    const Ray local{rotate_y(world_ray.origin, -turn_rad_), rotate_y(world_ray.dir, -turn_rad_)};
    return shade(local, light_sample, 0);
}

}  // namespace carousel::render
