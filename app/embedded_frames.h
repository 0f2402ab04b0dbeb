// The 24 JPEG pictures built into the program image at build time: the program opens no file.
#pragma once

#include <span>

namespace carousel {

// The JPEG bytes of frame i, the picture of holder Image(i+1), i in 0 .. 23. Empty for frame 0
// in the web build, whose page serves picture 0 beside the program (Image1.jpg).
std::span<const unsigned char> embedded_frame(int i);

}  // namespace carousel
