// Time to decode the 24 embedded pictures with the program's own decoder (ParallelDecode, the
// same threads and TurboJPEG calls), on one thread and on one thread per hardware thread.
// Prints figures; asserts nothing.
//
// Three kinds of destination:
//   touched:        buffers written once before the runs (pages already mapped), the decoder
//                   alone;
//   fresh:          new small pages for every run, so each run also pays the page faults;
//   picture memory: what the program decodes into, one new block in large pages per run.
#include <sys/mman.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embedded_frames.h"
#include "frame_decoder.h"
#include "picture_memory.h"
#include "playback_state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 30;

struct Figures {
    double min_ms;
    double median_ms;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// One decode of all 24 pictures into `destinations`; returns its wall time in ms.
double decode_all(const std::vector<carousel::PictureSize>& sizes,
                  const std::vector<unsigned char*>& destinations, unsigned threads) {
    const Clock::time_point start = Clock::now();
    carousel::ParallelDecode decode(TJPF_BGRX, threads);
    for (int i = 0; i < carousel::kFrameCount; ++i) {
        carousel::DecodeJob job;
        job.jpeg = carousel::embedded_frame(i);
        job.size = sizes[static_cast<std::size_t>(i)];
        job.pixels = destinations[static_cast<std::size_t>(i)];
        job.pitch_bytes = job.size.width_px * carousel::kBytesPerPx;
        decode.add(job);
    }
    if (const std::string why = decode.wait(); !why.empty()) {
        std::fprintf(stderr, "decode_bench: %s\n", why.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

unsigned char* map_fresh(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    return static_cast<unsigned char*>(p);
}

}  // namespace

int main() {
    std::vector<carousel::PictureSize> sizes(carousel::kFrameCount);
    std::size_t total_bytes = 0;
    std::size_t jpeg_bytes = 0;
    for (int i = 0; i < carousel::kFrameCount; ++i) {
        auto& size = sizes[static_cast<std::size_t>(i)];
        if (const std::string why = carousel::read_jpeg_size(carousel::embedded_frame(i), size);
            !why.empty()) {
            std::fprintf(stderr, "decode_bench: Image%d: %s\n", i + 1, why.c_str());
            return 1;
        }
        total_bytes += carousel::picture_bytes(size);
        jpeg_bytes += carousel::embedded_frame(i).size();
    }
    const unsigned all = carousel::hardware_thread_count();
    std::printf(
        "decode of the 24 embedded pictures (%.1f KiB of JPEG -> %.1f MiB of BGRX), "
        "%d runs each\n",
        static_cast<double>(jpeg_bytes) / 1024.0,
        static_cast<double>(total_bytes) / (1024.0 * 1024.0), kRuns);

    std::vector<unsigned char*> touched(carousel::kFrameCount);
    for (int i = 0; i < carousel::kFrameCount; ++i) {
        const std::size_t bytes = carousel::picture_bytes(sizes[static_cast<std::size_t>(i)]);
        touched[static_cast<std::size_t>(i)] = map_fresh(bytes);
        std::memset(touched[static_cast<std::size_t>(i)], 0, bytes);
    }

    std::vector<unsigned> thread_counts{1};
    if (all > 1) thread_counts.push_back(all);
    for (const unsigned threads : thread_counts) {
        std::vector<double> touched_ms;
        std::vector<double> fresh_ms;
        std::vector<double> program_ms;
        for (int run = 0; run < kRuns; ++run) {
            // The program's own picture memory: one fresh block in large pages.
            {
                carousel::PictureMemory memory(total_bytes);
                std::vector<unsigned char*> blocks(carousel::kFrameCount);
                unsigned char* next = memory.data();
                for (int i = 0; i < carousel::kFrameCount; ++i) {
                    blocks[static_cast<std::size_t>(i)] = next;
                    next += carousel::picture_bytes(sizes[static_cast<std::size_t>(i)]);
                }
                program_ms.push_back(decode_all(sizes, blocks, threads));
            }

            touched_ms.push_back(decode_all(sizes, touched, threads));

            std::vector<unsigned char*> fresh(carousel::kFrameCount);
            for (int i = 0; i < carousel::kFrameCount; ++i) {
                fresh[static_cast<std::size_t>(i)] =
                    map_fresh(carousel::picture_bytes(sizes[static_cast<std::size_t>(i)]));
            }
            fresh_ms.push_back(decode_all(sizes, fresh, threads));
            for (int i = 0; i < carousel::kFrameCount; ++i) {
                munmap(fresh[static_cast<std::size_t>(i)],
                       carousel::picture_bytes(sizes[static_cast<std::size_t>(i)]));
            }
        }
        const Figures t = summarise(touched_ms);
        const Figures f = summarise(fresh_ms);
        const Figures p = summarise(program_ms);
        std::printf("  %u thread%s: touched buffers  min %6.1f ms  median %6.1f ms\n", threads,
                    threads == 1 ? " " : "s", t.min_ms, t.median_ms);
        std::printf("  %u thread%s: fresh buffers    min %6.1f ms  median %6.1f ms\n", threads,
                    threads == 1 ? " " : "s", f.min_ms, f.median_ms);
        std::printf(
            "  %u thread%s: picture memory   min %6.1f ms  median %6.1f ms  (fresh, large pages)\n",
            threads, threads == 1 ? " " : "s", p.min_ms, p.median_ms);
    }
    return 0;
}
