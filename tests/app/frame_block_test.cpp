// The picture block's check (embedded_frames.h), case by case: what the program and
// carousel-frames say of a block, and that the program's own block passes it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "embedded_frames.h"

namespace carousel {
namespace {

// Each case takes one well-formed block, damages its raw bytes or a decoded copy of its header,
// writes the header back and compares the check's answer with an exact sentence. Two further tests
// cover writing and reading the header alone, and the pictures built into the program. The
// capacity gives each of the 24 pictures a slot of 1000 bytes, and the byte numbers in the
// expected sentences follow from that layout.
constexpr std::uint32_t kCapacity = 24 * 1000;

// A block of kCapacity bytes of data, picture i at i * 1000, 900 bytes long.
std::vector<unsigned char> good_block() {
    std::vector<unsigned char> block(kFrameBlockHeaderBytes + kCapacity, 0);
    std::memcpy(block.data(), CAROUSEL_FRAME_BLOCK_MARKER, kFrameBlockMarkerBytes);
    FrameBlockHeader header;
    header.version = kFrameBlockVersion;
    header.capacity = kCapacity;
    for (std::uint32_t i = 0; i < kFrameBlockPictures; ++i) header.index[i] = {i * 1000, 900};
    write_frame_block_header(block, header);
    return block;
}

struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&, FrameBlockHeader&)> change;
    const char* fault;  // what the check says; empty: nothing wrong
};

const Case kCases[] = {
    {"as made", [](auto&, auto&) {}, ""},
    {"pictures end to end",
     [](auto&, FrameBlockHeader& h) {
         // Picture 1 ends at byte 900, exactly where picture 2 now starts: ranges that only touch
         // do not count as overlapping.
         h.index[1] = {900, 100};
     },
     ""},
    {"a picture not carried (the web's picture 0)",
     [](auto&, FrameBlockHeader& h) {
         h.index[0] = {0, 0};
     },
     ""},
    {"filled by carousel-frames", [](auto&, FrameBlockHeader& h) { h.flags = kFrameBlockFilled; },
     ""},
    {"a picture at the very end",
     [](auto&, FrameBlockHeader& h) {
         // 23100 + 900 = 24000, which equals the capacity. The end is exclusive, so this is the
         // last offset that fits.
         h.index[23] = {kCapacity - 900, 900};
     },
     ""},
    {"another version", [](auto&, FrameBlockHeader& h) { h.version = 2; },
     "the picture block is of another version (2; this one reads version 1)"},
    {"version zero (wiped)", [](auto&, FrameBlockHeader& h) { h.version = 0; },
     "the picture block is of another version (0; this one reads version 1)"},
    {"a capacity past the block's end", [](auto&, FrameBlockHeader& h) { h.capacity += 1; },
     "the picture block claims 24001 bytes of pictures, but only 24000 follow its header"},
    {"the block cut short", [](std::vector<unsigned char>& b, auto&) { b.resize(b.size() - 10); },
     "the picture block claims 24000 bytes of pictures, but only 23990 follow its header"},
    {"the header cut short", [](std::vector<unsigned char>& b, auto&) { b.resize(100); },
     "the picture block is cut short (100 of its 224 header bytes)"},
    {"an entry past the block",
     [](auto&, FrameBlockHeader& h) {
         h.index[23] = {23500, 900};
     },
     "picture 24 (bytes 23500 to 24400) lies past the end of the picture block (24000 bytes)"},
    {"an offset that wraps round",
     [](auto&, FrameBlockHeader& h) {
         // In 32 bits this sum would wrap round to 16 and pass for a range well inside the block,
         // so the end has to be computed in a wider type.
         h.index[4] = {0xFFFFFFF0u, 0x20};
     },
     "picture 5 (bytes 4294967280 to 4294967312) lies past the end of the picture block "
     "(24000 bytes)"},
    {"a length past the block", [](auto&, FrameBlockHeader& h) { h.index[0].length = 99999; },
     "picture 1 (bytes 0 to 99999) lies past the end of the picture block (24000 bytes)"},
    {"overlapping neighbours", [](auto&, FrameBlockHeader& h) { h.index[2].length = 1001; },
     "picture 3 and picture 4 overlap in the picture block"},
    {"two entries for the same bytes", [](auto&, FrameBlockHeader& h) { h.index[20] = h.index[7]; },
     "picture 8 and picture 21 overlap in the picture block"},
    {"one entry inside another",
     [](auto&, FrameBlockHeader& h) {
         // Bytes 5100 to 5110 lie within picture 6's 5000 to 5900. The two entries are not
         // neighbours in the index, so comparing each entry only with the next would miss them.
         h.index[10] = {5100, 10};
     },
     "picture 6 and picture 11 overlap in the picture block"},
};

TEST(FrameBlockTest, TheCheckSaysWhatIsWrongWithABlock) {
    for (const Case& test : kCases) {
        std::vector<unsigned char> block = good_block();
        FrameBlockHeader header = read_frame_block_header(block);
        // Decoded before the change runs, so a case can shrink the block and keep the old claim:
        // with 10 bytes cut off, the header still says 24000 over 23990.
        test.change(block, header);
        // A block cut to 100 bytes has no room for the 224-byte header, so that case reaches the
        // check without a write.
        if (block.size() >= kFrameBlockHeaderBytes) write_frame_block_header(block, header);
        EXPECT_EQ(frame_block_fault(block), test.fault) << test.name;
    }
}

TEST(FrameBlockTest, AHeaderReadsBackAsWritten) {
    std::vector<unsigned char> block = good_block();
    FrameBlockHeader header;
    header.version = 7;
    header.capacity = 123456789;
    header.flags = kFrameBlockFilled;
    // Every entry gets its own offset and length, so swapped fields or an entry stored in the
    // wrong place would show when read back.
    for (std::uint32_t i = 0; i < kFrameBlockPictures; ++i) header.index[i] = {i * 77777, i + 1};
    write_frame_block_header(block, header);
    const FrameBlockHeader read = read_frame_block_header(block);
    EXPECT_EQ(read.version, 7u);
    EXPECT_EQ(read.capacity, 123456789u);
    EXPECT_EQ(read.flags, kFrameBlockFilled);
    for (std::size_t i = 0; i < kFrameBlockPictures; ++i) {
        EXPECT_EQ(read.index[i].offset, header.index[i].offset) << i;
        EXPECT_EQ(read.index[i].length, header.index[i].length) << i;
    }
    EXPECT_EQ(std::memcmp(block.data(), CAROUSEL_FRAME_BLOCK_MARKER, kFrameBlockMarkerBytes), 0);
}

// The build's own block: sound, and its pictures are JPEG files (each starts with a JPEG's
// start-of-image marker).
TEST(FrameBlockTest, TheProgramsOwnBlockIsSoundAndHoldsJpegPictures) {
    EXPECT_EQ(embedded_frames_fault(), "");
    for (int i = 0; i < static_cast<int>(kFrameBlockPictures); ++i) {
        const auto jpeg = embedded_frame(i);
        // Stops the test here, before the reads below could index past the end of an empty or
        // one-byte picture.
        ASSERT_GE(jpeg.size(), 2u) << "picture " << i + 1;
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
    }
}

}  // namespace
}  // namespace carousel
