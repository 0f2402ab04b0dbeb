// The picture memory in the browser: one block from the heap. WebAssembly memory that the heap
// newly grows into is zero already; emscripten's mmap would clear it again, byte by byte in
// wasm (over half a second for the 72 MiB before the first picture), so mmap is not used here.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "frame_decoder.h"

namespace carousel {

PictureMemory::PictureMemory(std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        errno = ENOMEM;  // the caller reports errno, as on POSIX
        return;
    }
    mapping_ = block;
    mapped_bytes_ = bytes;
    data_ = static_cast<unsigned char*>(block);
}

PictureMemory::~PictureMemory() { std::free(mapping_); }

}  // namespace carousel
