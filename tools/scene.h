// The turntable scene and its ray tracer: a wooden disc carrying a few glossy shapes,
// lit by a soft key light, a fill light and a rim light, on a black ground.
// Lengths are in metres; the disc's top face is the plane y = 0, its axis the y axis.
#pragma once

#include <vector>

#include "vec3.h"

namespace carousel::render {

// Number of stratified positions on the key light used for soft shadows: one for each
// supersample of a pixel, so every pixel sees the whole light.
inline constexpr int kLightSamples = 9;

class Scene {
public:
    // The scene with the turntable turned by turn_rad about its axis. Geometry stays in
    // the turntable's own frame; rays and lights are carried into it instead.
    explicit Scene(double turn_rad);

    // Colour (linear, roughly 0..1) seen along a world-space ray. light_sample picks one
    // of the kLightSamples points on the key light for the shadow test.
    Vec3 trace(const Ray& world_ray, int light_sample) const;

private:
    enum class Kind { kSphere, kBox, kCylinder, kTorus };
    enum class Material { kDiscTop, kDiscRim, kRibbon, kBall, kBlock, kColumn, kPearl };

    struct Shape {
        Kind kind;
        Material material;
        Vec3 centre;       // sphere, box, torus: centre; cylinder: centre of the bottom face
        double radius;     // sphere, cylinder radius; torus tube radius
        double ring = 0;   // torus: distance from its centre to the tube's centre line
        double height = 0; // cylinder height
        Vec3 half{};       // box half extents
        double yaw = 0;    // box, torus: turn about the vertical axis, radians
    };

    struct Hit {
        double t;
        Vec3 normal;     // unit length, turntable frame
        Vec3 local;      // hit point in the shape's own frame, for textures
        Material material;
    };

    struct Surface {
        Vec3 albedo;
        double specular;   // strength of the highlight
        double shininess;  // Blinn-Phong exponent
        double f0;         // reflectance at normal incidence
    };

    struct PointLight {
        Vec3 position;  // turntable frame
        Vec3 colour;
        double radius;  // spherical emitter, for soft shadows
    };
    struct DirLight {
        Vec3 towards;  // unit vector pointing at the light, turntable frame
        Vec3 colour;
    };

    bool intersect(const Ray& r, double t_max, Hit* hit) const;
    bool occluded(const Ray& r, double t_max) const;
    // Whether r meets s between t_min and t_max, and where first (*hit): by the shape's kind.
    static bool hit_shape(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit);
    static bool hit_sphere(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit);
    static bool hit_box(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit);
    static bool hit_cylinder(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit);
    static bool hit_torus(const Shape& s, const Ray& r, double t_min, double t_max, Hit* hit);
    static Surface surface(const Hit& hit);
    Vec3 shade(const Ray& r, int light_sample, int depth) const;

    double turn_rad_;
    std::vector<Shape> shapes_;
    PointLight key_;
    DirLight fill_, rim_;
    Vec3 ambient_;
    Vec3 bound_centre_;
    double bound_radius_;
    Vec3 light_offsets_[kLightSamples];  // points on the key light's disc, facing the scene
};

}  // namespace carousel::render
