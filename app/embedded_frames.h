// The 24 JPEG pictures built into the program image, and the block that holds them: the program
// opens no file. The block lies in read-only data, found in the program's file by its marker,
// so carousel-frames can put other pictures into a copy of a built program, in place, with no
// compiler: every offset, section and checksum of the file stays where it was.
//
// The block, all numbers 32-bit little-endian:
//   marker      16 bytes, kFrameBlockMarker
//   version     kFrameBlockVersion
//   capacity    bytes of picture data after the header
//   flags       kFrameBlockFilled: carousel-frames put the pictures in, not the build
//   reserved    0
//   index       24 entries of (offset from the data's start, length), one per picture
//   data        `capacity` bytes: the pictures, the rest zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The block's marker: the only place the program's file holds these bytes is the block's start
// (the program itself never names them; it reaches its block by its symbol).
#define CAROUSEL_FRAME_BLOCK_MARKER "=CarouselFrames="

namespace carousel {

inline constexpr std::size_t kFrameBlockPictures = 24;
inline constexpr std::size_t kFrameBlockMarkerBytes = 16;
inline constexpr std::uint32_t kFrameBlockVersion = 1;
inline constexpr std::uint32_t kFrameBlockFilled = 1;  // the flag carousel-frames sets
// Header bytes: marker, four numbers, and the index.
inline constexpr std::size_t kFrameBlockHeaderBytes =
    kFrameBlockMarkerBytes + 4 * 4 + kFrameBlockPictures * 2 * 4;
// carousel-frames writes pictures of at most this many bytes, and the shipped programs' blocks
// hold 24 of that size, so the command's own pictures always fit.
inline constexpr std::size_t kFramePictureCapBytes = 41'444;
inline constexpr std::size_t kShippedFrameBlockCapacity =
    kFrameBlockPictures * kFramePictureCapBytes;

// Where one picture lies in the block's data.
struct FrameBlockEntry {
    std::uint32_t offset = 0;  // bytes from the data's start
    std::uint32_t length = 0;  // bytes; 0 for a picture the program does not carry
};

// The block's header, as read (nothing checked).
struct FrameBlockHeader {
    std::uint32_t version = 0;
    std::uint32_t capacity = 0;  // bytes of data after the header
    std::uint32_t flags = 0;
    std::array<FrameBlockEntry, kFrameBlockPictures> index{};
};

// The header at the start of `block`, which holds at least kFrameBlockHeaderBytes.
FrameBlockHeader read_frame_block_header(std::span<const unsigned char> block);
// Writes `header` over the numbers of the header at the start of `block`; the marker stays.
void write_frame_block_header(std::span<unsigned char> block, const FrameBlockHeader& header);

// What is wrong with the block whose header starts `block` (which runs to the block's end, or
// further: the data is taken to be the `capacity` bytes after the header), in words for a line
// "…: <what>"; empty when nothing is. Checks the version, that the data fits in `block`, and
// that each picture lies inside the data and overlaps no other; not the marker, and not the
// pictures' bytes.
std::string frame_block_fault(std::span<const unsigned char> block);

// The JPEG bytes of frame i, the picture of holder Image(i+1), i in 0 .. 23, as the program's
// own block's index gives them. Empty for frame 0 in the web build, whose page serves picture 0
// beside the program (Image1.jpg), and for every frame when the block is faulty.
std::span<const unsigned char> embedded_frame(int i);

// What is wrong with the program's own block (frame_block_fault of it); empty when nothing is.
// The program checks this before it opens its window.
std::string embedded_frames_fault();

}  // namespace carousel
