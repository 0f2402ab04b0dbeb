// The check of one of the program's pictures, for the build (cmake/frame_check.cpp, which
// checks a folder before the pictures are built in) and for carousel-frames (which copies a
// folder of ready pictures as they are): a JPEG of 1024 x 768 that decodes without a warning.
// Header only: the build compiles its check from one source file, before anything else.
#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <string>
#include <vector>

#include "picture_format.h"

namespace carousel::render {

// What is wrong with `bytes` as a picture ("is empty", "is not a JPEG picture (...)", ...),
// to follow the file's name in a message; empty when nothing is.
inline std::string picture_fault(tjhandle decoder, const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return "is empty";
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return std::string("is not a JPEG picture (") + tjGetErrorStr2(decoder) + ")";
    }
    if (width != kPictureWidthPx || height != kPictureHeightPx) {
        return "is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels; the pictures must be 1024 x 768";
    }
    // A truncated or damaged file reads its header fine and fails only here; warnings count.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kPictureWidthPx) * kPictureHeightPx *
                                      4);
    if (tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), kPictureWidthPx, 0,
                      kPictureHeightPx, TJPF_BGRX, TJFLAG_STOPONWARNING) != 0) {
        return std::string("does not decode (") + tjGetErrorStr2(decoder) + ")";
    }
    return {};
}

}  // namespace carousel::render
