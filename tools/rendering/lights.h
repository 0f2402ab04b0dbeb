// The lights of every picture, fixed in the room while the turntable turns under them: a soft
// key light that casts shadows, and a broad fill and rim light that cast none, over a little
// ambient light, on black. Linear colours.
#pragma once

#include "vec3.h"

namespace carousel::render {

// The key light: in the built-in scene a disc of kKeyLightRadius metres at this point (metres
// from the middle of the disc's top face); for a model, its direction from the model, with an
// angular radius of kKeyLightRadius radians.
inline constexpr Vec3 kKeyLightPosition{-0.65, 0.75, 0.40};
inline constexpr double kKeyLightRadius = 0.06;
inline constexpr Vec3 kKeyLightColour{1.10, 1.03, 0.95};
// The fill and rim lights: directions towards them (not of unit length), and their colours.
inline constexpr Vec3 kFillLightFrom{0.8, 0.35, 0.45};
inline constexpr Vec3 kFillLightColour{0.16, 0.18, 0.24};
inline constexpr Vec3 kRimLightFrom{-0.35, 0.9, -0.75};
inline constexpr Vec3 kRimLightColour{0.30, 0.30, 0.34};
inline constexpr Vec3 kAmbientLight{0.04, 0.04, 0.045};

}  // namespace carousel::render
