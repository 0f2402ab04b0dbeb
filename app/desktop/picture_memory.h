// The block of memory the decoded pictures live in, one implementation per system:
// platform/memory_posix.cpp and platform/memory_windows.cpp.
#pragma once

#include <cstddef>

namespace carousel {

// One block of memory for all the decoded pictures, taken from the system in one piece and in
// large pages where the system offers them, so that writing each page the first time (which
// the decoding threads do) costs a fraction of what small pages cost.
class PictureMemory {
public:
    // Maps `bytes` of memory; data() is null when the system refuses (errno says why).
    explicit PictureMemory(std::size_t bytes);
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    unsigned char* data() const { return data_; }  // the first byte (large-page aligned on Linux)

private:
    void* mapping_ = nullptr;  // what the system gave, for unmapping
    std::size_t mapped_bytes_ = 0;
    unsigned char* data_ = nullptr;
};

}  // namespace carousel
