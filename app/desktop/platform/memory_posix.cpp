// The picture memory on POSIX systems: one anonymous mapping, in large pages where offered.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "picture_memory.h"

namespace carousel {

PictureMemory::PictureMemory(std::size_t bytes) {
    constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
    // One large page more than asked, so the block can start on a large-page boundary.
    mapped_bytes_ = bytes + kLargePageBytes;
    void* mapping =
        mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (address + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    data_ = reinterpret_cast<unsigned char*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: where large pages are off, the block works with small ones.
    madvise(data_, bytes, MADV_HUGEPAGE);
#endif
}

PictureMemory::~PictureMemory() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_bytes_);
}

}  // namespace carousel
