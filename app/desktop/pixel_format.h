// Which TurboJPEG pixel format writes the bytes of an SDL pixel format.
#pragma once

#include <SDL.h>

namespace carousel {

// The TurboJPEG pixel format (TJPF_*) whose bytes in memory are those of SDL format `format`,
// or -1 when TurboJPEG cannot write that format.
int tj_format_for(Uint32 format);

}  // namespace carousel
