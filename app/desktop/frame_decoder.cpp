#include "frame_decoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace carousel {

namespace {

// A TurboJPEG decompressor, destroyed with its scope. Each thread owns one: handles are not
// safe to share between threads.
class Decompressor {
public:
    Decompressor() : handle_(tjInitDecompress()) {}
    ~Decompressor() {
        if (handle_ != nullptr) tjDestroy(handle_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    tjhandle get() const { return handle_; }

    // Why the last call on this handle failed.
    std::string error() const {
        // tjGetErrorStr2 takes a non-const char*, but only reads it.
        return tjGetErrorStr2(handle_);
    }

private:
    tjhandle handle_;
};

// Reads the header with an existing decompressor.
std::string read_size(Decompressor& decompressor, std::span<const unsigned char> jpeg,
                      PictureSize& size) {
    if (decompressor.get() == nullptr) return tjGetErrorStr2(nullptr);
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decompressor.get(), jpeg.data(),
                            static_cast<unsigned long>(jpeg.size()), &size.width_px,
                            &size.height_px, &subsampling, &colorspace) != 0) {
        return decompressor.error();
    }
    return {};
}

std::string decode_with(Decompressor& decompressor, const DecodeJob& job, int tj_pixel_format) {
    PictureSize size;
    if (std::string why = read_size(decompressor, job.jpeg, size); !why.empty()) return why;
    if (size.width_px != job.size.width_px || size.height_px != job.size.height_px) {
        return "its size changed from " + std::to_string(job.size.width_px) + " x " +
               std::to_string(job.size.height_px) + " to " + std::to_string(size.width_px) + " x " +
               std::to_string(size.height_px);
    }
    // Default flags: accurate DCT and smooth upsampling, the same pixels any libjpeg decoder
    // of this library gives. A warning (a slightly damaged stream) still yields a picture.
    if (tjDecompress2(decompressor.get(), job.jpeg.data(),
                      static_cast<unsigned long>(job.jpeg.size()), job.pixels, size.width_px,
                      job.pitch_bytes, size.height_px, tj_pixel_format, 0) != 0 &&
        tjGetErrorCode(decompressor.get()) == TJERR_FATAL) {
        return decompressor.error();
    }
    return {};
}

}  // namespace

std::string read_jpeg_size(std::span<const unsigned char> jpeg, PictureSize& size) {
    Decompressor decompressor;
    return read_size(decompressor, jpeg, size);
}

std::string decode_jpeg(const DecodeJob& job, int tj_pixel_format) {
    Decompressor decompressor;
    return decode_with(decompressor, job, tj_pixel_format);
}

// PictureMemory takes its block from the system: platform/memory_posix.cpp and
// memory_windows.cpp.

unsigned hardware_thread_count() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

struct ParallelDecode::Shared {
    int tj_pixel_format = 0;
    std::mutex lock;                   // guards everything below
    std::condition_variable added;     // a job was added, or no more will come
    std::condition_variable finished;  // a job was decoded (or failed)
    // Jobs and results live in deques, which never move their elements as they grow, so a
    // thread can decode a job and write its result without holding the lock.
    std::deque<DecodeJob> jobs;
    std::deque<std::string> failures;  // one per job, written only by the thread that took it
    std::deque<bool> done;             // one per job: its failure entry is final
    std::size_t next_job = 0;          // the first job no thread has taken
    bool closed = false;               // wait() was called: no more jobs come
    bool dropped = false;              // being destroyed: take no further job

    // With no threads: decodes on the calling thread, in the order added, the jobs not done
    // before `count`. Nobody else touches the jobs then, so no lock is taken.
    void decode_here(std::size_t count) {
        for (; next_job < std::min(count, jobs.size()); ++next_job) {
            failures[next_job] = decode_jpeg(jobs[next_job], tj_pixel_format);
            done[next_job] = true;
        }
    }

    void work() {
        Decompressor decompressor;
        for (;;) {
            const DecodeJob* job = nullptr;
            std::string* failure = nullptr;
            std::size_t position = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                added.wait(guard, [this] { return next_job < jobs.size() || closed || dropped; });
                if (dropped || next_job == jobs.size()) return;  // nothing more to take
                position = next_job;
                job = &jobs[next_job];
                failure = &failures[next_job];
                ++next_job;
            }
            *failure = decode_with(decompressor, *job, tj_pixel_format);
            {
                const std::lock_guard<std::mutex> guard(lock);
                done[position] = true;
            }
            finished.notify_all();
        }
    }
};

ParallelDecode::ParallelDecode(int tj_pixel_format, unsigned thread_count)
    : shared_(std::make_unique<Shared>()), on_calling_thread_(thread_count == 0) {
    shared_->tj_pixel_format = tj_pixel_format;
    threads_.reserve(thread_count);
    for (unsigned t = 0; t < thread_count; ++t) {
        threads_.emplace_back([shared = shared_.get()] { shared->work(); });
    }
}

ParallelDecode::~ParallelDecode() {
    {
        const std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->dropped = true;
    }
    shared_->added.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ParallelDecode::add(const DecodeJob& job) {
    {
        const std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->jobs.push_back(job);
        shared_->failures.emplace_back();
        shared_->done.push_back(false);
    }
    shared_->added.notify_one();
}

std::string ParallelDecode::wait_for(std::size_t position) {
    if (on_calling_thread_) shared_->decode_here(position + 1);
    std::unique_lock<std::mutex> guard(shared_->lock);
    shared_->finished.wait(guard, [&] { return shared_->done.at(position); });
    // Final once done: no thread writes it again.
    return shared_->failures[position];
}

std::string ParallelDecode::wait() {
    if (on_calling_thread_) shared_->decode_here(shared_->jobs.size());
    {
        const std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->closed = true;
    }
    shared_->added.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    for (std::size_t i = 0; i < shared_->failures.size(); ++i) {
        if (!shared_->failures[i].empty()) {
            return "Image" + std::to_string(i + 1) + ": " + shared_->failures[i];
        }
    }
    return {};
}

}  // namespace carousel
