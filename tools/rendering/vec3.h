// The one 3-D vector of the renderers: Vec3 (double) for the built-in scene's ray tracer and the
// framing of a model, Vec3f (float) for the model renderer's rays.
#pragma once

#include <cmath>

namespace carousel::render {

template <typename T>
struct Vec3T {
    T x = 0, y = 0, z = 0;

    constexpr Vec3T operator+(const Vec3T& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3T operator-(const Vec3T& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3T operator-() const { return {-x, -y, -z}; }
    constexpr Vec3T operator*(T s) const { return {x * s, y * s, z * s}; }
    // Component-wise product (colour times colour).
    constexpr Vec3T operator*(const Vec3T& o) const { return {x * o.x, y * o.y, z * o.z}; }
    constexpr Vec3T& operator+=(const Vec3T& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
};

using Vec3 = Vec3T<double>;
using Vec3f = Vec3T<float>;

template <typename T>
constexpr T dot(const Vec3T<T>& a, const Vec3T<T>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <typename T>
constexpr Vec3T<T> cross(const Vec3T<T>& a, const Vec3T<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <typename T>
T length(const Vec3T<T>& v) {
    return std::sqrt(dot(v, v));
}
template <typename T>
Vec3T<T> normalize(const Vec3T<T>& v) {
    return v * (T{1} / length(v));
}
// Mirror direction d about the surface normal n (n of unit length).
template <typename T>
constexpr Vec3T<T> reflect(const Vec3T<T>& d, const Vec3T<T>& n) {
    return d - n * (T{2} * dot(d, n));
}
// Turns v by angle_rad about the vertical (y) axis; positive turns +x towards -z: the turn of
// the built-in pictures, whose picture k shows the turntable turned by k steps.
template <typename T>
Vec3T<T> rotate_y(const Vec3T<T>& v, double angle_rad) {
    const T c = static_cast<T>(std::cos(angle_rad)), s = static_cast<T>(std::sin(angle_rad));
    return {c * v.x + s * v.z, v.y, -s * v.x + c * v.z};
}
template <typename T>
constexpr Vec3T<T> lerp(const Vec3T<T>& a, const Vec3T<T>& b, T t) {
    return a * (T{1} - t) + b * t;
}
// v in single precision.
constexpr Vec3f to_float(const Vec3& v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

struct Ray {
    Vec3 origin;
    Vec3 dir;  // unit length
    Vec3 at(double t) const { return origin + dir * t; }
};

}  // namespace carousel::render
