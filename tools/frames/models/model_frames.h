// The 24 stereo pictures of a user's 3-D model (glTF 2.0, OBJ with MTL, STL, PLY): the model
// read in a child process, checked, framed, and ray traced as it turns about its up axis.
#pragma once

#include <filesystem>
#include <vector>

#include "../frames.h"
#include "model_scene.h"

namespace carousel::frames {

// How a model is rendered and read.
struct ModelOptions {
    // Samples per pixel, a square (1, 4, 9, ...): antialiasing and the key light's softness.
    int samples_per_pixel = 9;
    // Threads that render; 0 takes one per core.
    int threads = 0;
    // Which of the model's axes is up; kAuto takes +z for STL and +y for the rest.
    UpAxis up = UpAxis::kAuto;
    // Limits on the child process that reads the file.
    double reader_time_limit_s = 120;
    std::size_t reader_memory_limit_bytes = std::size_t{4} << 30;
};

// Renders the 24 stereo pictures of the model at `file`: picture k shows it turned by k x 15
// degrees the way the built-in pictures turn (seen from above, anticlockwise: its near side
// moves from left to right). Throws InputError on a bad input.
// Call it while the process runs one thread (the reader is a forked child).
std::vector<Picture> pictures_from_model(const std::filesystem::path& file,
                                         const ModelOptions& options, Progress& progress);

// Whether `file` names a model by its extension (.gltf .glb .obj .stl .ply, any case).
bool looks_like_model(const std::filesystem::path& file);

}  // namespace carousel::frames
