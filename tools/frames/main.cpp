// carousel-frames [OPTIONS] [--program=linux|windows|web [--viewers=DIR]] SOURCE OUTPUT
// Makes the 24 pictures the program carries (Image1.jpg ... Image24.jpg: 1024 x 768, baseline
// JFIF, 96 dpi) from a 3-D model, a video, a folder of photos, or a folder of 24 ready pictures
// (copied as they are), and writes them into the folder OUTPUT, or with --program puts them into
// a ready program (program.h): a copy of the shipped viewer of that kind. What is written goes
// beside OUTPUT first, which it then replaces: on any error OUTPUT is left as it was, and one line
// says what is wrong: "carousel-frames: <file>: <what>". With --batch=LIST.csv it makes one
// result per row of a list (batch/batch.h).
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

#include "arguments.h"
#include "batch/batch.h"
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

// The command's cap on a picture's size: the shipped viewers' picture block holds 24 pictures
// of this size (app/embedded_frames.h), so the command's own pictures always fit. (The largest
// built-in picture is 41,375 bytes.)
constexpr std::size_t kMaxPictureBytes = carousel::kFramePictureCapBytes;

// The progress line on the terminal: only when stderr is one.
class TerminalProgress : public Progress {
public:
    TerminalProgress() : on_terminal_(isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress() override { clear(); }

    void picture_done(int done, int total) override { show("picture", done, total, 0); }
    void frame_done(int done, int total) override {
        // A video's frames are followed first, after it is read: their pace is counted from the
        // first told, and the pictures' from the last.
        const auto now = std::chrono::steady_clock::now();
        if (done >= total) {
            start_ = now;
            return;
        }
        if (frames_from_ < 0) {
            start_ = now;
            frames_from_ = done;
            return;
        }
        // Hundreds of frames a second: the line is drawn again ten times a second at most.
        if (now - last_shown_ < std::chrono::milliseconds(100)) return;
        last_shown_ = now;
        show("frame", done, total, frames_from_);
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
    // "<what> n of N, about N s left", at the pace since the start of this stage of the work
    // (when `from` were done).
    void show(const char* what, int done, int total, int from) {
        if (!on_terminal_ || done <= from || total <= 0) return;
        const double elapsed_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double left_s = elapsed_s / (done - from) * (total - done);
        std::fprintf(stderr, "\rcarousel-frames: %s %d of %d, about %.0f s left\033[K", what, done,
                     total, left_s);
        line_shown_ = true;
    }

    bool on_terminal_;
    bool line_shown_ = false;
    int frames_from_ = -1;  // the frames done when their count was first told (-1: not yet)
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_shown_{};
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
    // The first picture's quality is looked for in all of them; the others, alike, start
    // from it.
    int first_quality = 0;
    const auto encode_one = [&](int i) {
        auto sized = carousel::render::encode_jpeg_within(
            pictures[i].rgb, kPictureWidthPx, kPictureHeightPx, 0, kMaxPictureBytes, first_quality);
        if (i == 0) first_quality = sized ? sized->quality : 0;
        files[i] = sized ? std::move(sized->bytes)
                         : carousel::render::encode_jpeg(pictures[i].rgb, kPictureWidthPx,
                                                         kPictureHeightPx, 1);
    };
    encode_one(0);
    carousel::render::parallel_for(kPictureCount - 1, 2, [&](int i) { encode_one(i + 1); });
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
    if (!arguments.batch.list.empty()) return run_batch(arguments);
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
