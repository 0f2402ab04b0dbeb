// JPEG decoding of the embedded pictures with TurboJPEG, spread over threads. No SDL here, so
// the benchmarks link exactly the code the program runs.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace carousel {

// Width and height of a picture, in pixels.
struct PictureSize {
    int width_px = 0;   // pixels across
    int height_px = 0;  // pixels down
};

// One picture to decode: its JPEG bytes and the pixel rows it is decoded into.
struct DecodeJob {
    std::span<const unsigned char> jpeg;  // the compressed picture
    unsigned char* pixels = nullptr;      // first byte of the top row of the destination
    int pitch_bytes = 0;                  // bytes from the start of one row to the next
    PictureSize size;                     // the size the destination was made for
};

// Bytes a pixel in the decoded pictures: the 32-bit formats the program decodes into.
inline constexpr int kBytesPerPx = 4;

// Bytes of one decoded picture whose rows follow each other without padding.
inline std::size_t picture_bytes(const PictureSize& size) {
    return static_cast<std::size_t>(size.width_px) * kBytesPerPx *
           static_cast<std::size_t>(size.height_px);
}

// Reads the size from a JPEG's header without decoding it. Returns an empty string on success,
// else why the header could not be read.
std::string read_jpeg_size(std::span<const unsigned char> jpeg, PictureSize& size);

// Decodes one job into `tj_pixel_format` (a TJPF_* value). Returns an empty string on success,
// else why it failed (a header that differs from job.size is a failure).
std::string decode_jpeg(const DecodeJob& job, int tj_pixel_format);

// Hardware threads of this machine, at least 1.
unsigned hardware_thread_count();

// Decodes jobs on its own threads while the caller goes on: the threads start at construction
// and take each job as soon as it is added, in order, each job once. The caller may wait for
// one job (wait_for) while the threads go on with the others. With no threads (where the
// platform has none) the jobs wait, in order, until wait_for() or wait() decodes them on the
// calling thread.
class ParallelDecode {
public:
    // Starts `thread_count` threads that decode into `tj_pixel_format` (TJPF_*); 0 starts none
    // and decodes on the calling thread when asked.
    ParallelDecode(int tj_pixel_format, unsigned thread_count);
    // Lets the threads finish the jobs they hold, drops the jobs no thread has taken yet, and
    // joins the threads: destroying it before wait() does not wait for the whole decode.
    ~ParallelDecode();
    ParallelDecode(const ParallelDecode&) = delete;
    ParallelDecode& operator=(const ParallelDecode&) = delete;

    // Hands one more job to the threads (or queues it, with none). Not after wait().
    void add(const DecodeJob& job);

    // Waits until the job at `position` (0 for the first added) is decoded, however far the
    // others are (with no threads: decodes it, and those added before it, here). Returns an empty
    // string when it decoded, else why it failed (without the holder's name). `position` must be a
    // job already added.
    std::string wait_for(std::size_t position);

    // Says no more jobs come and waits until every job is done. Returns an empty string when
    // all decoded, else the failure of the first job added that failed, as
    // "Image<position + 1>: <why>".
    std::string wait();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;    // the jobs, their results and the lock over them
    bool on_calling_thread_ = false;    // no threads: wait_for() and wait() decode the jobs
    std::vector<std::thread> threads_;  // the decoding threads; empty once joined
};

}  // namespace carousel
