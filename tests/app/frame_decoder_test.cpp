// The embedded pictures and their decoding: what the program decodes at start.
#include "frame_decoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "embedded_frames.h"
#include "playback_state.h"

namespace carousel {
namespace {

// Checks the embedded JPEGs themselves, then their decoding into memory that the caller owns. A
// job names the JPEG bytes, the expected size, the destination and its row pitch; a decoder takes
// jobs through add() and reports through wait() or wait_for(), where an empty string means
// success. Decoding a single job directly supplies the reference pixels for the threaded runs.
// Source bytes and destinations are declared before the decoder that uses them, so they outlive
// its threads.
constexpr int kBytesPerPx = 4;

// Decodes one picture on the calling thread into tightly packed rows, 1024 * 4 = 4096 bytes each
// for the embedded pictures, as the reference that other decodings are compared with.
std::vector<unsigned char> decode_alone(int frame) {
    DecodeJob job;
    job.jpeg = embedded_frame(frame);
    EXPECT_EQ(read_jpeg_size(job.jpeg, job.size), "");
    std::vector<unsigned char> pixels(
        static_cast<std::size_t>(job.size.width_px * job.size.height_px * kBytesPerPx));
    job.pixels = pixels.data();
    job.pitch_bytes = job.size.width_px * kBytesPerPx;
    EXPECT_EQ(decode_jpeg(job, TJPF_BGRX), "");
    return pixels;
}

// FNV-1a of some bytes: tells different files apart.
std::uint64_t fingerprint(std::span<const unsigned char> bytes) {
    // The hash depends on byte order as well as content, and the multiplication is meant to wrap
    // modulo 2^64, which is well defined for unsigned types.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

TEST(EmbeddedFrames, AreTwentyFourDistinctJpegsOf1024x768) {
    std::set<std::uint64_t> distinct;
    for (int i = 0; i < kFrameCount; ++i) {
        SCOPED_TRACE("Image" + std::to_string(i + 1));
        const std::span<const unsigned char> jpeg = embedded_frame(i);
        // Four bytes are the least that hold both markers without overlap, and the indexing from
        // the back below would underflow on an empty picture.
        ASSERT_GE(jpeg.size(), 4u);
        // Whole files: start of image at the front, end of image at the back.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        PictureSize size;
        EXPECT_EQ(read_jpeg_size(jpeg, size), "");
        EXPECT_EQ(size.width_px, 1024);
        EXPECT_EQ(size.height_px, 768);
        // A set drops repeats, so two identical files would leave 23 entries and fail the count
        // after the loop.
        distinct.insert(fingerprint(jpeg));
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kFrameCount))
        << "the same file is embedded under two holders";
    // Valid indices are 0 to 23; the first one past them must throw rather than return an empty
    // span.
    EXPECT_THROW(embedded_frame(kFrameCount), std::out_of_range);
}

TEST(ParallelDecode, GivesEachJobItsOwnPictureWhateverTheThreadCount) {
    constexpr int kFrames = 6;  // enough for every thread to take several jobs
    std::vector<std::vector<unsigned char>> expected;
    for (int i = 0; i < kFrames; ++i) expected.push_back(decode_alone(i));
    // If the first two pictures were equal, a decoder that mixed up its jobs could still pass the
    // comparisons below.
    ASSERT_NE(expected[0], expected[1]);

    // 0: no threads, each job decoded by add() on the calling thread (the browser's way).
    for (const unsigned threads : {0u, 1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Sized once, up front. Each inner vector also gets its full length before its data() goes
        // into a job, so no pointer held by a thread is invalidated by a reallocation.
        std::vector<std::vector<unsigned char>> got(kFrames);
        ParallelDecode decode(TJPF_BGRX, threads);
        for (int i = 0; i < kFrames; ++i) {
            DecodeJob job;
            job.jpeg = embedded_frame(i);
            ASSERT_EQ(read_jpeg_size(job.jpeg, job.size), "");
            got[static_cast<std::size_t>(i)].assign(expected[static_cast<std::size_t>(i)].size(),
                                                    0);
            job.pixels = got[static_cast<std::size_t>(i)].data();
            job.pitch_bytes = job.size.width_px * kBytesPerPx;
            decode.add(job);
        }
        // The buffers may be read only after this returns; until then threads can still be writing
        // to them.
        EXPECT_EQ(decode.wait(), "");
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_TRUE(got[static_cast<std::size_t>(i)] == expected[static_cast<std::size_t>(i)])
                << "Image" << i + 1 << " differs from its decoding on one thread";
        }
    }
}

TEST(ParallelDecode, HonoursTheRowPitch) {
    DecodeJob job;
    job.jpeg = embedded_frame(0);
    ASSERT_EQ(read_jpeg_size(job.jpeg, job.size), "");
    // 1024 * 4 + 64 = 4160 bytes from one row to the next, of which the last 64 belong to no pixel
    // and must keep their 0xAB fill.
    const int padded_pitch = job.size.width_px * kBytesPerPx + 64;
    std::vector<unsigned char> padded(static_cast<std::size_t>(padded_pitch * job.size.height_px),
                                      0xAB);
    job.pixels = padded.data();
    job.pitch_bytes = padded_pitch;
    ParallelDecode decode(TJPF_BGRX, 2);
    decode.add(job);
    ASSERT_EQ(decode.wait(), "");
    const std::vector<unsigned char> tight = decode_alone(0);
    const std::size_t row_bytes = static_cast<std::size_t>(job.size.width_px * kBytesPerPx);
    // Samples rows 0, 97, 194 and so on up to 679. A decoder that ignored the pitch would match in
    // row 0 but drift by 64 bytes with each further row.
    for (int y = 0; y < job.size.height_px; y += 97) {
        const unsigned char* row = padded.data() + static_cast<std::size_t>(y) * padded_pitch;
        EXPECT_EQ(std::memcmp(row, tight.data() + y * row_bytes, row_bytes), 0) << "row " << y;
        EXPECT_EQ(row[row_bytes], 0xAB) << "row " << y << " spilled into the padding";
    }
}

TEST(ParallelDecode, ReportsTheFirstFailingHolderAndWhy) {
    std::vector<unsigned char> garbage(4000, 0x5A);
    const std::span<const unsigned char> good = embedded_frame(0);
    std::vector<unsigned char> truncated_header(good.begin(), good.begin() + 20);
    std::vector<unsigned char> sink(1024 * 768 * kBytesPerPx);

    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ParallelDecode decode(TJPF_BGRX, threads);
        for (int i = 0; i < 5; ++i) {
            DecodeJob job;
            job.jpeg = good;
            if (i == 2) job.jpeg = truncated_header;
            if (i == 4) job.jpeg = garbage;
            // Given outright instead of read from the JPEG, because the damaged inputs may have no
            // readable size and the failure has to come from the decoding.
            job.size = {1024, 768};
            job.pixels = sink.data();
            job.pitch_bytes = 1024 * kBytesPerPx;
            decode.add(job);
        }
        const std::string why = decode.wait();
        // Jobs 2 and 4 both fail. The report names the one added first, counted from 1, even if
        // another thread finishes the later one sooner; rfind with position 0 tests for a prefix.
        EXPECT_EQ(why.rfind("Image3: ", 0), 0u) << why;
        EXPECT_GT(why.size(), std::string("Image3: ").size()) << "no reason given";
    }
}

TEST(ParallelDecode, WaitForGivesEachJobItsOwnOutcomeInAnyOrder) {
    std::vector<unsigned char> garbage(4000, 0x5A);
    const std::vector<unsigned char> expected0 = decode_alone(0);
    const std::vector<unsigned char> expected2 = decode_alone(2);
    // 0: no threads, the jobs decoded on the calling thread as far as asked.
    for (const unsigned threads : {0u, 1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::vector<unsigned char>> got(3,
                                                    std::vector<unsigned char>(expected0.size()));
        ParallelDecode decode(TJPF_BGRX, threads);
        for (int i = 0; i < 3; ++i) {
            DecodeJob job;
            // Both branches of the conditional need one type, hence the explicit span around the
            // vector. The bad job sits in the middle, so good ones lie on both sides of it.
            job.jpeg = i == 1 ? std::span<const unsigned char>(garbage) : embedded_frame(i);
            job.size = {1024, 768};
            job.pixels = got[static_cast<std::size_t>(i)].data();
            job.pitch_bytes = 1024 * kBytesPerPx;
            decode.add(job);
        }
        // The last job first: waiting for one job does not depend on the others.
        EXPECT_EQ(decode.wait_for(2), "");
        EXPECT_TRUE(got[2] == expected2) << "Image3 not fully decoded when wait_for returned";
        EXPECT_EQ(decode.wait_for(0), "");
        EXPECT_TRUE(got[0] == expected0) << "Image1 not fully decoded when wait_for returned";
        EXPECT_NE(decode.wait_for(1), "") << "a garbage picture reported as decoded";
        EXPECT_EQ(decode.wait_for(0), "") << "asking twice changes the answer";
        // Having asked for single outcomes does not use up the failure: wait() still reports job 1
        // under its holder's name.
        EXPECT_EQ(decode.wait().rfind("Image2: ", 0), 0u);
    }
}

TEST(ParallelDecode, EndsWithoutDecodingWhatNoThreadHasTakenWhenDroppedEarly) {
    std::vector<unsigned char> sink(1024 * 768 * kBytesPerPx);
    // 0 threads: waiting for the first job decodes that one only, here.
    for (const unsigned threads : {0u, 1u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::vector<unsigned char>> last(1,
                                                     std::vector<unsigned char>(sink.size(), 0x11));
        {
            // About a quarter of a second of work for one thread after the first job.
            constexpr int kJobs = 8 * kFrameCount;
            ParallelDecode decode(TJPF_BGRX, threads);
            for (int i = 0; i < kJobs; ++i) {
                DecodeJob job;
                job.jpeg = embedded_frame(i % kFrameCount);
                job.size = {1024, 768};
                // Only job 191 writes to the watched buffer, so any byte there that is no longer
                // 0x11 means the queue was run to its end.
                job.pixels = i == kJobs - 1 ? last[0].data() : sink.data();
                job.pitch_bytes = 1024 * kBytesPerPx;
                decode.add(job);
            }
            // Makes sure that decoding has really begun before the closing brace destroys the
            // decoder with most jobs still queued.
            EXPECT_EQ(decode.wait_for(0), "");
        }  // one thread cannot have reached the last job by now unless it ignored the drop
        EXPECT_TRUE(std::all_of(last[0].begin(), last[0].end(), [](unsigned char b) {
            return b == 0x11;
        })) << "the threads went on with jobs nobody wanted any more";
    }
}

TEST(DecodeJpeg, RefusesAPictureWhoseSizeIsNotTheDestinations) {
    DecodeJob job;
    job.jpeg = embedded_frame(0);
    job.size = {512, 384};  // the destination holds a quarter of the picture
    std::vector<unsigned char> small(512 * 384 * kBytesPerPx, 0x11);
    job.pixels = small.data();
    job.pitch_bytes = 512 * kBytesPerPx;
    // The message has to name the picture's real size, and the size must be compared before the
    // first row is written: 3145728 bytes would not fit into these 786432.
    const std::string why = decode_jpeg(job, TJPF_BGRX);
    EXPECT_NE(why.find("1024 x 768"), std::string::npos) << why;
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char b) { return b == 0x11; }))
        << "wrote into a destination too small for the picture";
}

TEST(ReadJpegSize, SaysWhyForBytesThatAreNoJpeg) {
    const std::vector<unsigned char> garbage(100, 0x00);
    PictureSize size;
    EXPECT_NE(read_jpeg_size(garbage, size), "");
}

}  // namespace
}  // namespace carousel
