// Ready programs from the shipped viewers (program.h). Nothing here grows or moves a byte of a
// program's file: the pictures go into the block the build left room for, the icon images are
// written over images of the same size, so every offset, section and size stays valid.
#include "program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "embedded_frames.h"
#include "icon.h"
#include "output_files.h"

namespace fs = std::filesystem;

namespace carousel::frames {

namespace {

constexpr std::string_view kMarker = CAROUSEL_FRAME_BLOCK_MARKER;
// The mark a web folder made by this command carries (a file in it).
constexpr const char* kWebMarkName = ".carousel-frames";
constexpr std::string_view kWebMark = "A turntable made by carousel-frames --program=web.\n";

// An empty file gives an empty vector, which program_fault later refuses for want of a marker.
std::vector<unsigned char> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file, "cannot be read");
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) throw InputError(file, "cannot be read");
    return bytes;
}

// Little-endian: the bytes 4D 5A give 0x5A4D. The span does no bounds check, so callers must have
// made sure that `at + 1` lies inside it.
std::uint32_t get_u16(std::span<const unsigned char> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8;
}
std::uint32_t get_u32(std::span<const unsigned char> bytes, std::size_t at) {
    return get_u16(bytes, at) | get_u16(bytes, at + 2) << 16;
}
void put_u32(std::span<unsigned char> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Where the picture block starts in a program's file: at the first marker.
std::optional<std::size_t> find_block(std::span<const unsigned char> program) {
    // An offset is returned rather than a pointer, so it serves for a read-only view and for the
    // copy that fill_program changes.
    const auto found = std::search(program.begin(), program.end(), kMarker.begin(), kMarker.end());
    if (found == program.end()) return std::nullopt;
    return static_cast<std::size_t>(found - program.begin());
}

// A PE image's layout, as far as the checksum and the icon need it. Every read is checked
// against the file's size: a damaged file is a fault, never a read out of bounds.
class PeImage {
public:
    explicit PeImage(std::span<const unsigned char> file) : file_(file) {}

    // Empty when the headers hold; otherwise what is wrong.
    std::string parse() {
        // 0x40 bytes is the whole DOS header, which makes the four-byte read at 0x3C (where the PE
        // header starts) fall inside the file.
        if (file_.size() < 0x40 || file_[0] != 'M' || file_[1] != 'Z')
            return "is not a Windows program";
        const std::size_t pe = get_u32(file_, 0x3C);
        // The 24 bytes are the signature (4) and the COFF header (20), so this test also covers
        // the reads at pe + 6 and pe + 20 below.
        if (pe + 24 > file_.size() || std::memcmp(&file_[pe], "PE\0\0", 4) != 0) {
            return "is not a Windows program";
        }
        const std::size_t sections = get_u16(file_, pe + 6);
        const std::size_t optional_bytes = get_u16(file_, pe + 20);
        const std::size_t optional = pe + 24;
        if (optional + optional_bytes > file_.size() || optional_bytes < 2)
            return "is damaged (its PE header is cut short)";
        const std::uint32_t magic = get_u16(file_, optional);
        std::size_t directories = 0;
        if (magic == 0x20B) {
            // The directories start 16 bytes later than in PE32: five fields grow from 4 to 8
            // bytes (+20) and one 4-byte field is gone (-4).
            directories = optional + 112;  // PE32+
        } else if (magic == 0x10B) {
            directories = optional + 96;  // PE32
        } else {
            return "is not a Windows program (an unknown optional header)";
        }
        // The checksum is 64 bytes in for both forms, because the wider image base takes up the
        // room of the field PE32+ drops. It lies before the directories, so the next bounds test
        // covers it too.
        checksum_at_ = optional + 64;
        // The resource directory is entry 2 of the data directories.
        if (directories + 3 * 8 > optional + optional_bytes)
            return "is damaged (it has no resource directory)";
        resources_rva_ = get_u32(file_, directories + 2 * 8);
        // The section table follows the optional header at its declared size, not a fixed one.
        // With the PE header at 0x80 and an optional header of 0xF0 bytes, it starts at 0x80 + 24
        // + 0xF0 = 0x188.
        const std::size_t table = optional + optional_bytes;
        if (table + sections * 40 > file_.size())
            return "is damaged (its section table is cut short)";
        for (std::size_t i = 0; i < sections; ++i) {
            const std::size_t at = table + i * 40;
            // The order follows Section's fields, not the file: address, size in memory, offset in
            // the file, size in the file. Sections are appended, so parse() is to be called once
            // per object.
            sections_.push_back({get_u32(file_, at + 12), get_u32(file_, at + 8),
                                 get_u32(file_, at + 20), get_u32(file_, at + 16)});
        }
        return {};
    }

    // The file offset of `bytes` bytes at `rva`, if they lie in a section's data in the file.
    std::optional<std::size_t> offset_of(std::uint32_t rva, std::size_t bytes) const {
        for (const Section& section : sections_) {
            if (rva < section.rva) continue;
            // Cannot go below zero after the test above, and is held in 64 bits so that adding
            // `bytes` does not wrap. For a section at address 0x5000 with data at 0x3400 in the
            // file, rva 0x5010 gives 0x10 here and offset 0x3410.
            const std::uint64_t into = rva - section.rva;
            if (into + bytes > section.raw_bytes ||
                into + bytes > std::max(section.virtual_bytes, section.raw_bytes)) {
                continue;
            }
            const std::uint64_t offset = section.raw_offset + into;
            // A section header may claim more data than the file holds, so the result is checked
            // against the real size as well.
            if (offset + bytes > file_.size()) return std::nullopt;
            return static_cast<std::size_t>(offset);
        }
        return std::nullopt;
    }

    // Each icon image in the resources (type RT_ICON): where its data lies in the file, and its
    // size. Empty with `fault` set when the resource tree is damaged.
    struct IconImage {
        std::size_t offset;
        std::size_t bytes;
    };
    std::vector<IconImage> icon_images(std::string& fault) const {
        std::vector<IconImage> images;
        // 16 bytes is the fixed head of a resource directory; an address of 0 means the program
        // has no resources.
        const auto root = offset_of(resources_rva_, 16);
        if (resources_rva_ == 0 || !root) {
            fault = "is damaged (its resources cannot be found)";
            return images;
        }
        // A directory's entries: (name or id, offset of what it leads to from the root).
        auto entries = [&](std::size_t directory,
                           std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
            // `directory` counts from the resource root, not from the start of the file, so the
            // root's address is added before the lookup.
            const auto at = offset_of(static_cast<std::uint32_t>(resources_rva_ + directory), 16);
            if (!at) return false;
            // Named entries are counted at +12 and numbered ones at +14, and both kinds share one
            // list of 8-byte entries right after the head. Three named and five numbered make a
            // list of 64 bytes.
            const std::size_t count = get_u16(file_, *at + 12) + get_u16(file_, *at + 14);
            const auto list =
                offset_of(static_cast<std::uint32_t>(resources_rva_ + directory + 16), count * 8);
            if (!list) return false;
            for (std::size_t i = 0; i < count; ++i) {
                out.emplace_back(get_u32(file_, *list + 8 * i), get_u32(file_, *list + 8 * i + 4));
            }
            return true;
        };
        // The top bit of an entry's offset says that it leads to another directory; without it, it
        // leads to a data entry. The tree is walked in three levels: type, name, language.
        constexpr std::uint32_t kSubdirectory = 0x80000000u;
        constexpr std::uint32_t kIconType = 3;  // RT_ICON
        std::vector<std::pair<std::uint32_t, std::uint32_t>> types, names, languages;
        if (!entries(0, types)) {
            fault = "is damaged (its resources are cut short)";
            return images;
        }
        for (const auto& [type, type_to] : types) {
            if (type != kIconType || (type_to & kSubdirectory) == 0) continue;
            if (!entries(type_to & ~kSubdirectory, names)) break;
            for (const auto& name : names) {
                // entries() appends to its output, so without this the languages of the icon
                // before would be listed again.
                languages.clear();
                if ((name.second & kSubdirectory) == 0 ||
                    !entries(name.second & ~kSubdirectory, languages)) {
                    fault = "is damaged (its icon resources are cut short)";
                    return {};
                }
                for (const auto& language : languages) {
                    const auto data =
                        offset_of(static_cast<std::uint32_t>(resources_rva_ + language.second), 16);
                    // The third level must end in data: a further directory here counts as damage.
                    if ((language.second & kSubdirectory) != 0 || !data) {
                        fault = "is damaged (its icon resources are cut short)";
                        return {};
                    }
                    // The data entry holds the image's address, then its size. Unlike the offsets
                    // in the tree, this address counts from the image base and not from the
                    // resource root, so it goes to offset_of as it is.
                    const std::uint32_t size = get_u32(file_, *data + 4);
                    const auto image = offset_of(get_u32(file_, *data), size);
                    if (!image) {
                        fault = "is damaged (an icon image lies outside the file)";
                        return {};
                    }
                    images.push_back({*image, size});
                }
            }
        }
        // Finding none is a fault too, so read_viewer refuses a Windows viewer whose icon could
        // not be replaced.
        if (images.empty()) fault = "has no icon to make again";
        return images;
    }

    // Means something only after parse() has returned an empty string; until then it is 0.
    std::size_t checksum_at() const { return checksum_at_; }

private:
    struct Section {
        std::uint32_t rva, virtual_bytes, raw_offset, raw_bytes;
    };
    // A view, not a copy: the bytes must outlive this object and their vector must not be resized.
    // Writing over them in place, as fill_program does, is fine.
    std::span<const unsigned char> file_;
    std::vector<Section> sections_;
    std::uint32_t resources_rva_ = 0;
    std::size_t checksum_at_ = 0;
};

// Every picture in the block is a whole JPEG (a start-of-image marker first, an end-of-image
// marker last): a cut-off picture says the file is damaged.
std::string pictures_fault(std::span<const unsigned char> block) {
    // Nothing here checks the index against the block, so frame_block_fault must have passed it
    // first, as program_fault sees to.
    const FrameBlockHeader header = read_frame_block_header(block);
    for (std::size_t i = 0; i < kFrameBlockPictures; ++i) {
        const FrameBlockEntry entry = header.index[i];
        // An empty slot is no fault, which lets a viewer without pictures pass.
        if (entry.length == 0) continue;
        const auto jpeg = block.subspan(kFrameBlockHeaderBytes + entry.offset, entry.length);
        if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 ||
            jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) {
            return "is damaged (picture " + std::to_string(i + 1) +
                   " in its picture block is not a whole JPEG picture)";
        }
    }
    return {};
}

// The block of a program whose program_fault() is empty.
std::span<const unsigned char> block_of(std::span<const unsigned char> program) {
    // The span runs on to the end of the file, past the block itself; the header's capacity says
    // where the room for pictures ends.
    return program.subspan(*find_block(program));
}

// Whether `path` names a program (folder, for the web) this command made.
bool made_by_this_command(ProgramKind kind, const fs::path& path) {
    if (kind == ProgramKind::kWeb) {
        std::ifstream mark(path / kWebMarkName, std::ios::binary);
        if (!mark) return false;
        const std::string text{std::istreambuf_iterator<char>(mark), {}};
        // The whole text must match, so a folder with a changed or cut-off mark counts as foreign
        // and is not replaced.
        return text == kWebMark;
    }
    std::vector<unsigned char> bytes;
    try {
        bytes = read_bytes(path);
    } catch (const InputError&) {
        // A file that cannot be read is treated as someone else's, so check_program_output refuses
        // it.
        return false;
    }
    if (!program_fault(bytes).empty()) return false;
    // Having a block is not enough, since the viewers have one too; the flag set by fill_program
    // tells a made program apart.
    return (read_frame_block_header(block_of(bytes)).flags & kFrameBlockFilled) != 0;
}

}  // namespace

std::string kind_name(ProgramKind kind) {
    switch (kind) {
        case ProgramKind::kLinux:
            return "Linux";
        case ProgramKind::kWindows:
            return "Windows";
        case ProgramKind::kWeb:
            return "web";
    }
    return {};
}

fs::path viewer_path(ProgramKind kind, const fs::path& viewers_dir) {
    fs::path lib;
    fs::path bin;
    // With no folder given, the viewers are looked for around the running program: from /usr/bin
    // that is /usr/bin for Linux and /usr/bin/../lib/carousel for the others. Whether they exist
    // is left to read_viewer.
    if (viewers_dir.empty()) {
        std::error_code error;
        bin = fs::read_symlink("/proc/self/exe", error).parent_path();
        lib = bin / ".." / "lib" / "carousel";
    } else {
        bin = lib = viewers_dir;
    }
    switch (kind) {
        case ProgramKind::kLinux:
            return bin / "carousel";
        case ProgramKind::kWindows:
            return lib / "carousel.exe";
        case ProgramKind::kWeb:
            return lib / "web";
    }
    return {};
}

std::string program_fault(std::span<const unsigned char> program) {
    // The checks build on each other: the marker gives the block, the block's header must hold
    // before its index is used, and only then are the pictures looked at. An empty string means no
    // fault.
    const auto at = find_block(program);
    if (!at) return "is not a carousel program (it holds no picture block)";
    const auto block = program.subspan(*at);
    if (std::string fault = frame_block_fault(block); !fault.empty()) return fault;
    return pictures_fault(block);
}

// Makes the checks that fill_program relies on, so that a bad viewer is reported here and
// fill_program can take the block and the PE headers for granted.
Viewer read_viewer(ProgramKind kind, const fs::path& viewer) {
    std::error_code error;
    const fs::file_status status = fs::status(viewer, error);
    const std::string missing =
        "the " + kind_name(kind) +
        " viewer is missing (install it, or name its folder with --viewers=DIR)";
    if (kind == ProgramKind::kWeb) {
        if (!fs::is_directory(status) || !fs::is_regular_file(viewer / "index.html", error)) {
            throw InputError(viewer, missing);
        }
        // A web viewer carries no bytes: write_web_folder copies it from its path.
        return {kind, viewer, {}};
    }
    if (!fs::exists(status)) throw InputError(viewer, missing);
    if (!fs::is_regular_file(status)) throw InputError(viewer, "is not a file");
    Viewer read{kind, viewer, read_bytes(viewer)};
    if (std::string fault = program_fault(read.bytes); !fault.empty())
        throw InputError(viewer, fault);
    if (kind == ProgramKind::kLinux) {
        // The literal is split because "\x7fE" would be read as one escape, E being a hex digit.
        if (read.bytes.size() < 4 || std::memcmp(read.bytes.data(),
                                                 "\x7f"
                                                 "ELF",
                                                 4) != 0) {
            throw InputError(viewer, "is not a Linux program");
        }
    } else {
        PeImage image(read.bytes);
        if (std::string fault = image.parse(); !fault.empty()) throw InputError(viewer, fault);
        std::string fault;
        // Called for its fault alone. The images' sizes are compared later, in fill_program.
        image.icon_images(fault);
        if (!fault.empty()) throw InputError(viewer, fault);
    }
    return read;
}

// Writes nothing. Returning means that the output's name is free, or holds something this command
// made and may replace.
void check_program_output(const Viewer& viewer, const fs::path& output) {
    std::error_code error;
    const fs::file_status status = fs::status(output, error);
    if (!fs::exists(status)) {
        // Taken from the absolute path, because a bare name such as "turntable" has an empty
        // parent.
        const fs::path parent = absolute_target(output).parent_path();
        if (!fs::is_directory(parent, error)) throw InputError(parent, "is not a folder");
        return;
    }
    // Compares the files themselves, not the spelling of the paths, so a link to the viewer is
    // caught as well.
    if (fs::equivalent(output, viewer.path, error)) {
        throw InputError(output, "is the " + kind_name(viewer.kind) +
                                     " viewer itself; give another name for the new program");
    }
    const bool right_type =
        viewer.kind == ProgramKind::kWeb ? fs::is_directory(status) : fs::is_regular_file(status);
    if (!right_type || !made_by_this_command(viewer.kind, output)) {
        throw InputError(output, viewer.kind == ProgramKind::kWeb
                                     ? "exists and is not a folder carousel-frames made; give a "
                                       "new name"
                                     : "exists and is not a program carousel-frames made; give a "
                                       "new name");
    }
}

// Works on a copy of the viewer's bytes, so a throw half-way leaves the viewer usable. The viewer
// must come from read_viewer and must not be the web one, which has no bytes to search for a
// block.
std::vector<unsigned char> fill_program(const Viewer& viewer, const PictureFiles& pictures) {
    std::vector<unsigned char> program = viewer.bytes;
    const std::size_t at = *find_block(program);
    const std::span<unsigned char> block = std::span<unsigned char>(program).subspan(at);
    FrameBlockHeader header = read_frame_block_header(block);
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < kFrameBlockPictures; ++i) {
        const auto& jpeg = pictures.bytes[i];
        // Tested before the copy, so no picture runs past the room; filling it to the last byte is
        // allowed. The figure in the message needs a capacity of at least 24 x 41444 = 994656
        // bytes, so the two must change together.
        if (used + jpeg.size() > header.capacity) {
            throw InputError(pictures.names[i],
                             "does not fit into the program: its 24 pictures may take " +
                                 std::to_string(header.capacity) +
                                 " bytes in all (pictures of at most 41444 bytes each always fit)");
        }
        // Offsets count from the end of the block's header, and the pictures lie back to back.
        // Sizes of 30000 and 35000 give {0, 30000} and {30000, 35000}, and the third picture
        // starts at 65000.
        header.index[i] = {static_cast<std::uint32_t>(used),
                           static_cast<std::uint32_t>(jpeg.size())};
        std::copy(jpeg.begin(), jpeg.end(),
                  block.begin() + static_cast<std::ptrdiff_t>(kFrameBlockHeaderBytes + used));
        used += jpeg.size();
    }
    // The rest of the room, zero: the same pictures give the same bytes, whatever was there.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(kFrameBlockHeaderBytes + used),
              block.begin() + static_cast<std::ptrdiff_t>(kFrameBlockHeaderBytes + header.capacity),
              0);
    // Added to the flags already there. The header goes back once the index is complete, since
    // `header` is a separate copy until it is written.
    header.flags |= kFrameBlockFilled;
    write_frame_block_header(block, header);

    if (viewer.kind == ProgramKind::kWindows) {
        PeImage image(program);
        // Still needed, as this new object has no sections or checksum position until it has
        // parsed.
        image.parse();  // read_viewer parsed it already
        std::string fault;
        const auto images = image.icon_images(fault);
        // Made once from the first picture and drawn at each side below. The lambda turns a
        // failure into an InputError that names that picture.
        const std::vector<unsigned char> icon = [&] {
            try {
                return icon::icon_from_picture(pictures.bytes[0]);
            } catch (const std::runtime_error& error) {
                throw InputError(pictures.names[0], error.what());
            }
        }();
        for (const auto& place : images) {
            // The image's side is in its bitmap header; the new image of that side has the
            // same size as the old one.
            const auto side = static_cast<int>(get_u32(program, place.offset + 4));
            // Stays empty for a side this command does not make, and the size test below then
            // refuses the image. An icon stored as PNG ends there too: its bytes 4 to 7 read as a
            // side of 169478669.
            std::vector<unsigned char> bitmap;
            if (std::find(icon::kIconSides.begin(), icon::kIconSides.end(), side) !=
                icon::kIconSides.end()) {
                bitmap = icon::encode_icon_bitmap(icon, side);
            }
            // The resource entries are not rewritten, so an image of another size would no longer
            // match its recorded size, or would run over what follows it.
            if (bitmap.size() != place.bytes) {
                throw InputError(viewer.path,
                                 "has an icon image of another form than this command makes (" +
                                     std::to_string(side) + " pixels, " +
                                     std::to_string(place.bytes) + " bytes)");
            }
            std::copy(bitmap.begin(), bitmap.end(),
                      program.begin() + static_cast<std::ptrdiff_t>(place.offset));
        }
        // Must come last, since the sum covers the pictures and icons just written. The old value
        // in the field does not matter, as pe_checksum leaves it out.
        put_u32(program, image.checksum_at(), pe_checksum(program));
    }
    return program;
}

std::uint32_t pe_checksum(std::span<const unsigned char> program) {
    PeImage image(program);
    // Bytes that do not parse as a PE image give 0, not an exception.
    if (!image.parse().empty()) return 0;
    const std::size_t skip = image.checksum_at();
    // The 16-bit one's-complement-style sum of the file, the checksum field taken as zero, plus
    // the file's length.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < program.size(); i += 2) {
        if (i >= skip && i < skip + 4) continue;
        std::uint32_t word = program[i];
        // In a file of odd length the last byte counts as a word with a zero high byte.
        if (i + 1 < program.size()) word |= std::uint32_t{program[i + 1]} << 8;
        sum += word;
        // The carry is added back in at each step: 0xFFFF + 0x0002 = 0x10001 becomes 0x0001 + 1 =
        // 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added after folding, so the result may exceed 16 bits: a sum of 0x1234 for
    // 0x10000 bytes gives 0x11234.
    return static_cast<std::uint32_t>(sum + program.size());
}

// Writes the program under a fresh name and renames it over the target at the end, so a failed
// write leaves an earlier program as it was.
void write_program(const Viewer& viewer, const std::vector<unsigned char>& program,
                   const fs::path& output) {
    const fs::path target = absolute_target(output);
    // Executable for Linux, as the user's umask allows; a plain file for Windows.
    const mode_t mode = viewer.kind == ProgramKind::kLinux ? 0777 : 0666;
    fs::path fresh;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        fresh = beside(target, attempt);
        // O_EXCL makes the call fail when the name is taken, so a file left by another run is not
        // overwritten.
        fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // A taken name leads to the next one, up to 102 names (attempts 0 to 101); any other error
        // ends the search at once.
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            throw InputError(target.parent_path(), std::string("cannot make a file in it (") +
                                                       std::strerror(errno) + ")");
        }
    }
    std::size_t written = 0;
    while (written < program.size()) {
        // One call may take fewer bytes than asked for, so the loop goes on from where it stopped.
        const ssize_t n = write(fd, program.data() + written, program.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Leaves the loop with `written` short, which the test after close() turns into the error.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Closed before the result is judged, so the descriptor is released on failure too. close()
    // itself is checked because some file systems report a failed write only then.
    const bool closed = close(fd) == 0;
    std::error_code error;
    if (written != program.size() || !closed) {
        fs::remove(fresh, error);
        throw InputError(target, "cannot be written (" + std::string(std::strerror(errno)) + ")");
    }
    fs::rename(fresh, target, error);
    if (error) {
        // A second error code, so that the clean-up does not replace the rename's error before it
        // is reported.
        std::error_code ignored;
        fs::remove(fresh, ignored);
        throw InputError(target, "cannot be made (" + error.message() + ")");
    }
}

void write_web_folder(const Viewer& viewer, const PictureFiles& pictures, const fs::path& output) {
    const fs::path target = absolute_target(output);
    // The folder is built in full beside the target and moved at the end, so a failure on the way
    // does not leave a half-made folder under the target's name.
    const fs::path fresh = make_folder_beside(target);
    try {
        // The viewer's files as they are, but its pictures and an earlier mark.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(viewer.path, error)) {
            const std::string name = entry.path().filename().string();
            // Names written further down are skipped here, so a viewer folder that holds pictures
            // or a mark does not pass them on.
            bool replaced = name == kWebMarkName;
            for (std::size_t i = 0; i < kFrameBlockPictures; ++i)
                replaced = replaced || name == picture_file_name(static_cast<int>(i) + 1);
            if (replaced) continue;
            fs::copy(entry.path(), fresh / name, fs::copy_options::recursive, error);
            if (error) throw InputError(entry.path(), "cannot be copied (" + error.message() + ")");
        }
        // A folder that cannot be opened gives a loop without turns and leaves `error` set, so it
        // is noticed only here.
        if (error) throw InputError(viewer.path, "cannot be listed (" + error.message() + ")");
        for (std::size_t i = 0; i < kFrameBlockPictures; ++i)
            write_bytes(fresh / picture_file_name(static_cast<int>(i) + 1), pictures.bytes[i]);
        // This mark is what lets a later run recognise the folder and replace it. It is in place
        // before the move, so the finished folder does not appear without it.
        write_bytes(
            fresh / kWebMarkName,
            std::span(reinterpret_cast<const unsigned char*>(kWebMark.data()), kWebMark.size()));
        move_folder_into_place(fresh, target);
    } catch (...) {
        // Whatever was thrown, the unfinished folder is removed and the same exception goes on to
        // the caller.
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        throw;
    }
}

}  // namespace carousel::frames
