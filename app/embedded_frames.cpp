// The picture block's header: read, written and checked. Pure: the program checks its own block
// with it (embedded_frames_block.cpp), and carousel-frames a program's file it fills.
#include "embedded_frames.h"

#include <algorithm>
#include <vector>

namespace carousel {

namespace {

constexpr std::size_t kNumbersAt = kFrameBlockMarkerBytes;  // version, capacity, flags, reserved
// The index starts at byte 16 + 16 = 32. Entry i lies at 32 + 8 * i, so the last one, i = 23, ends
// at 224, which is kFrameBlockHeaderBytes.
constexpr std::size_t kIndexAt = kNumbersAt + 4 * 4;

// Built byte by byte, lowest first, so the host's byte order and the alignment of `at` do not
// matter: bytes 01 02 00 00 give 513. Nothing checks the range: the caller ensures that at + 4 is
// within `bytes`.
std::uint32_t get_u32(std::span<const unsigned char> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void put_u32(std::span<unsigned char> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Counts from 1, as the ImageN.jpg files do: index 0 is "picture 1".
std::string picture_name(std::size_t i) { return "picture " + std::to_string(i + 1); }

}  // namespace

FrameBlockHeader read_frame_block_header(std::span<const unsigned char> block) {
    FrameBlockHeader header;
    header.version = get_u32(block, kNumbersAt);
    header.capacity = get_u32(block, kNumbersAt + 4);
    header.flags = get_u32(block, kNumbersAt + 8);
    for (std::size_t i = 0; i < kFrameBlockPictures; ++i) {
        header.index[i].offset = get_u32(block, kIndexAt + 8 * i);
        header.index[i].length = get_u32(block, kIndexAt + 8 * i + 4);
    }
    return header;
}

void write_frame_block_header(std::span<unsigned char> block, const FrameBlockHeader& header) {
    put_u32(block, kNumbersAt, header.version);
    put_u32(block, kNumbersAt + 4, header.capacity);
    put_u32(block, kNumbersAt + 8, header.flags);
    // FrameBlockHeader has no field for the reserved number, so a header read and written back
    // always gets zero here.
    put_u32(block, kNumbersAt + 12, 0);
    for (std::size_t i = 0; i < kFrameBlockPictures; ++i) {
        put_u32(block, kIndexAt + 8 * i, header.index[i].offset);
        put_u32(block, kIndexAt + 8 * i + 4, header.index[i].length);
    }
}

// Returns the first fault found. Each check relies on those before it: the size makes the header
// readable, and the capacity bounds the entries.
std::string frame_block_fault(std::span<const unsigned char> block) {
    if (block.size() < kFrameBlockHeaderBytes) {
        return "the picture block is cut short (" + std::to_string(block.size()) + " of its " +
               std::to_string(kFrameBlockHeaderBytes) + " header bytes)";
    }
    const FrameBlockHeader header = read_frame_block_header(block);
    if (header.version != kFrameBlockVersion) {
        return "the picture block is of another version (" + std::to_string(header.version) +
               "; this one reads version " + std::to_string(kFrameBlockVersion) + ")";
    }
    // Cannot wrap below zero, as the size check has passed. Bytes beyond the capacity are allowed.
    const std::size_t room = block.size() - kFrameBlockHeaderBytes;
    if (header.capacity > room) {
        return "the picture block claims " + std::to_string(header.capacity) +
               " bytes of pictures, but only " + std::to_string(room) + " follow its header";
    }
    // Entries in the order of their offsets: each must end before the next begins.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < kFrameBlockPictures; ++i) {
        const FrameBlockEntry& entry = header.index[i];
        // 64-bit sums: offset + length cannot wrap round.
        if (std::uint64_t{entry.offset} + entry.length > header.capacity) {
            return picture_name(i) + " (bytes " + std::to_string(entry.offset) + " to " +
                   std::to_string(std::uint64_t{entry.offset} + entry.length) +
                   ") lies past the end of the picture block (" + std::to_string(header.capacity) +
                   " bytes)";
        }
        // An empty entry covers no bytes, so it may share its offset with another picture: a
        // left-out picture 1 and picture 2 can both start at 0. Its offset must still be within
        // the capacity.
        if (entry.length > 0) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return header.index[a].offset < header.index[b].offset;
    });
    // Once sorted, comparing neighbours is enough to rule out every overlap. Touching is fine:
    // offset 0 with length 100 passes before offset 100, but length 101 does not. Two filled
    // entries at the same offset fail in either order.
    for (std::size_t k = 1; k < order.size(); ++k) {
        const FrameBlockEntry& before = header.index[order[k - 1]];
        const FrameBlockEntry& after = header.index[order[k]];
        if (std::uint64_t{before.offset} + before.length > after.offset) {
            // The message names the lower-numbered picture first, whichever comes first in the
            // data.
            const std::size_t first = std::min(order[k - 1], order[k]);
            const std::size_t second = std::max(order[k - 1], order[k]);
            return picture_name(first) + " and " + picture_name(second) +
                   " overlap in the picture block";
        }
    }
    return {};
}

}  // namespace carousel
