// The pictures are pulled into read-only data by the assembler's .incbin, straight from the
// files in CAROUSEL_FRAMES_DIR (a string literal given by the build), so they cost no
// generated source and no copy at start. The build lists the files as dependencies of this
// object, so changing a picture rebuilds it.
#include "embedded_frames.h"

#include <array>
#include <cstddef>

#include "playback_state.h"

#ifndef CAROUSEL_FRAMES_DIR
#error "CAROUSEL_FRAMES_DIR must name the folder that holds Image1.jpg ... Image24.jpg"
#endif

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

// One picture: a global start label, the file's bytes, a global end label.
#define CAROUSEL_FRAME(n)                                                         \
    CAROUSEL_LABEL("carousel_frame" CAROUSEL_STR(n) "_begin")                     \
    ".incbin \"" CAROUSEL_FRAMES_DIR "/Image" CAROUSEL_STR(n) ".jpg\"\n"          \
    CAROUSEL_LABEL_SIZE("carousel_frame" CAROUSEL_STR(n) "_begin")                \
    CAROUSEL_LABEL("carousel_frame" CAROUSEL_STR(n) "_end")                       \
    CAROUSEL_LABEL_SIZE("carousel_frame" CAROUSEL_STR(n) "_end")

// A build whose page serves picture 0 as a file of its own (the web window's: the browser shows
// it before the program has started) leaves it out here, so it is not downloaded twice: its
// labels stay, with no bytes between them.
#ifdef CAROUSEL_PICTURE0_SERVED_APART
#define CAROUSEL_PICTURE0                                                         \
    CAROUSEL_LABEL("carousel_frame1_begin")                                       \
    CAROUSEL_LABEL_SIZE("carousel_frame1_begin")                                  \
    CAROUSEL_LABEL("carousel_frame1_end")                                         \
    CAROUSEL_LABEL_SIZE("carousel_frame1_end")
#else
#define CAROUSEL_PICTURE0 CAROUSEL_FRAME(1)
#endif

asm(CAROUSEL_FRAMES_SECTION_BEGIN
    ".balign 16\n"
    CAROUSEL_PICTURE0 CAROUSEL_FRAME(2) CAROUSEL_FRAME(3) CAROUSEL_FRAME(4)
    CAROUSEL_FRAME(5) CAROUSEL_FRAME(6) CAROUSEL_FRAME(7) CAROUSEL_FRAME(8)
    CAROUSEL_FRAME(9) CAROUSEL_FRAME(10) CAROUSEL_FRAME(11) CAROUSEL_FRAME(12)
    CAROUSEL_FRAME(13) CAROUSEL_FRAME(14) CAROUSEL_FRAME(15) CAROUSEL_FRAME(16)
    CAROUSEL_FRAME(17) CAROUSEL_FRAME(18) CAROUSEL_FRAME(19) CAROUSEL_FRAME(20)
    CAROUSEL_FRAME(21) CAROUSEL_FRAME(22) CAROUSEL_FRAME(23) CAROUSEL_FRAME(24)
    CAROUSEL_FRAMES_SECTION_END);

#define CAROUSEL_DECLARE_FRAME(n)                         \
    extern "C" const unsigned char carousel_frame##n##_begin[]; \
    extern "C" const unsigned char carousel_frame##n##_end[];

CAROUSEL_DECLARE_FRAME(1)
CAROUSEL_DECLARE_FRAME(2)
CAROUSEL_DECLARE_FRAME(3)
CAROUSEL_DECLARE_FRAME(4)
CAROUSEL_DECLARE_FRAME(5)
CAROUSEL_DECLARE_FRAME(6)
CAROUSEL_DECLARE_FRAME(7)
CAROUSEL_DECLARE_FRAME(8)
CAROUSEL_DECLARE_FRAME(9)
CAROUSEL_DECLARE_FRAME(10)
CAROUSEL_DECLARE_FRAME(11)
CAROUSEL_DECLARE_FRAME(12)
CAROUSEL_DECLARE_FRAME(13)
CAROUSEL_DECLARE_FRAME(14)
CAROUSEL_DECLARE_FRAME(15)
CAROUSEL_DECLARE_FRAME(16)
CAROUSEL_DECLARE_FRAME(17)
CAROUSEL_DECLARE_FRAME(18)
CAROUSEL_DECLARE_FRAME(19)
CAROUSEL_DECLARE_FRAME(20)
CAROUSEL_DECLARE_FRAME(21)
CAROUSEL_DECLARE_FRAME(22)
CAROUSEL_DECLARE_FRAME(23)
CAROUSEL_DECLARE_FRAME(24)
// clang-format on

namespace carousel {

namespace {

struct FrameBytes {
    const unsigned char* begin;
    const unsigned char* end;
};

#define CAROUSEL_FRAME_ENTRY(n) \
    FrameBytes { carousel_frame##n##_begin, carousel_frame##n##_end }

const std::array<FrameBytes, kFrameCount> kFrames{{
    CAROUSEL_FRAME_ENTRY(1),  CAROUSEL_FRAME_ENTRY(2),  CAROUSEL_FRAME_ENTRY(3),
    CAROUSEL_FRAME_ENTRY(4),  CAROUSEL_FRAME_ENTRY(5),  CAROUSEL_FRAME_ENTRY(6),
    CAROUSEL_FRAME_ENTRY(7),  CAROUSEL_FRAME_ENTRY(8),  CAROUSEL_FRAME_ENTRY(9),
    CAROUSEL_FRAME_ENTRY(10), CAROUSEL_FRAME_ENTRY(11), CAROUSEL_FRAME_ENTRY(12),
    CAROUSEL_FRAME_ENTRY(13), CAROUSEL_FRAME_ENTRY(14), CAROUSEL_FRAME_ENTRY(15),
    CAROUSEL_FRAME_ENTRY(16), CAROUSEL_FRAME_ENTRY(17), CAROUSEL_FRAME_ENTRY(18),
    CAROUSEL_FRAME_ENTRY(19), CAROUSEL_FRAME_ENTRY(20), CAROUSEL_FRAME_ENTRY(21),
    CAROUSEL_FRAME_ENTRY(22), CAROUSEL_FRAME_ENTRY(23), CAROUSEL_FRAME_ENTRY(24),
}};

}  // namespace

std::span<const unsigned char> embedded_frame(int i) {
    const FrameBytes& frame = kFrames.at(static_cast<std::size_t>(i));
    return {frame.begin, static_cast<std::size_t>(frame.end - frame.begin)};
}

}  // namespace carousel
