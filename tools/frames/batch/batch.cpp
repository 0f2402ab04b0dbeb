/*
 * Makes the rows of a catalogue list side by side, each in a child process that runs this same
 * command on one source and output. run_batch reads and checks the whole list first, so a bad list
 * stops the run before a row is started; then make_rows starts children as slots and memory allow,
 * or collect_reports joins the reports of earlier tasks. A row is skipped when its output exists
 * and the hidden record beside it equals the one it would get now, built from version, source
 * digest, program and options.
 */
#include "batch.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <system_error>

#include "../frames.h"
#include "../output_files.h"
#include "../parallel.h"
#include "csv.h"

#ifndef CAROUSEL_FRAMES_VERSION
#error "CAROUSEL_FRAMES_VERSION must name the command's version"
#endif

namespace fs = std::filesystem;

namespace carousel::frames {
namespace {

// The largest list read, in bytes: some 500,000 rows of ordinary paths.
constexpr std::size_t kMaxListBytes = std::size_t{64} << 20;
// The end of a row's error output kept to find its error line, in bytes.
constexpr std::size_t kErrorTailBytes = 4096;
// A row's peak memory, from what rows were measured to take (docs/catalogue.md): a photo
// folder or ready pictures, and a model before its file's size is counted.
constexpr std::size_t kRowBaseBytes = std::size_t{384} << 20;
// What a model takes per byte of its file beyond that: its mesh, the reader's copy and the
// ray tracer's tree.
constexpr std::size_t kModelBytesPerFileByte = 24;

using Clock = std::chrono::steady_clock;

// `row` counts the data rows from 1, the header not included, and `line` is the line stored with
// the record. Callers that hold an index into the vector of rows pass r + 1.
[[noreturn]] void row_error(const fs::path& list, std::size_t row, int line,
                            const std::string& what) {
    throw UsageError(list.string() + ": row " + std::to_string(row) + " (line " +
                     std::to_string(line) + "): " + what);
}

std::string read_text(const fs::path& file, std::size_t max_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file, "cannot be read");
    std::string text;
    char chunk[65536];
    // A short last read fails but still has characters, which gcount tells, so the tail is not
    // lost; the next read on the failed stream yields 0 and ends the loop. The size is tested
    // after each chunk, so the text passes the limit by one chunk at most.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_bytes) throw InputError(file, "is too large for a list");
    }
    return text;
}

// `text` as a path read against `folder`: absolute, normal, without a trailing separator.
fs::path resolve(const std::string& text, const fs::path& folder) {
    const fs::path path = fs::path(text).is_absolute() ? fs::path(text) : folder / text;
    return absolute_target(path);
}

// The nearest of `path`'s folders (itself first when `self`) that is in `paths`.
const fs::path* found_around(const fs::path& path, const std::map<fs::path, std::size_t>& paths,
                             bool self) {
    // Climbs one folder at a time: from /c/a/b without `self` it looks up /c/a, /c and /. The root
    // is its own parent, so without the test for it the walk would not end. The lookups compare
    // whole paths, which is why the callers pass what resolve has made absolute and normal. The
    // pointer returned is to the map's own key.
    for (fs::path p = self ? path : path.parent_path();; p = p.parent_path()) {
        const auto found = paths.find(p);
        if (found != paths.end()) return &found->first;
        if (p == p.root_path() || p.empty()) return nullptr;
    }
}

// Feeds one SHA-256 digest piece by piece through OpenSSL. hex() finishes the digest, so it is
// called once and last; nothing may be added after it.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(const void* bytes, std::size_t size) { EVP_DigestUpdate(context_.get(), bytes, size); }
    // Adds a string and its end, so that names cannot run into each other.
    void add_name(const std::string& text) { add(text.c_str(), text.size() + 1); }
    // Adds the file's size and content; throws InputError naming it when it cannot be read.
    void add_file(const fs::path& file) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                           std::fclose);
        if (!in) throw InputError(file, "cannot be read");
        std::vector<char> chunk(std::size_t{1} << 20);
        std::uint64_t size = 0;
        for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0;) {
            add(chunk.data(), got);
            size += got;
        }
        // fread returns 0 at the end and on an error alike. Without this test a file whose reading
        // broke off midway would get a digest of its first part.
        if (std::ferror(in.get())) throw InputError(file, "cannot be read");
        add_name(std::to_string(size));
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &size);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += kDigits[digest[i] >> 4];
            out += kDigits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// The record beside a row's result that says what made it (".NAME.carousel-made").
fs::path record_path(const fs::path& output) {
    // The leading dot does more than hide the file: source_digest skips such names, so a record
    // lying in a source folder does not change that folder's digest.
    return output.parent_path() / ("." + output.filename().string() + ".carousel-made");
}

// What a row's record holds when its result is made from `digest` with `options`.
std::string record_text(const BatchRow& row, const std::string& digest,
                        const std::vector<std::string>& options) {
    // The text is compared byte for byte with the stored record, so its layout is part of the
    // rule: another version, digest or program, or an option added, dropped, reworded or moved,
    // makes the row be made again. Changing the layout does the same to rows already made.
    std::string text = "carousel-frames " CAROUSEL_FRAMES_VERSION "\nsource " + digest +
                       "\nprogram " + (row.program ? kind_name(*row.program) : "none") + "\n";
    for (const std::string& option : options) text += "option " + option + "\n";
    return text;
}

// Writes `text` as `file` whole: beside it first, then renamed into its place.
void write_whole(const fs::path& file, const std::string& text) {
    // The process id in the name keeps two runs that write the same file apart. Staying in the
    // same folder lets the rename replace the old file in one step, so a reader sees the old text
    // or the new, not a half.
    const fs::path fresh = file.string() + ".new-" + std::to_string(getpid());
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes what is still buffered, so a full disk shows in the state tested next
        // instead of passing unnoticed in the destructor.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(fresh, ignored);
            throw InputError(file, "cannot be written");
        }
    }
    std::error_code error;
    fs::rename(fresh, file, error);
    if (error) {
        fs::remove(fresh, error);
        throw InputError(file, "cannot be written");
    }
}

// MemAvailable from /proc/meminfo, in bytes (0 where it cannot be read), and no more than a
// cgroup's limit where one is set (a Slurm job, a Kubernetes pod).
std::size_t memory_available_bytes() {
    std::size_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string name; meminfo >> name;) {
        std::size_t kib = 0;
        meminfo >> kib;
        meminfo.ignore(64, '\n');
        if (name == "MemAvailable:") available = kib * 1024;
    }
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    std::size_t limit_bytes = 0;
    // Without a limit the file holds the word "max", which does not read as a number, so the
    // extraction fails and the machine's own figure stands.
    if (limit >> limit_bytes && limit_bytes > 0) available = std::min(available, limit_bytes);
    return available;
}

// The last line of a row's error output that is not empty.
std::string last_line(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    const off_t from = std::max<off_t>(0, size - static_cast<off_t>(kErrorTailBytes));
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    const ssize_t got = pread(fd, tail.data(), tail.size(), from);
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The progress line's carriage returns and control sequences are not the error.
    std::string line;
    std::size_t end = tail.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    // A carriage return counts as a line break too: "row 3\rcannot open\n" gives "cannot open".
    // When no break precedes the text, `start` is npos and start + 1 wraps to 0, so the length is
    // still end + 1.
    const std::size_t start = tail.find_last_of("\r\n", end);
    line = tail.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
    return line;
}

enum class RowStatus { kMade, kSkipped, kFailed };

// These words go into the report, and collect_reports looks for "failed" in a part's status column
// to choose the exit status, so the two places must agree.
const char* status_name(RowStatus status) {
    return status == RowStatus::kMade      ? "made"
           : status == RowStatus::kSkipped ? "skipped"
                                           : "failed";
}

struct RowResult {
    RowStatus status = RowStatus::kFailed;
    double seconds = 0;
    std::string error;  // the row's one error line
};

// A row being made: its child and what its record will hold.
struct Running {
    pid_t pid = -1;
    // An index into `selected` and `results`, not into the list: the list's row is
    // rows[selected[row]].
    std::size_t row = 0;  // in the run's rows
    int error_fd = -1;    // the child's stderr (an anonymous file)
    Clock::time_point started;
    std::size_t memory_bytes = 0;
    // Built before the child starts and written after it succeeds. If the source changes in
    // between, the record holds the old digest and the next run makes the row again.
    std::string record;
};

// The line on the terminal: rows n of N, k failed, about T left.
class BatchProgress {
public:
    explicit BatchProgress(std::size_t total) : total_(total), on_terminal_(isatty(2) == 1) {}
    void show(std::size_t done, std::size_t failed, std::size_t made, double making_s,
              std::size_t jobs) {
        if (!on_terminal_) return;
        // Redrawn at most ten times a second, and at the end: a rerun skips rows in a blink.
        const Clock::time_point now = Clock::now();
        // The first call, and the first after clear(), find shown_ false and draw at once; the
        // wait applies only to a line that is standing.
        if (done < total_ && shown_ && now - last_shown_ < std::chrono::milliseconds(100)) return;
        last_shown_ = now;
        std::string left = done == total_ ? "0 s" : "?";
        if (made > 0 && done < total_) {
            // Rows still to make, at the pace made rows took, side by side.
            const double per_row_s = making_s / static_cast<double>(made);
            // With 4 rows made in 120 s in all, 10 left and 2 jobs, this gives 30 * 10 / 2 = 150
            // s, shown as "2 min". Skipped and failed rows add to neither making_s nor made, so
            // they do not distort the pace.
            const double left_s =
                per_row_s * static_cast<double>(total_ - done) / static_cast<double>(jobs);
            left = left_s < 120 ? std::to_string(static_cast<long>(left_s)) + " s"
                                : std::to_string(static_cast<long>(left_s / 60)) + " min";
        }
        std::fprintf(stderr, "\rcarousel-frames: rows %zu of %zu, %zu failed, about %s left\033[K",
                     done, total_, failed, left.c_str());
        shown_ = true;
    }
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    std::size_t total_;
    bool on_terminal_;
    bool shown_ = false;
    Clock::time_point last_shown_;
};

// The options a row's result depends on: the command line's, then the row's own, without
// --threads (which changes how fast, not what).
std::vector<std::string> making_options(const Arguments& arguments, const BatchRow& row) {
    std::vector<std::string> options;
    for (const auto* list : {&arguments.making_options, &row.options}) {
        for (const std::string& option : *list) {
            if (!option.starts_with("--threads=")) options.push_back(option);
        }
    }
    return options;
}

bool sets_threads(const std::vector<std::string>& options) {
    return std::any_of(options.begin(), options.end(),
                       [](const std::string& o) { return o.starts_with("--threads="); });
}

// Starts the command on one row in a child whose stderr goes to `error_fd`; it is killed when
// this process ends, however it ends.
pid_t start_row(const Arguments& arguments, const BatchRow& row, int threads, int error_fd) {
    // All strings are in place before argv takes pointers into them, since a later push_back could
    // move them. Both are built ahead of the fork, so the child only has to use them.
    std::vector<std::string> args{"carousel-frames"};
    for (const std::string& option : arguments.making_options) args.push_back(option);
    for (const std::string& option : row.options) args.push_back(option);
    if (!sets_threads(arguments.making_options) && !sets_threads(row.options))
        args.push_back("--threads=" + std::to_string(threads));
    if (row.program) {
        // Indexed by the enumerator's value, so the names must stand in the order of ProgramKind's
        // enumerators.
        static constexpr const char* kNames[] = {"linux", "windows", "web"};
        args.push_back(std::string("--program=") + kNames[static_cast<int>(*row.program)]);
    }
    args.push_back(row.source.string());
    args.push_back(row.output.string());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The command's own file by its path, so that a row's process is named after it (ps, top).
    std::error_code error;
    const std::string self = fs::read_symlink("/proc/self/exe", error).string();
    const char* program = error || self.empty() ? "/proc/self/exe" : self.c_str();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: nothing here allocates or takes a lock.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl, and then no signal would come. The child
    // has another parent by that time, so it ends itself instead of making a row that nobody waits
    // for.
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(error_fd, 2) < 0)
        _exit(127);
    execv(program, argv.data());
    // execv returns only when it has failed. The message goes to the row's error file, where
    // last_line finds it as the row's error. write and _exit are used because the buffers and exit
    // handlers copied by fork are the parent's business.
    static constexpr char kNoExec[] = "carousel-frames: the command's own file cannot be run\n";
    [[maybe_unused]] const ssize_t ignored = write(2, kNoExec, sizeof kNoExec - 1);
    _exit(127);
}

// Removes what a row's child left beside its output when it was stopped midway.
void remove_left_beside(const fs::path& output, pid_t pid) {
    const std::string stem = "." + output.filename().string() + ".new-" + std::to_string(pid) + "-";
    std::error_code ignored;
    // For output mug and process 4711 this looks at .mug.new-4711-0, then at -1 and so on, and
    // stops after the first number not found. The removals come before the stop, so an .old entry
    // whose new one is gone is removed as well.
    for (int attempt = 0; attempt <= 101; ++attempt) {
        const fs::path fresh = output.parent_path() / (stem + std::to_string(attempt));
        const bool found = fs::exists(fresh, ignored);
        fs::remove_all(fresh, ignored);
        fs::remove_all(fresh.string() + ".old", ignored);
        if (!found) break;
    }
}

std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// collect_reports checks the records of a part against this number of fields and reads source,
// output and status at 0, 1 and 2, so write_report must keep to this order.
const std::vector<std::string> kReportHeader{"source", "output", "status", "seconds", "error"};

// `results` runs parallel to `selected`, so the lines come in the list's order, whatever order the
// rows finished in. The paths are written as the list gave them, because collect_reports compares
// them with the list's text.
void write_report(const fs::path& report, const std::vector<BatchRow>& rows,
                  const std::vector<std::size_t>& selected, const std::vector<RowResult>& results) {
    std::string text = csv_line(kReportHeader) + "\n";
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const BatchRow& row = rows[selected[k]];
        const RowResult& result = results[k];
        text += csv_line({row.source_text, row.output_text, status_name(result.status),
                          format_seconds(result.seconds), result.error}) +
                "\n";
    }
    write_whole(report, text);
}

// The slice of rows this task makes: from --task, or from the batch engine's environment.
TaskSlice task_slice(const BatchArguments& batch) {
    if (batch.task) return *batch.task;
    if (!batch.task_auto) return {};
    const auto number = [](const char* name) -> std::optional<long> {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') return std::nullopt;
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        if (*end != '\0' || n < 0)
            throw UsageError(std::string(name) + " is not a number: " + value);
        return n;
    };
    if (const auto id = number("SLURM_ARRAY_TASK_ID")) {
        const auto count = number("SLURM_ARRAY_TASK_COUNT");
        // Slurm's ids need not start at 0: in an array 5-8, id 7 with minimum 5 and count 4
        // becomes index 2 of 4. An index at or past the count would belong to no slice, so it is
        // refused.
        const long min = number("SLURM_ARRAY_TASK_MIN").value_or(0);
        if (!count || *id < min || *id - min >= *count) {
            throw UsageError(
                "--task=auto needs a job array of consecutive tasks (sbatch --array=0-N); "
                "SLURM_ARRAY_TASK_ID, _MIN and _COUNT do not make one");
        }
        return {static_cast<int>(*id - min), static_cast<int>(*count)};
    }
    if (const auto index = number("JOB_COMPLETION_INDEX")) {
        if (batch.tasks <= 0) throw UsageError("--task=auto under Kubernetes needs --tasks=N");
        if (*index >= batch.tasks) {
            throw UsageError("JOB_COMPLETION_INDEX " + std::to_string(*index) +
                             " is not below --tasks=" + std::to_string(batch.tasks));
        }
        return {static_cast<int>(*index), batch.tasks};
    }
    throw UsageError(
        "--task=auto finds no task: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set");
}

// --collect: the report parts of every task joined into one report, in the list's order.
int collect_reports(const Arguments& arguments, const std::vector<BatchRow>& rows) {
    const fs::path report = arguments.batch.report;
    const fs::path folder = fs::absolute(report).parent_path();
    const std::string stem = report.stem().string();
    const std::string extension = report.extension().string();
    // The part count: the N of the parts found (all must agree).
    std::set<int> counts;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = stem + ".task-";
        if (!name.starts_with(prefix) || !name.ends_with(extension)) continue;
        const std::string middle =
            name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
        int index = 0, count = 0;
        char tail = 0;
        // From report.task-2-of-8.csv, `middle` is "2-of-8", and two numbers are read. The extra
        // %c catches whatever follows them: "2-of-8x" yields 3 and is passed over.
        if (std::sscanf(middle.c_str(), "%d-of-%d%c", &index, &count, &tail) == 2 && count > 0)
            counts.insert(count);
    }
    if (error) throw InputError(folder, "cannot be listed (" + error.message() + ")");
    if (counts.empty())
        throw InputError(report,
                         "has no parts to join (" + stem + ".task-I-of-N" + extension + ")");
    if (counts.size() > 1) {
        throw InputError(report,
                         "has parts of runs with different task counts; remove the old ones");
    }
    const int count = *counts.begin();
    std::vector<std::vector<std::string>> lines(rows.size());
    bool failed = false;
    for (int index = 0; index < count; ++index) {
        const fs::path part = report_part(report, {index, count});
        if (!fs::exists(part)) {
            throw InputError(part, "is missing: task " + std::to_string(index) + " of " +
                                       std::to_string(count) + " did not finish; run it again");
        }
        std::vector<CsvRecord> records;
        try {
            records = parse_csv(read_text(part, kMaxListBytes));
        } catch (const CsvError& fault) {
            throw InputError(part, "line " + std::to_string(fault.line()) + ": " + fault.what());
        }
        // Record 0 is the header, so r starts at 1 and moves by one while i moves by the count:
        // part 1 of 4 has the rows with indexes 1, 5 and 9 in its records 1, 2 and 3.
        std::size_t r = 1;
        for (std::size_t i = static_cast<std::size_t>(index); i < rows.size();
             i += static_cast<std::size_t>(count), ++r) {
            // The length tests come before the fields are read. Both paths must equal the list's
            // text, so a part made from other rows is refused rather than joined.
            if (r >= records.size() || records[r].fields.size() != kReportHeader.size() ||
                records[r].fields[0] != rows[i].source_text ||
                records[r].fields[1] != rows[i].output_text) {
                throw InputError(part, "is not a part of this list's report (row " +
                                           std::to_string(i + 1) + ")");
            }
            failed = failed || records[r].fields[2] == "failed";
            lines[i] = records[r].fields;
        }
    }
    std::string text = csv_line(kReportHeader) + "\n";
    for (const auto& fields : lines) text += csv_line(fields) + "\n";
    write_whole(report, text);
    return failed ? 1 : 0;
}

// Unless an exception ends the run, a selected row passes through `finish` once: right away when
// its source cannot be read or its result still stands, otherwise after its child has ended.
// `next` is the first row not yet taken, and memory_in_use is the sum of the estimates held in
// `running`. The report is written only after the last row.
int make_rows(const Arguments& arguments, const std::vector<BatchRow>& rows) {
    const BatchArguments& batch = arguments.batch;
    const TaskSlice task = task_slice(batch);
    std::vector<std::size_t> selected;
    for (std::size_t i = static_cast<std::size_t>(task.index); i < rows.size();
         i += static_cast<std::size_t>(task.count))
        selected.push_back(i);
    const fs::path report =
        batch.report.empty()
            ? fs::path()
            : (batch.task || batch.task_auto ? report_part(batch.report, task) : batch.report);

    const int cores = usable_cores();
    const std::size_t memory_bytes = memory_available_bytes();
    // An explicit --jobs replaces the estimate. The cores are then shared out: 16 cores and 4 jobs
    // give a row 4 threads, while 4 cores and 16 jobs would give 0, hence the minimum of 1.
    const std::size_t jobs = static_cast<std::size_t>(
        batch.jobs > 0 ? batch.jobs : default_jobs(cores, memory_bytes, kRowBaseBytes));
    // A model row renders on its share of the cores; rows side by side fill the rest.
    const int threads = std::max(1, cores / static_cast<int>(jobs));

    std::vector<RowResult> results(selected.size());
    std::vector<Running> running;
    std::size_t next = 0, done = 0, failed = 0, made = 0;
    std::size_t memory_in_use = 0;
    double making_s = 0;
    BatchProgress progress(selected.size());
    const auto finish = [&](std::size_t k, RowResult result) {
        const BatchRow& row = rows[selected[k]];
        ++done;
        if (result.status == RowStatus::kFailed) ++failed;
        if (result.status == RowStatus::kMade) {
            ++made;
            making_s += result.seconds;
        }
        if (batch.verbose) {
            progress.clear();
            std::fprintf(stderr, "carousel-frames: %s %s -> %s (%.1f s)%s%s\n",
                         status_name(result.status), row.source_text.c_str(),
                         row.output_text.c_str(), result.seconds, result.error.empty() ? "" : ": ",
                         result.error.c_str());
        }
        results[k] = std::move(result);
        progress.show(done, failed, made, making_s, jobs);
    };
    progress.show(0, 0, 0, 0, jobs);
    while (next < selected.size() || !running.empty()) {
        // Start rows while there are slots and memory for them (one runs whatever its size).
        while (next < selected.size() && running.size() < jobs) {
            const std::size_t k = next;
            const BatchRow& row = rows[selected[k]];
            const std::size_t row_bytes = row_memory_bytes(row);
            // With 1 GiB available and rows of 384 MiB, two run (768 MiB) and the third (1152 MiB)
            // waits. The break comes before ++next, so the same row is tried again once a child
            // has ended, and rows behind it wait too. A memory_bytes of 0 means unknown and leaves
            // only the job limit. Without the test on `running`, a row larger than the memory
            // would never start.
            if (!running.empty() && memory_bytes > 0 && memory_in_use + row_bytes > memory_bytes)
                break;
            ++next;
            const Clock::time_point started = Clock::now();
            std::string record;
            try {
                record =
                    record_text(row, source_digest(row.source), making_options(arguments, row));
            } catch (const InputError& fault) {
                finish(k, {RowStatus::kFailed, 0,
                           "carousel-frames: " + fault.file().string() + ": " + fault.what()});
                continue;
            }
            std::error_code ignored;
            if (fs::exists(row.output, ignored)) {
                std::ifstream in(record_path(row.output), std::ios::binary);
                const std::string held{std::istreambuf_iterator<char>(in), {}};
                // `in` is false when there is no record to open; the iterators do not change the
                // stream's state. An existing output without a matching record is made anew.
                if (in && held == record) {
                    finish(k, {RowStatus::kSkipped, 0, ""});
                    continue;
                }
            }
            // A list names results in folders of its own (turntables/mug): they are made.
            fs::create_directories(row.output.parent_path(), ignored);
            // A file in memory takes what the child writes without anyone reading along; a pipe
            // could fill and block the child while the parent sits in waitpid.
            const int error_fd = memfd_create("carousel-frames row", MFD_CLOEXEC);
            if (error_fd < 0) throw std::runtime_error("cannot make a row's error file");
            const pid_t pid = start_row(arguments, row, threads, error_fd);
            if (pid < 0) {
                close(error_fd);
                throw std::runtime_error("cannot start a row (" +
                                         std::string(std::strerror(errno)) + ")");
            }
            running.push_back({pid, k, error_fd, started, row_bytes, std::move(record)});
            memory_in_use += row_bytes;
        }
        // The rows taken in this round may all have been skipped or have failed at once. waitpid
        // without a child would be an error, so the outer loop's test decides whether rows are
        // left.
        if (running.empty()) continue;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("lost a row's child (" + std::string(std::strerror(errno)) +
                                     ")");
        }
        const auto it = std::find_if(running.begin(), running.end(),
                                     [&](const Running& r) { return r.pid == pid; });
        if (it == running.end()) continue;
        Running child = std::move(*it);
        running.erase(it);
        memory_in_use -= child.memory_bytes;
        const BatchRow& row = rows[selected[child.row]];
        RowResult result;
        result.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            try {
                // The record is written only after the child's success, so a run stopped midway
                // does not vouch for an unfinished result. If writing it fails, the status keeps
                // its starting value, kFailed.
                write_whole(record_path(row.output), child.record);
                result.status = RowStatus::kMade;
            } catch (const InputError& fault) {
                result.error = "carousel-frames: " + fault.file().string() + ": " + fault.what();
            }
        } else {
            result.error = last_line(child.error_fd);
            if (WIFSIGNALED(status)) {
                result.error = "carousel-frames: " + row.source.string() +
                               ": the command ended on signal " + std::to_string(WTERMSIG(status)) +
                               " (" + strsignal(WTERMSIG(status)) + ")";
            } else if (result.error.empty()) {
                result.error = "carousel-frames: " + row.source.string() +
                               ": the command ended with status " +
                               std::to_string(WEXITSTATUS(status));
            }
            remove_left_beside(row.output, pid);
        }
        close(child.error_fd);
        finish(child.row, std::move(result));
    }
    progress.clear();
    if (!report.empty()) write_report(report, rows, selected, results);
    return failed > 0 ? 1 : 0;
}

}  // namespace

// Splits like a shell, with quotes but no escapes: --viewers='my dir' is the one word --viewers=my
// dir, and a backslash is kept as it is. An empty pair of quotes makes an empty word, because
// in_word, not the word's length, marks that one has begun.
std::vector<std::string> split_options(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string::npos)
                throw UsageError(std::string("a ") + c + " is not closed");
            word += text.substr(i + 1, close - i - 1);
            i = close;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// `defaults` holds the command line's options, against which a row's own are tested. Faults found
// here leave as UsageError, which run_batch turns into exit status 2.
std::vector<BatchRow> read_batch_list(const fs::path& list, const Arguments& defaults) {
    std::string text;
    try {
        text = read_text(list, kMaxListBytes);
    } catch (const InputError& fault) {
        throw UsageError(list.string() + ": " + fault.what());
    }
    std::vector<CsvRecord> records;
    try {
        records = parse_csv(text);
    } catch (const CsvError& fault) {
        throw UsageError(list.string() + ": line " + std::to_string(fault.line()) + ": " +
                         fault.what());
    }
    if (records.empty()) throw UsageError(list.string() + ": is empty: it needs a header row");
    // The header: which field holds which column.
    static const std::vector<std::string> kColumns{"source", "output", "program", "options"};
    std::map<std::string, std::size_t> column;
    for (std::size_t f = 0; f < records[0].fields.size(); ++f) {
        const std::string& name = records[0].fields[f];
        if (std::find(kColumns.begin(), kColumns.end(), name) == kColumns.end()) {
            throw UsageError(list.string() + ": line " + std::to_string(records[0].line) +
                             ": unknown column '" + name +
                             "' (the columns are source, output, program, options)");
        }
        if (!column.emplace(name, f).second) {
            throw UsageError(list.string() + ": line " + std::to_string(records[0].line) +
                             ": the column '" + name + "' is there twice");
        }
    }
    for (const char* required : {"source", "output"}) {
        if (!column.contains(required)) {
            throw UsageError(list.string() + ": line " + std::to_string(records[0].line) +
                             ": no '" + required + "' column");
        }
    }
    if (records.size() == 1) throw UsageError(list.string() + ": has no rows");
    const fs::path folder = fs::absolute(list).parent_path();
    std::vector<BatchRow> rows;
    // Both maps go from a resolved path to a row number counted from 1, hence the r + 1 and - 1
    // where they meet `rows`, counted from 0. Rows may share a source; the first of them is kept.
    std::map<fs::path, std::size_t> outputs, sources;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        const auto fail = [&](const std::string& what) { row_error(list, r, record.line, what); };
        if (record.fields.size() != records[0].fields.size()) {
            fail("has " + std::to_string(record.fields.size()) + " fields, the header " +
                 std::to_string(records[0].fields.size()));
        }
        const auto field = [&](const char* name) -> std::string {
            const auto found = column.find(name);
            return found == column.end() ? std::string() : record.fields[found->second];
        };
        BatchRow row;
        row.line = record.line;
        row.source_text = field("source");
        row.output_text = field("output");
        if (row.source_text.empty()) fail("no source");
        if (row.output_text.empty()) fail("no output");
        row.source = resolve(row.source_text, folder);
        row.output = resolve(row.output_text, folder);
        const std::string program = field("program");
        if (program == "linux") {
            row.program = ProgramKind::kLinux;
        } else if (program == "windows") {
            row.program = ProgramKind::kWindows;
        } else if (program == "web") {
            row.program = ProgramKind::kWeb;
        } else if (!program.empty()) {
            fail("unknown program '" + program + "' (linux, windows, web, or empty for pictures)");
        }
        try {
            row.options = split_options(field("options"));
            // A path in a row's options is read against the list's folder too.
            for (std::string& option : row.options) {
                // The 10 is the length of "--viewers=". The path is made absolute because the
                // child runs in this process's working folder, not in the list's.
                if (option.starts_with("--viewers=") && option.size() > 10)
                    option = "--viewers=" + resolve(option.substr(10), folder).string();
            }
            // A scratch copy: only its checks matter, since the child gets the options as text and
            // parses them again. The command line's --viewers is in it too, so with that option a
            // row without a program is refused.
            Arguments checked = defaults;
            for (const std::string& option : row.options) {
                if (option.starts_with("--program=")) {
                    throw UsageError("the program is the 'program' column's, not an option");
                }
                if (!take_option(option, checked)) {
                    throw UsageError("the command takes no option '" + option + "' in a row");
                }
            }
            if (!checked.viewers.empty() && !row.program) {
                throw UsageError("--viewers needs a program");
            }
        } catch (const UsageError& fault) {
            fail(fault.what());
        }
        if (!outputs.emplace(row.output, r).second) {
            fail("its output " + row.output_text + " is row " +
                 std::to_string(outputs[row.output]) + "'s output too");
        }
        sources.emplace(row.source, r);
        rows.push_back(std::move(row));
    }
    // Outputs inside other outputs, and outputs at, inside or around a source: making one row
    // would replace another's result or source.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // This is a pass of its own because a row can clash with a later one: outputs /c/mug/web
        // and /c/mug are refused in either order. An output is itself in the map of outputs, so
        // that search starts at its parent; the search among sources starts at the path itself,
        // since an output equal to a source is a clash.
        const BatchRow& row = rows[r];
        if (const fs::path* outer = found_around(row.output, outputs, false)) {
            row_error(list, r + 1, row.line,
                      "its output is inside row " + std::to_string(outputs.at(*outer)) +
                          "'s output " + rows[outputs.at(*outer) - 1].output_text);
        }
        if (const fs::path* source = found_around(row.output, sources, true)) {
            row_error(list, r + 1, row.line,
                      "its output is " + std::string(*source == row.output ? "" : "inside ") +
                          "row " + std::to_string(sources.at(*source)) + "'s source " +
                          rows[sources.at(*source) - 1].source_text);
        }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const BatchRow& row = rows[r];
        // The reverse case: with an output /c/mug, a source /c/mug/a.stl is refused. Equal paths
        // were caught in the loop above, so the search starts at the parent.
        if (const fs::path* output = found_around(row.source, outputs, false)) {
            row_error(list, r + 1, row.line,
                      "its source is inside row " + std::to_string(outputs.at(*output)) +
                          "'s output " + rows[outputs.at(*output) - 1].output_text);
        }
    }
    return rows;
}

// The digest depends on contents and names, not on dates, so a touched source keeps it. The words
// "folder" and "file" keep the two kinds apart. In a folder, an entry that is not a regular file
// counts by its name alone.
std::string source_digest(const fs::path& source) {
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (!fs::exists(status)) throw InputError(source, "does not exist");
    Sha256 sha;
    if (fs::is_directory(status)) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(source, error)) {
            if (!entry.path().filename().string().starts_with(".")) entries.push_back(entry.path());
        }
        if (error) throw InputError(source, "cannot be listed (" + error.message() + ")");
        // The order in which a folder is listed is not specified, so without sorting the same
        // folder could give different digests.
        std::sort(entries.begin(), entries.end());
        sha.add_name("folder");
        for (const fs::path& entry : entries) {
            sha.add_name(entry.filename().string());
            if (fs::is_regular_file(entry, error)) sha.add_file(entry);
        }
        return sha.hex();
    }
    sha.add_name("file");
    sha.add_file(source);
    // The files a model names beside itself under its own stem: OBJ's materials, glTF's buffer.
    for (const char* companion : {".mtl", ".bin"}) {
        fs::path beside = source;
        beside.replace_extension(companion);
        // For mug.obj this finds mug.mtl. A source that itself ends in .bin meets its own path
        // here and is not added twice.
        if (beside != source && fs::is_regular_file(beside, error)) {
            sha.add_name(beside.filename().string());
            sha.add_file(beside);
        }
    }
    return sha.hex();
}

// With 16 cores, 2 GiB and 384 MiB a row, 5 rows fit, so there are 5 jobs. Unknown memory comes in
// as 0 and gives 1 job, the least.
int default_jobs(int cores, std::size_t memory_available_bytes, std::size_t row_bytes) {
    const std::size_t fit = row_bytes > 0 ? memory_available_bytes / row_bytes : 0;
    return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(cores, fit)));
}

std::size_t row_memory_bytes(const BatchRow& row) {
    std::error_code error;
    // A folder takes the base alone. A file of 100 MiB counts as 384 + 24 * 100 = 2784 MiB. A size
    // that cannot be read adds nothing.
    if (!fs::is_regular_file(row.source, error)) return kRowBaseBytes;
    const std::uintmax_t size = fs::file_size(row.source, error);
    return kRowBaseBytes + (error ? 0 : static_cast<std::size_t>(size) * kModelBytesPerFileByte);
}

fs::path report_part(const fs::path& report, const TaskSlice& task) {
    // /r/report.csv with task 2 of 8 becomes /r/report.task-2-of-8.csv. make_rows and
    // collect_reports both get the name here, and the pattern by which collect_reports finds the
    // count must match it.
    fs::path part = report;
    part.replace_filename(report.stem().string() + ".task-" + std::to_string(task.index) + "-of-" +
                          std::to_string(task.count) + report.extension().string());
    return part;
}

int run_batch(const Arguments& arguments) {
    std::vector<BatchRow> rows;
    try {
        rows = read_batch_list(arguments.batch.list, arguments);
        // Called just for its checks: make_rows calls it again, but a UsageError from there would
        // end with status 1 instead of 2.
        if (!arguments.batch.collect) task_slice(arguments.batch);
    } catch (const UsageError& fault) {
        std::fprintf(stderr, "carousel-frames: %s\n", fault.what());
        return 2;
    }
    try {
        return arguments.batch.collect ? collect_reports(arguments, rows)
                                       : make_rows(arguments, rows);
    } catch (const InputError& fault) {
        std::fprintf(stderr, "carousel-frames: %s: %s\n", fault.file().string().c_str(),
                     fault.what());
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "carousel-frames: %s: %s\n", arguments.batch.list.string().c_str(),
                     fault.what());
    }
    return 1;
}

}  // namespace carousel::frames
