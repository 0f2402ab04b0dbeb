// Reads a model file in a child process (../sandbox.h): the model libraries run there under
// limits of time and memory, so a file that crashes, hangs or exhausts them ends in one
// InputError, never in a crash or hang of the command. The child sends back a plain scene
// (model_exchange.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "model_exchange.h"

namespace carousel::frames {

// Limits on the child that reads a model.
struct ReaderLimits {
    double time_limit_s = 120;                                // wall-clock time
    std::size_t memory_limit_bytes = std::size_t{4} << 30;    // address space
    std::uintmax_t max_file_bytes = std::uintmax_t{1} << 30;  // the model file itself
};

// The model formats the reader takes, by extension (lower case, with the dot).
const std::vector<const char*>& model_extensions();

// Reads file in a child process and returns the checked scene it sent. Throws InputError for
// a missing, empty or too large file, one the reader cannot read or crashes on, a texture
// that is missing or does not decode, and a reader that runs out of time or memory.
// Call it while the process runs one thread (it forks).
ImportedScene read_model(const std::filesystem::path& file, const ReaderLimits& limits);

// The child's side: reads file with the model library and writes the exchange stream to out,
// calling flush(out) after each record (which may send and clear it). Also used by the tool
// that makes the fuzzer's seed corpus.
void read_model_to_stream(const std::filesystem::path& file, std::vector<std::uint8_t>& out,
                          const std::function<void(std::vector<std::uint8_t>&)>& flush);

}  // namespace carousel::frames
