// The picture memory on Windows: one VirtualAlloc block. Large pages there need a privilege
// that ordinary users lack (SeLockMemoryPrivilege), so small pages it is.
#include <windows.h>

#include <cerrno>
#include <cstddef>

#include "picture_memory.h"

namespace carousel {

PictureMemory::PictureMemory(std::size_t bytes) {
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        errno = ENOMEM;  // the caller reports errno, as on POSIX
        return;
    }
    mapping_ = block;
    mapped_bytes_ = bytes;
    data_ = static_cast<unsigned char*>(block);
}

PictureMemory::~PictureMemory() {
    if (mapping_ != nullptr) VirtualFree(mapping_, 0, MEM_RELEASE);
}

}  // namespace carousel
