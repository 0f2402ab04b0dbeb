#include "pixel_format.h"

#include <turbojpeg.h>

namespace carousel {

// SDL names packed 32-bit formats by their order within a native 32-bit word, TurboJPEG by
// their order in memory, so the pairing depends on the byte order.
int tj_format_for(Uint32 format) {
    switch (format) {
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
        case SDL_PIXELFORMAT_ARGB8888:
        case SDL_PIXELFORMAT_RGB888:
            return TJPF_BGRX;
        case SDL_PIXELFORMAT_ABGR8888:
        case SDL_PIXELFORMAT_BGR888:
            return TJPF_RGBX;
        case SDL_PIXELFORMAT_RGBA8888:
        case SDL_PIXELFORMAT_RGBX8888:
            return TJPF_XBGR;
        case SDL_PIXELFORMAT_BGRA8888:
        case SDL_PIXELFORMAT_BGRX8888:
            return TJPF_XRGB;
#else
        case SDL_PIXELFORMAT_ARGB8888:
        case SDL_PIXELFORMAT_RGB888:
            return TJPF_XRGB;
        case SDL_PIXELFORMAT_ABGR8888:
        case SDL_PIXELFORMAT_BGR888:
            return TJPF_XBGR;
        case SDL_PIXELFORMAT_RGBA8888:
        case SDL_PIXELFORMAT_RGBX8888:
            return TJPF_RGBX;
        case SDL_PIXELFORMAT_BGRA8888:
        case SDL_PIXELFORMAT_BGRX8888:
            return TJPF_BGRX;
#endif
        case SDL_PIXELFORMAT_RGB24:
            return TJPF_RGB;
        case SDL_PIXELFORMAT_BGR24:
            return TJPF_BGR;
        default:
            return -1;
    }
}

}  // namespace carousel
