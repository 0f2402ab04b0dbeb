// carousel-frames [OPTIONS] [--program=linux|windows|web [--viewers=DIR]] SOURCE OUTPUT
// Makes the 24 pictures the program carries (Image1.jpg ... Image24.jpg: 1024 x 768, baseline
// JFIF, 96 dpi) from a 3-D model, a video, a folder of photos, or a folder of 24 ready pictures
// (copied as they are), and writes them into the folder OUTPUT, or with --program puts them into
// a ready program (program.h): a copy of the shipped viewer of that kind. What is written goes
// beside OUTPUT first, which it then replaces: on any error OUTPUT is left as it was, and one line
// says what is wrong: "carousel-frames: <file>: <what>".
#include <turbojpeg.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_frames.h"
#include "frames.h"
#include "jpeg_writer.h"
#include "models/model_frames.h"
#include "output_files.h"
#include "parallel_for.h"
#include "photos/photo_frames.h"
#include "picture_check.h"
#include "program.h"
#include "video/video_frames.h"
#include "video/video_reader.h"

namespace fs = std::filesystem;
using namespace carousel::frames;

namespace {

constexpr const char* kUsage =
    "usage: carousel-frames [OPTIONS] --program=linux|windows|web SOURCE OUTPUT\n"
    "       carousel-frames [OPTIONS] SOURCE OUTPUT_FOLDER\n"
    "  SOURCE: a 3-D model file, a video of the object turning (MP4, MOV, WebM, MKV), a folder\n"
    "          of photos (24 or more, in the order of their names),\n"
    "          or a folder of the 24 ready pictures Image1.jpg ... Image24.jpg\n"
    "  Without --program, writes the 24 pictures into OUTPUT_FOLDER.\n"
    "ready programs (no compiler needed):\n"
    "  --program=linux              OUTPUT: a Linux program, the viewer with these pictures\n"
    "  --program=windows            OUTPUT: a Windows program (.exe), its icon made from the\n"
    "                               first picture\n"
    "  --program=web                OUTPUT: a folder to put on a web server as it is: the page,\n"
    "                               its files and the 24 pictures\n"
    "  --viewers=DIR                the viewers to fill: DIR/carousel, DIR/carousel.exe and\n"
    "                               DIR/web/ (default: the installed ones, beside this command)\n"
    "options for models:\n"
    "  --up=auto|y|z                the model's up axis (auto: +z for STL, +y for the rest)\n"
    "  --samples=N                  samples per pixel, a square: 1, 4, 9 (default), 16, ...\n"
    "options for photos:\n"
    "  --stereo-photos=auto|yes|no  the photos are side-by-side stereo pairs (auto: those at\n"
    "                               least twice as wide as tall)\n"
    "  --turn=auto|ccw|cw           the object turns counter-clockwise or clockwise seen from\n"
    "                               above (auto: told from the photos or the video)\n"
    "  --dense-from=N               a series of N or more photos makes stereo pairs from\n"
    "                               neighbouring photos (default 72); fewer make flat pairs\n"
    "options for videos:\n"
    "  --eye-angle=DEGREES          the turn between the two eyes' views of a pair, from 1 to\n"
    "                               10 (default 4)\n";

// The command's cap on a picture's size: the shipped viewers' picture block holds 24 pictures
// of this size (app/embedded_frames.h), so the command's own pictures always fit. (The largest
// built-in picture is 41,375 bytes.)
constexpr std::size_t kMaxPictureBytes = carousel::kFramePictureCapBytes;

struct Arguments {
    ModelOptions model;
    PhotoOptions photos;
    VideoOptions video;
    std::optional<ProgramKind> program;  // a ready program of this kind, not a picture folder
    fs::path viewers;                    // --viewers=DIR; empty: the installed viewers
    fs::path source;
    fs::path output;
};

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "carousel-frames: %s (carousel-frames --help lists the options)\n",
                 what.c_str());
    std::exit(2);
}

// The value among `choices` that `value` names; a usage error, naming option and the
// choices, for any other.
template <typename Value>
Value one_of(const char* option, std::string_view value,
             std::initializer_list<std::pair<const char*, Value>> choices) {
    std::string names;
    std::size_t i = 0;
    for (const auto& [name, choice] : choices) {
        if (value == name) return choice;
        names += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        names += name;
        ++i;
    }
    usage_error(std::string(option) + " takes " + names + ", not '" + std::string(value) + "'");
}

// --samples=N: a square from 1 to 256.
int samples_per_pixel(std::string_view value) {
    const std::string text(value);
    char* end = nullptr;
    const long count = std::strtol(text.c_str(), &end, 10);
    long side = 1;
    while (side * side < count) ++side;
    if (text.empty() || *end != '\0' || count < 1 || count > 256 || side * side != count) {
        usage_error("--samples takes a square from 1 to 256, not '" + text + "'");
    }
    return static_cast<int>(count);
}

// --dense-from=N: a number of photos from 24 up.
int dense_from_photos(std::string_view value) {
    const std::string text(value);
    char* end = nullptr;
    const long count = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || count < 24 || count > 100000) {
        usage_error("--dense-from takes a number of photos from 24 up, not '" + text + "'");
    }
    return static_cast<int>(count);
}

// --eye-angle=DEGREES: from 1 to 10.
double eye_angle_deg(std::string_view value) {
    const std::string text(value);
    char* end = nullptr;
    const double degrees = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(degrees >= 1 && degrees <= 10)) {
        usage_error("--eye-angle takes degrees from 1 to 10, not '" + text + "'");
    }
    return degrees;
}

// Takes one option (NAME=VALUE); false if arg is none of the options.
bool take_option(std::string_view arg, Arguments& arguments) {
    auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            return arg.substr(name.size() + 1);
        }
        return std::nullopt;
    };
    if (auto program = value_of("--program")) {
        arguments.program = one_of<ProgramKind>("--program", *program,
                                                {{"linux", ProgramKind::kLinux},
                                                 {"windows", ProgramKind::kWindows},
                                                 {"web", ProgramKind::kWeb}});
    } else if (auto viewers = value_of("--viewers")) {
        arguments.viewers = std::string(*viewers);
    } else if (auto stereo = value_of("--stereo-photos")) {
        arguments.photos.stereo = one_of<StereoPhotos>("--stereo-photos", *stereo,
                                                       {{"auto", StereoPhotos::kAuto},
                                                        {"yes", StereoPhotos::kYes},
                                                        {"no", StereoPhotos::kNo}});
    } else if (auto turn = value_of("--turn")) {
        arguments.photos.turn = one_of<Turn>(
            "--turn", *turn,
            {{"auto", Turn::kAuto}, {"ccw", Turn::kCounterClockwise}, {"cw", Turn::kClockwise}});
    } else if (auto up = value_of("--up")) {
        arguments.model.up = one_of<UpAxis>(
            "--up", *up, {{"auto", UpAxis::kAuto}, {"y", UpAxis::kY}, {"z", UpAxis::kZ}});
    } else if (auto samples = value_of("--samples")) {
        arguments.model.samples_per_pixel = samples_per_pixel(*samples);
    } else if (auto dense = value_of("--dense-from")) {
        arguments.photos.dense_from_photos = dense_from_photos(*dense);
    } else if (auto eye = value_of("--eye-angle")) {
        arguments.video.eye_angle_deg = eye_angle_deg(*eye);
    } else {
        return false;
    }
    return true;
}

Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (take_option(arg, arguments)) {
            continue;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            usage_error("unknown option " + std::string(arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) {
        usage_error(arguments.program ? "needs a SOURCE and an OUTPUT"
                                      : "needs a SOURCE and an OUTPUT_FOLDER");
    }
    if (!arguments.viewers.empty() && !arguments.program) usage_error("--viewers needs --program");
    arguments.video.turn = arguments.photos.turn;
    arguments.source = positional[0];
    arguments.output = positional[1];
    return arguments;
}

// The progress line on the terminal: only when stderr is one.
class TerminalProgress : public Progress {
public:
    TerminalProgress() : on_terminal_(isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress() override { clear(); }

    void picture_done(int done, int total) override {
        if (!on_terminal_ || done <= 0 || total <= 0) return;
        const double elapsed_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double left_s = elapsed_s / done * (total - done);
        std::fprintf(stderr, "\rcarousel-frames: picture %d of %d, about %.0f s left\033[K", done,
                     total, left_s);
        line_shown_ = true;
    }
    void note(const std::string& line) override {
        clear();
        std::fprintf(stderr, "carousel-frames: %s\n", line.c_str());
    }
    void clear() {
        if (!line_shown_) return;
        std::fputs("\r\033[K", stderr);
        line_shown_ = false;
    }

private:
    bool on_terminal_;
    bool line_shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::vector<unsigned char> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file, "cannot be read");
    return {std::istreambuf_iterator<char>(in), {}};
}

// A folder whose files are exactly Image1.jpg ... Image24.jpg, each passing the build's
// picture check (picture_check.h: a JPEG of 1024 x 768 that decodes without a warning).
bool holds_ready_pictures(const fs::path& folder) {
    std::set<std::string> expected;
    for (int i = 1; i <= kPictureCount; ++i) expected.insert(picture_file_name(i));
    std::set<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) continue;
        found.insert(name);
    }
    if (error || found != expected) return false;
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    if (!decoder) return false;
    for (const std::string& name : expected) {
        if (!carousel::render::picture_fault(decoder.get(), read_bytes(folder / name)).empty())
            return false;
    }
    return true;
}

// Whether the file's name is a video's (.mp4 .mov .webm .mkv .m4v, any case).
bool looks_named_as_video(const fs::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : {".mp4", ".mov", ".webm", ".mkv", ".m4v"}) {
        if (extension == e) return true;
    }
    return false;
}

// The 24 files to write, in order.
using Files = std::vector<std::vector<unsigned char>>;

Files encode(const std::vector<Picture>& pictures, const fs::path& source) {
    if (pictures.size() != static_cast<std::size_t>(kPictureCount)) {
        throw InputError(source, "made " + std::to_string(pictures.size()) + " pictures, not 24");
    }
    Files files(pictures.size());
    carousel::render::parallel_for(kPictureCount, 2, [&](int i) {
        auto sized = carousel::render::encode_jpeg_within(pictures[i].rgb, kPictureWidthPx,
                                                          kPictureHeightPx, 0, kMaxPictureBytes);
        files[i] = sized ? std::move(sized->bytes)
                         : carousel::render::encode_jpeg(pictures[i].rgb, kPictureWidthPx,
                                                         kPictureHeightPx, 1);
    });
    return files;
}

// The 24 pictures made from the source; `names` gets the file each is named by in a message:
// the ready picture it is a copy of, or the source it was made from.
Files make_files(const Arguments& arguments, Progress& progress,
                 std::vector<fs::path>* names = nullptr) {
    const fs::path& source = arguments.source;
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (!fs::exists(status)) throw InputError(source, "does not exist");
    if (names != nullptr) names->assign(kPictureCount, source);
    if (fs::is_directory(status)) {
        if (holds_ready_pictures(source)) {
            Files files;
            for (int i = 1; i <= kPictureCount; ++i) {
                files.push_back(read_bytes(source / picture_file_name(i)));
                if (names != nullptr)
                    (*names)[static_cast<std::size_t>(i - 1)] = source / picture_file_name(i);
            }
            return files;
        }
        return encode(pictures_from_photos(source, arguments.photos, progress), source);
    }
    if (!fs::is_regular_file(status)) throw InputError(source, "is neither a file nor a folder");
    // A video by its content; a file named as one that is not gets the reader's own line. The
    // reader is a forked child: this runs while the process has one thread.
    if (looks_like_video(source) || looks_named_as_video(source)) {
        return encode(pictures_from_video(source, arguments.video, progress), source);
    }
    if (!looks_like_model(source)) {
        throw InputError(source,
                         "is not a 3-D model this tool reads (.gltf, .glb, .obj, .stl, .ply), "
                         "nor a video (.mp4, .mov, .webm, .mkv), nor a folder of photos");
    }
    // The model's reader is a forked child: this runs while the process has one thread.
    return encode(pictures_from_model(source, arguments.model, progress), source);
}

// OUTPUT_FOLDER may be new, empty, or hold pictures written before; anything else in it would
// be lost when it is replaced.
void check_output(const fs::path& output) {
    std::error_code error;
    const fs::file_status status = fs::status(output, error);
    if (!fs::exists(status)) {
        const fs::path parent = fs::absolute(output).parent_path();
        if (!fs::is_directory(parent, error)) throw InputError(parent, "is not a folder");
        return;
    }
    if (!fs::is_directory(status)) throw InputError(output, "is not a folder");
    for (const auto& entry : fs::directory_iterator(output, error)) {
        const std::string name = entry.path().filename().string();
        bool is_picture = false;
        for (int i = 1; i <= kPictureCount; ++i)
            is_picture = is_picture || name == picture_file_name(i);
        if (!is_picture) {
            throw InputError(output, "holds other files than Image1.jpg ... Image24.jpg (" + name +
                                         "); give a new or empty folder");
        }
    }
    if (error) throw InputError(output, "cannot be listed (" + error.message() + ")");
}

// Writes the files into a new folder beside `output`, then puts it in the place of `output`.
void write_files(const Files& files, const fs::path& output) {
    const fs::path target = absolute_target(output);
    const fs::path fresh = make_folder_beside(target);
    try {
        for (std::size_t i = 0; i < files.size(); ++i)
            write_bytes(fresh / picture_file_name(static_cast<int>(i) + 1), files[i]);
        move_folder_into_place(fresh, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse_arguments(argc, argv);
    TerminalProgress progress;
    try {
        if (arguments.program) {
            // The viewer and OUTPUT are checked before the pictures are made, which may take
            // minutes.
            const Viewer viewer =
                read_viewer(*arguments.program, viewer_path(*arguments.program, arguments.viewers));
            check_program_output(viewer, arguments.output);
            PictureFiles pictures;
            pictures.bytes = make_files(arguments, progress, &pictures.names);
            if (viewer.kind == ProgramKind::kWeb) {
                write_web_folder(viewer, pictures, arguments.output);
            } else {
                write_program(viewer, fill_program(viewer, pictures), arguments.output);
            }
        } else {
            check_output(arguments.output);
            const Files files = make_files(arguments, progress);
            write_files(files, arguments.output);
        }
    } catch (const InputError& error) {
        progress.clear();
        std::fprintf(stderr, "carousel-frames: %s: %s\n", error.file().string().c_str(),
                     error.what());
        return 1;
    } catch (const std::exception& error) {
        progress.clear();
        std::fprintf(stderr, "carousel-frames: %s: %s\n", arguments.source.string().c_str(),
                     error.what());
        return 1;
    }
    return 0;
}
