// Ready programs: a copy of a shipped viewer with the user's 24 pictures put into its picture
// block in place (app/embedded_frames.h), with no compiler or linker. A Windows viewer also gets
// its icon made again from the new first picture, rewritten in place (its images have fixed
// sizes), and its PE checksum worked out again. The web kind is a folder: the web viewer's
// files with the 24 pictures beside its page.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "frames.h"

namespace carousel::frames {

enum class ProgramKind { kLinux, kWindows, kWeb };

// "Linux", "Windows", "web": the kind in a user's words.
std::string kind_name(ProgramKind kind);

// The 24 pictures' JPEG bytes, and the file each is named by in a message.
struct PictureFiles {
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<std::filesystem::path> names;
};

// The viewer carousel-frames fills for `kind`: in `viewers_dir` (DIR/carousel,
// DIR/carousel.exe, DIR/web), or, when it is empty, where the installed command finds it beside
// itself: <bin>/carousel, <bin>/../lib/carousel/carousel.exe, <bin>/../lib/carousel/web.
std::filesystem::path viewer_path(ProgramKind kind, const std::filesystem::path& viewers_dir);

// The viewer of `kind` at `viewer`, read and checked: its picture block is whole and of this
// version (and, for Windows, its file is a PE image with an icon). Throws InputError naming the
// viewer when it is missing or is not one of ours.
struct Viewer {
    ProgramKind kind;
    std::filesystem::path path;
    std::vector<unsigned char> bytes;  // the program's file; empty for the web kind
};
Viewer read_viewer(ProgramKind kind, const std::filesystem::path& viewer);

// Throws InputError unless OUTPUT may be written: new (in a folder that exists), or a program
// (folder, for the web kind) this command made before, and never the viewer itself.
void check_program_output(const Viewer& viewer, const std::filesystem::path& output);

// The viewer's bytes with `pictures` in its block, flagged as filled, and for Windows the icon
// and checksum made again. Throws InputError naming the picture that does not fit.
std::vector<unsigned char> fill_program(const Viewer& viewer, const PictureFiles& pictures);

// What is wrong with a program's file as a viewer: not ours, damaged, or of another version
// (one phrase, for "<file>: <what>"); empty when nothing is.
std::string program_fault(std::span<const unsigned char> program);

// Writes the program beside OUTPUT, then renames it into its place (executable for Linux).
void write_program(const Viewer& viewer, const std::vector<unsigned char>& program,
                   const std::filesystem::path& output);
// Writes the web folder beside OUTPUT (the viewer's files, the pictures, the mark that this
// command made it), then puts it in the place of OUTPUT.
void write_web_folder(const Viewer& viewer, const PictureFiles& pictures,
                      const std::filesystem::path& output);

// The PE checksum of a Windows program's file, as its header should hold it.
std::uint32_t pe_checksum(std::span<const unsigned char> program);

}  // namespace carousel::frames
