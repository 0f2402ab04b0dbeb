// video_exchange_dump VIDEO_DIR SEED_DIR: makes small test videos (H.264 turned 90, 10-bit HEVC,
// VP9, wide pixels, one cut short, sound only) and writes the stream each pass's child sends for
// each into SEED_DIR, and the stream of the child that opens a few of the views it kept: the
// fuzzer's seed corpus.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "video_exchange.h"
#include "video_maker.h"

// Builds the sample files first, then runs each through the reader and saves what it sent as a
// numbered seed. Wrong arguments end with 2, a standard exception with 1 after its message is
// printed. Seeds written before a failure stay on disk.
int main(int argc, char** argv) {
    using namespace carousel::frames;
    using testing::VideoCodec;
    if (argc != 3) {
        std::fprintf(stderr, "usage: video_exchange_dump VIDEO_DIR SEED_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1], seeds = argv[2];
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(seeds);
    struct Video {
        const char* name;
        VideoCodec codec;
        int rotation_deg, sar_num;
    };
    const Video videos[] = {{"h264.mp4", VideoCodec::kH264, 90, 1},
                            {"hevc10.mov", VideoCodec::kHevc10, 0, 1},
                            {"vp9.webm", VideoCodec::kVp9, 0, 1},
                            {"wide.mkv", VideoCodec::kH264, 180, 2}};
    std::vector<std::filesystem::path> files;
    try {
        for (const Video& v : videos) {
            testing::VideoMakerOptions options;
            options.file = out / v.name;
            options.codec = v.codec;
            options.width_px = 96;
            options.height_px = 64;
            options.rotation_deg = v.rotation_deg;
            options.sar_num = v.sar_num;
            options.gop_frames = 4;
            options.threads = 1;
            testing::VideoMaker maker(options);
            std::vector<std::uint8_t> rgb(96 * 64 * 3);
            for (int f = 0; f < 8; ++f) {
                // Each byte steps by 7 and wraps at 256: in frame 0, byte 36 is 252 and byte 37 is
                // 3. Every frame adds 40, so successive frames differ.
                for (std::size_t i = 0; i < rgb.size(); ++i)
                    rgb[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(f) * 40);
                maker.push(rgb.data());
            }
            maker.finish();
            files.push_back(options.file);
        }
        const std::filesystem::path cut = out / "cut.mkv";
        // Needs wide.mkv finished by the loop above. Overwriting lets the program run again in the
        // same directory.
        std::filesystem::copy_file(out / "wide.mkv", cut,
                                   std::filesystem::copy_options::overwrite_existing);
        // Multiplies before dividing, as 2 / 3 alone is 0 in integers: 9000 bytes become 6000.
        std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 2 / 3);
        files.push_back(cut);
        testing::make_audio_file(out / "sound.mp4", 0.2);
        files.push_back(out / "sound.mp4");
        const std::filesystem::path text = out / "text.mp4";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the reader opens it.
        std::ofstream(text) << "not a video\n";
        files.push_back(text);
        int n = 0;
        // Numbers start at seed1. A later run replaces seeds of the same number, but leaves higher
        // ones from a longer run.
        const auto write = [&](const std::vector<std::uint8_t>& stream) {
            std::ofstream(seeds / ("seed" + std::to_string(++n)), std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()),
                       static_cast<std::streamsize>(stream.size()));
        };
        for (const std::filesystem::path& file : files) {
            // The reading child's stream, and for a video that reads, the stream of the child
            // that opens some of its views.
            const std::vector<std::uint8_t> stream =
                video_reader_stream(file, 40, 15, {96, 96, 30}, VideoLimits{});
            // Saved before it is decoded, so the streams that report a failure become seeds too.
            write(stream);
            ExchangeExpectations expect;
            // These limits repeat the 40 and 96 given to the reader above; a tighter limit here
            // could reject its own stream.
            expect.max_width_px = expect.max_height_px = 40;
            expect.max_view_width_px = expect.max_view_height_px = 96;
            VideoExchange pass;
            try {
                pass = decode_video_exchange(stream.data(), stream.size(), expect);
            } catch (const VideoReaderFailure&) {
                // A reported failure leaves no views to open, so this file gives just the one
                // seed.
                continue;
            }
            // The next call indexes views 0 to 2.
            if (pass.views.size() < 3) continue;
            // Out of order and with one repeated, so the seed covers times that go back or stand
            // still.
            write(
                views_stream_of({&pass.views[1], &pass.views[0], &pass.views[2], &pass.views[2]}));
        }
        std::printf("%d seeds in %s\n", n, seeds.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "video_exchange_dump: %s\n", error.what());
        return 1;
    }
    return 0;
}
