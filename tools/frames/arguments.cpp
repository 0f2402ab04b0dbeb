/*
 * Turns the command line into one Arguments value, or ends the process with status 0 for help and
 * 2 for a wrong use. parse_arguments wraps parse_or_throw, which offers an argument first to
 * take_option, then to take_batch_option, and keeps what is left as positional paths. The small
 * parsers throw UsageError with the text to print, so a value is stored only after it has passed
 * its check. Checks that involve several options wait until the whole line is read, so the order
 * of the options does not matter to them.
 */
#include "arguments.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace fs = std::filesystem;

namespace carousel::frames {
namespace {

// The limits quoted here are enforced by the parsers further down and repeated in their messages,
// so a changed range has to be changed in each of these places: 1 to 10 degrees, for instance,
// stands here and twice in eye_angle_deg.
constexpr const char* kUsage =
    "usage: carousel-frames [OPTIONS] --program=linux|windows|web SOURCE OUTPUT\n"
    "       carousel-frames [OPTIONS] SOURCE OUTPUT_FOLDER\n"
    "       carousel-frames [OPTIONS] --batch=LIST.csv [--report=FILE.csv] [--jobs=N]\n"
    "                       [--task=I/N|auto [--tasks=N]] [--verbose]\n"
    "       carousel-frames --batch=LIST.csv --report=FILE.csv --collect\n"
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
    "  --threads=N                  threads that render (default: one per core)\n"
    "options for photos:\n"
    "  --stereo-photos=auto|yes|no  the photos are side-by-side stereo pairs (auto: those at\n"
    "                               least twice as wide as tall)\n"
    "  --turn=auto|ccw|cw           the object turns counter-clockwise or clockwise seen from\n"
    "                               above (auto: told from the photos or the video)\n"
    "  --dense-from=N               a series of N or more photos makes stereo pairs from\n"
    "                               neighbouring photos (default 72); fewer make flat pairs\n"
    "options for videos:\n"
    "  --eye-angle=DEGREES          the turn between the two eyes' views of a pair, from 1 to\n"
    "                               10 (default 4)\n"
    "a catalogue (one result per row of LIST.csv; see the manual page):\n"
    "  --batch=LIST.csv             columns source, output, and optionally program (linux,\n"
    "                               windows, web or empty) and options; relative paths are read\n"
    "                               against the list's folder. Rows made before with the same\n"
    "                               source, options and version are skipped\n"
    "  --report=FILE.csv            a line per row: source, output, status (made, skipped,\n"
    "                               failed), seconds, error\n"
    "  --jobs=N                     rows made side by side (default: the cores, fewer when\n"
    "                               memory is short)\n"
    "  --task=I/N                   make only rows I, I+N, I+2N, ... (I from 0); the report\n"
    "                               is then the part FILE.task-I-of-N.csv\n"
    "  --task=auto                  I and N from Slurm's job array (SLURM_ARRAY_TASK_ID,\n"
    "                               _MIN, _COUNT) or Kubernetes' JOB_COMPLETION_INDEX and\n"
    "                               --tasks=N\n"
    "  --collect                    join the tasks' report parts into FILE.csv, make nothing\n"
    "  --verbose                    a line per row\n"
    "exit status: 0 done (every row made or skipped), 1 an input or a row failed, 2 a wrong\n"
    "option or a bad list\n";

// The value among `choices` that `value` names; a usage error, naming option and the
// choices, for any other.
template <typename Value>
Value one_of(const char* option, std::string_view value,
             std::initializer_list<std::pair<const char*, Value>> choices) {
    // The list of names grows during the search, so it is complete only when no choice has
    // matched. For auto, ccw and cw it becomes "auto, ccw or cw": nothing before the first, " or "
    // before the last, a comma before those between.
    std::string names;
    std::size_t i = 0;
    for (const auto& [name, choice] : choices) {
        if (value == name) return choice;
        names += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        names += name;
        ++i;
    }
    throw UsageError(std::string(option) + " takes " + names + ", not '" + std::string(value) +
                     "'");
}

// A whole number from `low` to `high`, or nothing.
std::optional<long> number_within(std::string_view value, long low, long high) {
    // strtol needs a terminated string, which a string_view does not promise, so the value is
    // copied first.
    const std::string text(value);
    char* end = nullptr;
    // Base 10 is fixed, so "010" is 10, and "0x10" stops at the x and is refused. A number too big
    // for long comes back as the largest or smallest long, which lies outside the ranges the
    // callers ask for.
    const long number = std::strtol(text.c_str(), &end, 10);
    // An empty text has to be tested on its own: strtol consumes nothing there, and `end` already
    // points at the terminator as if all had been read.
    if (text.empty() || *end != '\0' || number < low || number > high) return std::nullopt;
    return number;
}

// --samples=N: a square from 1 to 256.
int samples_per_pixel(std::string_view value) {
    const std::optional<long> count = number_within(value, 1, 256);
    // `side` climbs until its square reaches the count: 9 stops at side 3 and passes, while 10
    // stops at side 4, whose square 16 is not 10, and is refused. Without a valid count the loop
    // does not run and the error below is thrown.
    long side = 1;
    while (count && side * side < *count) ++side;
    if (!count || side * side != *count) {
        throw UsageError("--samples takes a square from 1 to 256, not '" + std::string(value) +
                         "'");
    }
    return static_cast<int>(*count);
}

// --dense-from=N: a number of photos from 24 up.
int dense_from_photos(std::string_view value) {
    const std::optional<long> count = number_within(value, 24, 100000);
    if (!count) {
        throw UsageError("--dense-from takes a number of photos from 24 up, not '" +
                         std::string(value) + "'");
    }
    return static_cast<int>(*count);
}

// --eye-angle=DEGREES: from 1 to 10.
double eye_angle_deg(std::string_view value) {
    const std::string text(value);
    char* end = nullptr;
    const double degrees = std::strtod(text.c_str(), &end);
    // The range test is negated so that "nan", which strtod accepts, is refused: it compares false
    // with both limits, whereas degrees < 1 || degrees > 10 would let it pass.
    if (text.empty() || *end != '\0' || !(degrees >= 1 && degrees <= 10)) {
        throw UsageError("--eye-angle takes degrees from 1 to 10, not '" + text + "'");
    }
    return degrees;
}

// A count from 1 to `high` for `option`.
int count_of(const char* option, std::string_view value, long high) {
    const std::optional<long> count = number_within(value, 1, high);
    if (!count) {
        throw UsageError(std::string(option) + " takes a number from 1 to " + std::to_string(high) +
                         ", not '" + std::string(value) + "'");
    }
    return static_cast<int>(*count);
}

// --task=I/N (I from 0 to N - 1) or auto.
void take_task(std::string_view value, BatchArguments& batch) {
    // This only sets a flag; the index and count are read later from the environment, by the
    // batch's task_slice.
    if (value == "auto") {
        batch.task_auto = true;
        return;
    }
    // The count is read first because it bounds the index: in "2/8" the count 8 allows 0 to 7, so
    // 2 passes, and "8/8" does not. A value without a slash leaves `count` empty, which leaves
    // `index` empty too, so the one test below covers both kinds of fault.
    const std::size_t slash = value.find('/');
    const std::optional<long> count = slash == std::string_view::npos
                                          ? std::nullopt
                                          : number_within(value.substr(slash + 1), 1, 1000000);
    const std::optional<long> index =
        count ? number_within(value.substr(0, slash), 0, *count - 1) : std::nullopt;
    if (!index) {
        throw UsageError("--task takes I/N (I from 0 to N - 1) or auto, not '" +
                         std::string(value) + "'");
    }
    batch.task = TaskSlice{static_cast<int>(*index), static_cast<int>(*count)};
}

// Takes one of the batch's own options; false if `arg` is none of them.
bool take_batch_option(std::string_view arg, BatchArguments& batch) {
    // The name must be followed directly by '=', which keeps "--tasks=4" from being taken as
    // "--task". The returned view points into `arg`, so the text is copied before it is kept.
    auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            return arg.substr(name.size() + 1);
        }
        return std::nullopt;
    };
    if (auto list = value_of("--batch")) {
        batch.list = std::string(*list);
    } else if (auto report = value_of("--report")) {
        batch.report = std::string(*report);
    } else if (auto jobs = value_of("--jobs")) {
        batch.jobs = count_of("--jobs", *jobs, 1024);
    } else if (auto task = value_of("--task")) {
        take_task(*task, batch);
    } else if (auto tasks = value_of("--tasks")) {
        batch.tasks = count_of("--tasks", *tasks, 1000000);
    } else if (arg == "--collect") {
        batch.collect = true;
    } else if (arg == "--verbose") {
        batch.verbose = true;
    } else {
        return false;
    }
    return true;
}

// The checks of a whole command line; throws UsageError.
Arguments parse_or_throw(int argc, char** argv) {
    Arguments arguments;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            // Help ends the process as soon as it is reached, so a wrong option standing before it
            // is reported instead.
            std::exit(0);
        } else if (take_option(arg, arguments)) {
            // The text is kept as given because a batch hands it on to the command it starts for a
            // row. --program is left out since a row takes its program from the list's own column.
            if (!arg.starts_with("--program=")) arguments.making_options.emplace_back(arg);
        } else if (take_batch_option(arg, arguments.batch)) {
            continue;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            throw UsageError("unknown option " + std::string(arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    const BatchArguments& batch = arguments.batch;
    // With a batch the line is checked and returned here, without a source, an output or the
    // copied turn: a row's command parses a full line of its own and sets them there.
    if (!batch.list.empty()) {
        if (!positional.empty()) throw UsageError("--batch takes no SOURCE or OUTPUT");
        if (arguments.program) throw UsageError("--batch takes the program from the list's rows");
        if (batch.task && batch.task_auto) throw UsageError("--task is given twice");
        if (batch.tasks > 0 && !batch.task_auto) throw UsageError("--tasks needs --task=auto");
        if (batch.collect && batch.report.empty()) throw UsageError("--collect needs --report");
        return arguments;
    }
    // A zero, false or empty member means that the option was not given. count_of refuses 0, so
    // --jobs=0 cannot pass for an absent option.
    if (!batch.report.empty() || batch.jobs > 0 || batch.task || batch.task_auto ||
        batch.tasks > 0 || batch.collect || batch.verbose) {
        throw UsageError("--report, --jobs, --task, --tasks, --collect and --verbose need --batch");
    }
    if (positional.size() != 2) {
        throw UsageError(arguments.program ? "needs a SOURCE and an OUTPUT"
                                           : "needs a SOURCE and an OUTPUT_FOLDER");
    }
    if (!arguments.viewers.empty() && !arguments.program) {
        throw UsageError("--viewers needs --program");
    }
    // One --turn option serves photos and videos. take_option writes it to the photos' options
    // only, so it is copied here, after the whole line has been read.
    arguments.video.turn = arguments.photos.turn;
    arguments.source = positional[0];
    arguments.output = positional[1];
    return arguments;
}

}  // namespace

// An accepted option overwrites its earlier value, so the last one on a line wins. The batch
// relies on this: it puts the command line's options before the row's, and the row's prevail. A
// bad value throws before its member is assigned.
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
    } else if (auto threads = value_of("--threads")) {
        arguments.model.threads = count_of("--threads", *threads, 1024);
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
    try {
        return parse_or_throw(argc, argv);
    } catch (const UsageError& error) {
        // Only faults of the command line itself arrive here; those of a batch list are caught and
        // printed by run_batch, with the same exit status 2.
        std::fprintf(stderr, "carousel-frames: %s (carousel-frames --help lists the options)\n",
                     error.what());
        std::exit(2);
    }
}

}  // namespace carousel::frames
