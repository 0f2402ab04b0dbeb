// The camera of every picture: it looks down at the turntable from 28 degrees above the
// horizon, with a focal length of 1000 pixels (a view 512 px wide spans about 29 degrees).
// Both eyes look the same way (parallel axes), so nearer things sit further apart in the two
// views.
#pragma once

#include <cmath>
#include <numbers>

#include "vec3.h"

namespace carousel::render {

inline constexpr double kViewElevationRad = 28.0 * std::numbers::pi / 180.0;
inline constexpr double kFocalPx = 1000.0;

// A pinhole camera: where it stands (for a stereo pair, one eye or the midpoint of the two)
// and its unit axes.
struct Camera {
    Vec3 eye;
    Vec3 forward;  // the viewing direction
    Vec3 right;
    Vec3 up;
};

// The unit vector from the point looked at towards the camera.
inline Vec3 towards_viewer() {
    return {0, std::sin(kViewElevationRad), std::cos(kViewElevationRad)};
}

}  // namespace carousel::render
