// carousel-frames --batch=LIST.csv: one result per row of a catalogue list. Each row is made by
// the command itself in a child process (a crash is that row's failure), several side by side;
// a row whose result was made before from the same source content, options and version is
// skipped, so a run stopped anywhere and run again makes only the rest. Under a batch engine
// (Slurm's job arrays, Kubernetes' Indexed Jobs) each task makes its slice of the rows and
// writes its part of the report; --collect joins the parts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../arguments.h"

namespace carousel::frames {

// One row of the list, checked.
struct BatchRow {
    int line = 0;             // the list's line it starts on
    std::string source_text;  // as the list has them, for the report
    std::string output_text;
    std::filesystem::path source;  // read against the list's folder, absolute and normal
    std::filesystem::path output;
    std::optional<ProgramKind> program;  // empty: a picture folder
    std::vector<std::string> options;    // the row's own options, one argument each
};

// The rows of the list file `list`, checked as a whole against `defaults` (the command line's
// options, which each row's options follow). Throws UsageError naming the list, the row and
// its line: a missing column, an unknown program, an option the command does not take, two
// rows with one output, an output inside another row's output or at or around a source, a
// quoting error.
std::vector<BatchRow> read_batch_list(const std::filesystem::path& list, const Arguments& defaults);

// A row's options split as a shell would split them: at blanks, with '...' and "..." quoting.
// Throws UsageError on an open quote.
std::vector<std::string> split_options(const std::string& text);

// The SHA-256 of a source's content, in hex: a file with the files beside it of its stem
// (model.obj with model.mtl), or a folder's files by sorted name. Throws InputError when it
// cannot be read.
std::string source_digest(const std::filesystem::path& source);

// The rows a run makes side by side when --jobs is not given: one per core this process may
// use, fewer when `memory_available_bytes` does not hold that many rows of `row_bytes` each.
int default_jobs(int cores, std::size_t memory_available_bytes, std::size_t row_bytes);

// The memory a row is expected to take at its peak, from its source: a model by its size.
std::size_t row_memory_bytes(const BatchRow& row);

// The report part of task `task` of `report` (FILE.csv: FILE.task-I-of-N.csv).
std::filesystem::path report_part(const std::filesystem::path& report, const TaskSlice& task);

// Runs the batch the command line asks for (make, or --collect) and returns the exit status.
int run_batch(const Arguments& arguments);

}  // namespace carousel::frames
