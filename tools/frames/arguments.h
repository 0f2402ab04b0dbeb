// carousel-frames' command line: the options that say how pictures are made (also what a
// catalogue list's row may give in its `options` column), and the batch's own options.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/model_frames.h"
#include "photos/photo_frames.h"
#include "program.h"
#include "video/video_frames.h"

namespace carousel::frames {

// Which rows of a catalogue list this run makes: rows index, index + count, index + 2 count, ...
struct TaskSlice {
    int index = 0;  // 0 ... count - 1
    int count = 1;
};

// --batch=LIST.csv and the options that go with it.
struct BatchArguments {
    std::filesystem::path list;     // the catalogue list; empty: no batch
    std::filesystem::path report;   // --report=FILE.csv; empty: none
    int jobs = 0;                   // --jobs=N; 0: from the machine's cores and memory
    bool task_auto = false;         // --task=auto: the slice from the batch engine's environment
    std::optional<TaskSlice> task;  // --task=I/N
    int tasks = 0;                  // --tasks=N: the count for --task=auto under Kubernetes
    bool collect = false;           // --collect: join the tasks' report parts, make nothing
    bool verbose = false;           // --verbose: one line per row
};

struct Arguments {
    ModelOptions model;
    PhotoOptions photos;
    VideoOptions video;
    std::optional<ProgramKind> program;  // a ready program of this kind, not a picture folder
    std::filesystem::path viewers;       // --viewers=DIR; empty: the installed viewers
    std::filesystem::path source;
    std::filesystem::path output;
    // The options of how pictures are made, as given (NAME=VALUE, in order, without --program):
    // what a batch passes on to each row before the row's own.
    std::vector<std::string> making_options;
    BatchArguments batch;
};

// A wrong option or a wrong use of one; what() is the line to print.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes one option of how pictures are made (NAME=VALUE) into `arguments`; false if `arg` is
// none of them. Throws UsageError on a bad value.
bool take_option(std::string_view arg, Arguments& arguments);

// The command line: prints the usage and exits 0 on --help, prints the fault and exits 2 on a
// usage error.
Arguments parse_arguments(int argc, char** argv);

}  // namespace carousel::frames
