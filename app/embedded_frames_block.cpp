// The program's picture block (see embedded_frames.h). The pictures are pulled into read-only
// data by the assembler's .incbin, straight from the files in CAROUSEL_FRAMES_DIR (a string
// literal given by the build), so they cost no generated source and no copy at start; the
// assembler also works out the index. The build lists the files as dependencies of this object,
// so changing a picture rebuilds it.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "embedded_frames.h"
#include "playback_state.h"

#ifndef CAROUSEL_FRAMES_DIR
#error "CAROUSEL_FRAMES_DIR must name the folder that holds Image1.jpg ... Image24.jpg"
#endif
// The bytes of picture data in the block: at least the pictures' sum (the build works it out).
#ifndef CAROUSEL_FRAME_BLOCK_CAPACITY
#error "CAROUSEL_FRAME_BLOCK_CAPACITY must give the picture block's data bytes"
#endif

static_assert(carousel::kFrameBlockPictures == carousel::kFrameCount);
static_assert(carousel::kFrameBlockVersion == 1, "the block below is of version 1");

#define CAROUSEL_STR2(x) #x
#define CAROUSEL_STR(x) CAROUSEL_STR2(x)

// clang-format off
// ---- Per-target assembler directives: where the pictures go (the read-only data section,
// and back after), and how a global data label is declared. Each target has its own block here
// and nowhere else. ----
#if defined(_WIN32)
// PE/COFF (Windows): GNU as has no section stack there; the top-level asm is emitted before
// any function, so going back to .text leaves the compiler's own output as it expects.
#define CAROUSEL_FRAMES_SECTION_BEGIN ".section .rdata,\"dr\"\n"
#define CAROUSEL_FRAMES_SECTION_END ".text\n"
#define CAROUSEL_LABEL(name) ".global " name "\n" name ":\n"
#define CAROUSEL_LABEL_SIZE(name) ""
#elif defined(__wasm__)
// WebAssembly objects: a named data section, and every data symbol typed and sized (the
// begin label spans the file's bytes, the end label is empty). The assembler has no section
// stack; the compiler names its own section before each thing it emits after this, so nothing
// needs restoring.
#define CAROUSEL_FRAMES_SECTION_BEGIN ".section .rodata.carousel_frames,\"\",@\n"
#define CAROUSEL_FRAMES_SECTION_END ""
#define CAROUSEL_LABEL(name) ".global " name "\n.type " name ",@object\n" name ":\n"
#define CAROUSEL_LABEL_SIZE(name) ".size " name ", . - " name "\n"
#else
// ELF. Mach-O would want "__TEXT,__const" and leading underscores.
#define CAROUSEL_FRAMES_SECTION_BEGIN ".pushsection .rodata\n"
#define CAROUSEL_FRAMES_SECTION_END ".popsection\n"
#define CAROUSEL_LABEL(name) ".global " name "\n" name ":\n"
#define CAROUSEL_LABEL_SIZE(name) ""
#endif
// ---- End of the per-target directives. ----

// One picture: a start label, the file's bytes, an end label (the assembler's own, .L: they
// serve only to work out the index).
#define CAROUSEL_FRAME(n)                                                         \
    ".Lcarousel_frame" CAROUSEL_STR(n) "_begin:\n"                               \
    ".incbin \"" CAROUSEL_FRAMES_DIR "/Image" CAROUSEL_STR(n) ".jpg\"\n"          \
    ".Lcarousel_frame" CAROUSEL_STR(n) "_end:\n"

// A build whose page serves picture 0 as a file of its own (the web window's: the browser shows
// it before the program has started) leaves it out here, so it is not downloaded twice: its
// labels stay, with no bytes between them.
#ifdef CAROUSEL_PICTURE0_SERVED_APART
#define CAROUSEL_PICTURE0 ".Lcarousel_frame1_begin:\n.Lcarousel_frame1_end:\n"
#else
#define CAROUSEL_PICTURE0 CAROUSEL_FRAME(1)
#endif

// One entry of the index: the picture's offset from the data's start, and its length.
#define CAROUSEL_ENTRY(n)                                                         \
    ".long .Lcarousel_frame" CAROUSEL_STR(n) "_begin - .Lcarousel_frame_data\n"  \
    ".long .Lcarousel_frame" CAROUSEL_STR(n) "_end - .Lcarousel_frame" CAROUSEL_STR(n) "_begin\n"

asm(CAROUSEL_FRAMES_SECTION_BEGIN
    ".balign 16\n"
    CAROUSEL_LABEL("carousel_frame_block_begin")
    ".ascii \"" CAROUSEL_FRAME_BLOCK_MARKER "\"\n"
    ".long 1\n"                                                   // version
    ".long " CAROUSEL_STR(CAROUSEL_FRAME_BLOCK_CAPACITY) "\n"     // capacity
    ".long 0\n"                                                   // flags: made by the build
    ".long 0\n"                                                   // reserved
    CAROUSEL_ENTRY(1) CAROUSEL_ENTRY(2) CAROUSEL_ENTRY(3) CAROUSEL_ENTRY(4)
    CAROUSEL_ENTRY(5) CAROUSEL_ENTRY(6) CAROUSEL_ENTRY(7) CAROUSEL_ENTRY(8)
    CAROUSEL_ENTRY(9) CAROUSEL_ENTRY(10) CAROUSEL_ENTRY(11) CAROUSEL_ENTRY(12)
    CAROUSEL_ENTRY(13) CAROUSEL_ENTRY(14) CAROUSEL_ENTRY(15) CAROUSEL_ENTRY(16)
    CAROUSEL_ENTRY(17) CAROUSEL_ENTRY(18) CAROUSEL_ENTRY(19) CAROUSEL_ENTRY(20)
    CAROUSEL_ENTRY(21) CAROUSEL_ENTRY(22) CAROUSEL_ENTRY(23) CAROUSEL_ENTRY(24)
    ".Lcarousel_frame_data:\n"
    CAROUSEL_PICTURE0 CAROUSEL_FRAME(2) CAROUSEL_FRAME(3) CAROUSEL_FRAME(4)
    CAROUSEL_FRAME(5) CAROUSEL_FRAME(6) CAROUSEL_FRAME(7) CAROUSEL_FRAME(8)
    CAROUSEL_FRAME(9) CAROUSEL_FRAME(10) CAROUSEL_FRAME(11) CAROUSEL_FRAME(12)
    CAROUSEL_FRAME(13) CAROUSEL_FRAME(14) CAROUSEL_FRAME(15) CAROUSEL_FRAME(16)
    CAROUSEL_FRAME(17) CAROUSEL_FRAME(18) CAROUSEL_FRAME(19) CAROUSEL_FRAME(20)
    CAROUSEL_FRAME(21) CAROUSEL_FRAME(22) CAROUSEL_FRAME(23) CAROUSEL_FRAME(24)
    // The rest of the capacity, zero: the room carousel-frames fills. The assembler stops
    // here if the pictures do not fit.
    ".fill " CAROUSEL_STR(CAROUSEL_FRAME_BLOCK_CAPACITY) " - (. - .Lcarousel_frame_data), 1, 0\n"
    CAROUSEL_LABEL_SIZE("carousel_frame_block_begin")
    CAROUSEL_LABEL("carousel_frame_block_end")
    CAROUSEL_LABEL_SIZE("carousel_frame_block_end")
    CAROUSEL_FRAMES_SECTION_END);
// clang-format on

extern "C" const unsigned char carousel_frame_block_begin[];
extern "C" const unsigned char carousel_frame_block_end[];

namespace carousel {

namespace {

std::span<const unsigned char> own_block() {
    return {carousel_frame_block_begin,
            static_cast<std::size_t>(carousel_frame_block_end - carousel_frame_block_begin)};
}

// The program's own block's fault, worked out once.
const std::string& own_fault() {
    static const std::string fault = frame_block_fault(own_block());
    return fault;
}

}  // namespace

std::string embedded_frames_fault() { return own_fault(); }

std::span<const unsigned char> embedded_frame(int i) {
    if (i < 0 || i >= kFrameCount) throw std::out_of_range("no embedded picture " + std::to_string(i));
    if (!own_fault().empty()) return {};
    const std::span<const unsigned char> block = own_block();
    const FrameBlockEntry entry = read_frame_block_header(block).index[static_cast<std::size_t>(i)];
    return block.subspan(kFrameBlockHeaderBytes + entry.offset, entry.length);
}

}  // namespace carousel
