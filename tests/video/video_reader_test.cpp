// The video reader on videos made here with FFmpeg's encoders: sizes as displayed under a
// display rotation and a pixel aspect ratio, colours back through each range and bit depth,
// times, the frame shown at a time asked; and the bad files and limits, each with its line.
#include "video_reader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frames.h"
#include "video_maker.h"

namespace carousel::frames {
namespace {

using testing::ColourMatrix;
using testing::Transfer;
using testing::VideoCodec;
using testing::VideoMaker;
using testing::VideoMakerOptions;

constexpr int kW = 320, kH = 240;
constexpr std::uint8_t kPatch[3] = {200, 60, 40};  // the colour in the middle of every frame

// A frame as stored: mid grey, a white block at the top-left corner (where the rotation
// takes it), a coloured patch in the middle, and the frame's number in binary as eight
// blocks along the bottom (white for a one).
std::vector<std::uint8_t> test_frame(int number) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kW) * kH * 3, 128);
    const auto fill = [&](int x0, int y0, int w, int h, const std::uint8_t c[3]) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (int k = 0; k < 3; ++k)
                    rgb[(static_cast<std::size_t>(y) * kW + x) * 3 + k] = c[k];
    };
    const std::uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    fill(0, 0, 48, 48, white);
    fill(120, 80, 80, 80, kPatch);
    for (int bit = 0; bit < 8; ++bit)
        fill(16 + bit * 36, 196, 28, 40, (number >> bit) & 1 ? white : black);
    return rgb;
}

// The number test_frame wrote into an unrotated frame (scaled to its width).
int frame_number(const FullFrame& frame) {
    const double scale = static_cast<double>(frame.width_px) / kW;
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        double sum = 0;
        int count = 0;
        for (int y = static_cast<int>(206 * scale); y < static_cast<int>(226 * scale); ++y)
            for (int x = static_cast<int>((22 + bit * 36) * scale);
                 x < static_cast<int>((38 + bit * 36) * scale); ++x) {
                sum += frame.rgb[(static_cast<std::size_t>(y) * frame.width_px + x) * 3 + 1];
                ++count;
            }
        if (count > 0 && sum / count > 128) number |= 1 << bit;
    }
    return number;
}

class VideoReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("video_reader_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Makes a video of `frames` test frames.
    std::filesystem::path make(const std::string& name, VideoMakerOptions options,
                               int frames = 45) {
        options.file = dir_ / name;
        options.width_px = kW;
        options.height_px = kH;
        options.threads = 2;
        VideoMaker maker(options);
        for (int i = 0; i < frames; ++i) maker.push(test_frame(i).data());
        maker.finish();
        return options.file;
    }

    std::filesystem::path dir_;
};

// The mean of a w x h block at (x0, y0) of an image of `channels` channels, channel k.
double mean(const std::vector<std::uint8_t>& image, int width, int channels, int k, int x0, int y0,
            int w, int h) {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            sum += image[(static_cast<std::size_t>(y) * width + x) * channels + k];
    return sum / (w * h);
}

struct GoodCase {
    const char* name;
    const char* file;
    VideoCodec codec;
    int rotation_deg;
    int sar_num, sar_den;
    bool full_range;
    ColourMatrix matrix;
    int shown_w, shown_h;    // displayed size
    const char* codec_name;  // as the reader reports it
    int bit_depth;
};

// Sizes as displayed, the corner block where the rotation takes it, the patch's colour and
// mid grey through each codec, range and bit depth, and the times.
TEST_F(VideoReaderTest, ReadsEachCodecRotationAspectAndRange) {
    const GoodCase cases[] = {
        {"h264", "a.mp4", VideoCodec::kH264, 0, 1, 1, false, ColourMatrix::kBt709, 320, 240, "h264",
         8},
        {"h264 turned 90", "b.mp4", VideoCodec::kH264, 90, 1, 1, false, ColourMatrix::kBt601, 240,
         320, "h264", 8},
        {"hevc turned 180", "c.mp4", VideoCodec::kHevc, 180, 1, 1, false, ColourMatrix::kBt709, 320,
         240, "hevc", 8},
        {"hevc 10-bit turned 270, full range", "d.mov", VideoCodec::kHevc10, 270, 1, 1, true,
         ColourMatrix::kBt2020, 240, 320, "hevc", 10},
        {"h264 wide pixels, full range", "e.mp4", VideoCodec::kH264, 0, 4, 3, true,
         ColourMatrix::kBt709, 427, 240, "h264", 8},
        {"h264 tall pixels", "f.mkv", VideoCodec::kH264, 0, 3, 4, false, ColourMatrix::kBt709, 320,
         320, "h264", 8},
        {"vp9", "g.webm", VideoCodec::kVp9, 0, 1, 1, false, ColourMatrix::kBt709, 320, 240, "vp9",
         8},
        {"vp8", "h.webm", VideoCodec::kVp8, 0, 1, 1, false, ColourMatrix::kBt601, 320, 240, "vp8",
         8},
        {"av1", "i.mkv", VideoCodec::kAv1, 0, 1, 1, false, ColourMatrix::kBt709, 320, 240, "av1",
         8},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!testing::have_encoder(c.codec)) {
            ADD_FAILURE() << "no encoder here for " << c.name;
            continue;
        }
        VideoMakerOptions options;
        options.codec = c.codec;
        options.rotation_deg = c.rotation_deg;
        options.sar_num = c.sar_num;
        options.sar_den = c.sar_den;
        options.full_range = c.full_range;
        options.matrix = c.matrix;
        options.quality = 18;
        const std::filesystem::path file = make(c.file, options);
        EXPECT_TRUE(looks_like_video(file));

        const AnalysisVideo video =
            read_analysis_frames(file, 160, 30, VideoLimits{}, {1000, 1000});
        EXPECT_EQ(video.info.width_px, c.shown_w);
        EXPECT_EQ(video.info.height_px, c.shown_h);
        EXPECT_EQ(video.info.rotation_deg, c.rotation_deg);
        EXPECT_EQ(video.info.codec, c.codec_name);
        EXPECT_EQ(video.info.bit_depth, c.bit_depth);
        EXPECT_FALSE(video.info.hdr);
        EXPECT_NEAR(video.info.frames_per_s, 30, 0.01);
        EXPECT_NEAR(video.info.duration_s, 1.5, 0.05);
        EXPECT_EQ(video.lost_frames, 0);
        // The longer side at 160, the aspect as displayed.
        EXPECT_EQ(std::max(video.width_px, video.height_px), 160);
        EXPECT_NEAR(static_cast<double>(video.width_px) / video.height_px,
                    static_cast<double>(c.shown_w) / c.shown_h, 0.02);
        ASSERT_GE(video.frames.size(), 40u);  // all 45 wanted at 30 a second
        EXPECT_NEAR(video.frames.front().time_s, 0, 1e-6);
        EXPECT_NEAR(video.frames.back().time_s, 44 / 30.0, 1e-3);
        for (std::size_t i = 1; i < video.frames.size(); ++i)
            EXPECT_GT(video.frames[i].time_s, video.frames[i - 1].time_s);
        const AnalysisFrame& grey = video.frames[10];
        ASSERT_EQ(grey.grey.size(), static_cast<std::size_t>(video.width_px) * video.height_px);
        // The mean of a 6 x 6 block around where the stored frame's (x, y) shows.
        const auto shown = [&](double x, double y) {
            double u = x / kW, v = y / kH;
            if (c.rotation_deg == 90) u = 1 - y / kH, v = x / kW;
            if (c.rotation_deg == 180) u = 1 - x / kW, v = 1 - y / kH;
            if (c.rotation_deg == 270) u = y / kH, v = 1 - x / kW;
            const int px =
                std::clamp(static_cast<int>(u * video.width_px) - 3, 0, video.width_px - 6);
            const int py =
                std::clamp(static_cast<int>(v * video.height_px) - 3, 0, video.height_px - 6);
            return mean(grey.grey, video.width_px, 1, 0, px, py, 6, 6);
        };
        // The white block at the stored top-left corner, where the rotation takes it.
        EXPECT_GT(shown(12, 12), 230);
        // Mid grey (sRGB 128) comes back as luma 128 in full range, whatever the stream's.
        EXPECT_NEAR(shown(300, 12), 128, 4);
        EXPECT_NEAR(shown(280, 120), 128, 4);
        EXPECT_NEAR(shown(12, 150), 128, 4);

        // In full colour: the patch's colour in the middle, at the displayed size.
        const std::vector<FullFrame> full = read_full_frames(file, video, {0.5}, {});
        ASSERT_EQ(full.size(), 1u);
        EXPECT_EQ(full[0].width_px, c.shown_w);
        EXPECT_EQ(full[0].height_px, c.shown_h);
        ASSERT_EQ(full[0].rgb.size(), static_cast<std::size_t>(c.shown_w) * c.shown_h * 3);
        // The corner block where the rotation takes it, in full colour too.
        const int corner_x = c.rotation_deg == 90 || c.rotation_deg == 180 ? c.shown_w - 12 : 4;
        const int corner_y = c.rotation_deg == 180 || c.rotation_deg == 270 ? c.shown_h - 12 : 4;
        EXPECT_GT(mean(full[0].rgb, c.shown_w, 3, 1, corner_x, corner_y, 8, 8), 230);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(
                mean(full[0].rgb, c.shown_w, 3, k, c.shown_w / 2 - 5, c.shown_h / 2 - 5, 10, 10),
                kPatch[k], 8)
                << "channel " << k;
    }
}

// Each time asked gives the frame shown then (the latest at or before it), in the order asked,
// its view that of its own frame across the stretches decoded side by side (B-frames, HEVC's
// open GOPs); the size fits the box asked.
TEST_F(VideoReaderTest, FullFramesAreThoseShownAtTheTimesAsked) {
    for (const VideoCodec codec : {VideoCodec::kH264, VideoCodec::kHevc, VideoCodec::kVp9}) {
        SCOPED_TRACE(static_cast<int>(codec));
        VideoMakerOptions options;
        options.codec = codec;
        options.gop_frames = 24;
        options.b_frames = codec == VideoCodec::kVp9 ? -1 : 3;
        options.quality = 18;
        const std::filesystem::path file =
            make(codec == VideoCodec::kVp9 ? "n.webm" : "n.mp4", options, 200);
        const AnalysisVideo video = read_analysis_frames(file, 64, 30, {}, {1000, 1000});
        ASSERT_EQ(video.frames.size(), 200u);
        const std::vector<double> times = {0.0,  6.6,  0.5, 0.51, 0.52, 3.0,   3.034,
                                           6.65, 1.25, 6.0, 0.0,  2.99, 100.0, 0.030};
        const std::vector<FullFrame> frames = read_full_frames(file, video, times, {});
        ASSERT_EQ(frames.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            const int expected = std::min(199, static_cast<int>(std::floor(times[i] * 30 + 1e-6)));
            EXPECT_EQ(frame_number(frames[i]), expected) << "at " << times[i] << " s";
            EXPECT_NEAR(frames[i].time_s, expected / 30.0, 1e-3);
        }
        // Scaled down to fit, never up, the aspect kept; the frame's own view whether it is
        // scaled at once (200 wide), halved first (120), or only halved (80, twice).
        struct Sized {
            int box, w, h;
        };
        for (const Sized sized : {Sized{200, 200, 150}, Sized{120, 120, 90}, Sized{80, 80, 60}}) {
            const int box = sized.box, w = sized.w, h = sized.h;
            SCOPED_TRACE(box);
            const AnalysisVideo small_views = read_analysis_frames(file, 64, 30, {}, {box, box});
            const std::vector<FullFrame> small =
                read_full_frames(file, small_views, {1.0, 3.0}, {});
            ASSERT_EQ(small.size(), 2u);
            EXPECT_EQ(small[0].width_px, w);
            EXPECT_EQ(small[0].height_px, h);
            EXPECT_EQ(frame_number(small[0]), 30);
            EXPECT_EQ(frame_number(small[1]), 90);
            const auto middle = [&](int k) {
                return mean(small[0].rgb, w, 3, k, w * 7 / 16, h * 7 / 16, w / 8, h / 8);
            };
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(middle(k), kPatch[k], 8) << "channel " << k;
        }
    }
}

// The clip is decoded as stretches between keyframes side by side: where they meet, no frame
// is lost or doubled, also with B-frames and HEVC's open GOPs (frames shown before the
// keyframe they follow in the stream).
TEST_F(VideoReaderTest, AnalysisHasEveryFrameOnceAcrossKeyframes) {
    for (const VideoCodec codec : {VideoCodec::kH264, VideoCodec::kHevc, VideoCodec::kVp9}) {
        SCOPED_TRACE(static_cast<int>(codec));
        VideoMakerOptions options;
        options.codec = codec;
        options.gop_frames = 12;
        options.b_frames = codec == VideoCodec::kVp9 ? -1 : 3;
        options.quality = 18;
        const std::filesystem::path file =
            make(codec == VideoCodec::kVp9 ? "all.webm" : "all.mp4", options, 150);
        const AnalysisVideo video = read_analysis_frames(file, 320, 30, {});
        ASSERT_EQ(video.width_px, kW);
        ASSERT_EQ(video.frames.size(), 150u);
        EXPECT_EQ(video.lost_frames, 0);
        for (std::size_t i = 0; i < video.frames.size(); ++i) {
            const AnalysisFrame& frame = video.frames[i];
            EXPECT_NEAR(frame.time_s, static_cast<double>(i) / 30, 2e-3);
            // The grey frame read as the green of a colour one.
            FullFrame as_rgb{frame.time_s, kW, kH,
                             std::vector<std::uint8_t>(frame.grey.size() * 3)};
            for (std::size_t p = 0; p < frame.grey.size(); ++p)
                as_rgb.rgb[p * 3 + 1] = frame.grey[p];
            EXPECT_EQ(frame_number(as_rgb), static_cast<int>(i)) << "at " << frame.time_s << " s";
        }
    }
}

// At most about max_frames_per_s frames a second are sent, spanning the clip.
TEST_F(VideoReaderTest, AnalysisKeepsToTheFrameRateAsked) {
    VideoMakerOptions options;
    options.gop_frames = 60;
    const std::filesystem::path file = make("rate.mp4", options, 90);
    const AnalysisVideo video = read_analysis_frames(file, 100, 10, {});
    EXPECT_NEAR(video.info.duration_s, 3, 0.05);
    EXPECT_GE(video.frames.size(), 15u);
    EXPECT_LE(video.frames.size(), 31u);
    EXPECT_LT(video.frames.front().time_s, 0.2);
    EXPECT_GT(video.frames.back().time_s, 2.6);
    for (std::size_t i = 1; i < video.frames.size(); ++i)
        EXPECT_GT(video.frames[i].time_s, video.frames[i - 1].time_s + 0.05);
}

// HDR: a PQ stream's light mapped into SDR (mid grey's signal, about 92 cd/m2, comes out
// near the sRGB of 92/203 of white), flagged as HDR.
TEST_F(VideoReaderTest, MapsPqToSdr) {
    VideoMakerOptions options;
    options.codec = VideoCodec::kHevc10;
    options.matrix = ColourMatrix::kBt2020;
    options.transfer = Transfer::kPq;
    const std::filesystem::path file = make("pq.mp4", options, 10);
    const AnalysisVideo video = read_analysis_frames(file, 160, 30, {}, {1000, 1000});
    EXPECT_TRUE(video.info.hdr);
    const std::vector<FullFrame> full = read_full_frames(file, video, {0.1}, {});
    ASSERT_EQ(full.size(), 1u);
    // ST 2084: signal 128/255 is this much light, in cd/m2.
    const double e = std::pow(128 / 255.0, 1 / 78.84375);
    const double nits = 10000 * std::pow(std::max(e - 0.8359375, 0.0) / (18.8515625 - 18.6875 * e),
                                         1 / 0.1593017578125);
    const double linear = nits / 203;
    const double srgb = 255 * (1.055 * std::pow(linear, 1 / 2.4) - 0.055);
    EXPECT_NEAR(mean(full[0].rgb, kW, 3, 1, 150, 10, 10, 10), srgb, 8);
}

// The address space this process holds now, bytes (what the child's memory limit counts).
std::size_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    ADD_FAILURE() << "no VmSize in /proc/self/status";
    return 0;
}

struct BadCase {
    const char* name;
    std::filesystem::path file;
    VideoLimits limits;
    const char* line;  // part of the error's line
};

// Bad files and limits: each an InputError naming the file, with its line.
TEST_F(VideoReaderTest, BadInputsEachGiveTheirLine) {
    const std::filesystem::path text = dir_ / "notes.mp4";
    std::ofstream(text) << "These are my notes about the turntable, not a video.\n";
    const std::filesystem::path empty = dir_ / "empty.mp4";
    std::ofstream{empty};
    const std::filesystem::path audio = dir_ / "sound.mp4";
    testing::make_audio_file(audio, 1.0);
    const std::filesystem::path audio_mkv = dir_ / "sound.mkv";
    testing::make_audio_file(audio_mkv, 1.0);
    VideoMakerOptions options;
    const std::filesystem::path good = make("good.mp4", options, 90);
    // An MP4 writes its index last: cut short, nothing of it can be read.
    const std::filesystem::path cut = dir_ / "cut.mp4";
    std::filesystem::copy_file(good, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(good) / 2);
    // Its pictures all overwritten: the boxes are walked to the "mdat" box, whose content
    // becomes noise; the index ("moov", written last) stays whole.
    const std::filesystem::path garbage = make("garbage.mp4", options, 30);
    {
        std::fstream io(garbage, std::ios::in | std::ios::out | std::ios::binary);
        std::streamoff at = 0;
        for (;;) {
            unsigned char head[8] = {};
            io.seekg(at);
            ASSERT_TRUE(io.read(reinterpret_cast<char*>(head), 8));
            const std::streamoff box =
                (std::streamoff{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
            ASSERT_GE(box, 8);
            if (std::string(reinterpret_cast<char*>(head) + 4, 4) == "mdat") {
                io.seekp(at + 8);
                std::mt19937 random(11);
                for (std::streamoff i = 8; i < box; ++i) io.put(static_cast<char>(random()));
                break;
            }
            at += box;
        }
    }
    const std::filesystem::path folder = dir_ / "folder.mp4";
    std::filesystem::create_directories(folder);

    VideoLimits small_frames;
    small_frames.max_side_px = 200;
    VideoLimits short_clips;
    short_clips.max_duration_s = 2;
    VideoLimits big_file;
    big_file.max_file_bytes = 1000;

    const BadCase cases[] = {
        {"text named .mp4", text, {}, "is not a video (neither MP4/MOV nor Matroska/WebM)"},
        {"empty", empty, {}, "is empty"},
        {"sound only, MP4", audio, {}, "holds sound only, no pictures"},
        {"sound only, Matroska", audio_mkv, {}, "holds sound only, no pictures"},
        {"an MP4 cut short", cut, {}, "is not a video FFmpeg can read"},
        {"a folder", folder, {}, "is a folder, not a video"},
        {"pictures that do not decode", garbage, {}, "stream of which no frame decodes"},
        {"missing", dir_ / "none.mp4", {}, "does not exist"},
        {"frames too large", good, small_frames,
         "is 320 x 240 pixels; at most 200 on the longer side"},
        {"too long", good, short_clips, "lasts 3 s; at most 2 s"},
        {"file too large", good, big_file, "is larger than the 0 MiB a video may be"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read_analysis_frames(c.file, 160, 15, c.limits, {640, 480});
            ADD_FAILURE() << "read without an error";
        } catch (const InputError& error) {
            EXPECT_EQ(error.file(), c.file);
            EXPECT_NE(std::string(error.what()).find(c.line), std::string::npos) << error.what();
        }
    }
    EXPECT_FALSE(looks_like_video(text));
    EXPECT_FALSE(looks_like_video(empty));
}

// A Matroska file cut short gives what it holds, its duration that of what is there; a
// damaged stretch in the middle is skipped and counted.
TEST_F(VideoReaderTest, CutShortAndDamagedFilesGiveWhatTheyHold) {
    VideoMakerOptions options;
    options.gop_frames = 15;
    const std::filesystem::path good = make("whole.mkv", options, 150);
    const auto size = std::filesystem::file_size(good);

    const std::filesystem::path cut = dir_ / "cut.mkv";
    std::filesystem::copy_file(good, cut);
    std::filesystem::resize_file(cut, size / 2);
    const AnalysisVideo half = read_analysis_frames(cut, 160, 30, {}, {640, 480});
    EXPECT_GT(half.info.duration_s, 1.0);
    EXPECT_LT(half.info.duration_s, 4.0);
    EXPECT_NEAR(half.frames.back().time_s, half.info.duration_s, 0.2);
    const std::vector<FullFrame> last = read_full_frames(cut, half, {4.9}, {});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_NEAR(last[0].time_s, half.frames.back().time_s, 0.05);

    // An MP4's index stays whole when its pictures are damaged (Matroska's clusters would
    // lose their frames' framing).
    const std::filesystem::path damaged = make("damaged.mp4", options, 150);
    {
        const auto mp4_size = std::filesystem::file_size(damaged);
        std::fstream io(damaged, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(static_cast<std::streamoff>(mp4_size * 2 / 5));
        std::mt19937 random(7);
        for (std::size_t i = 0; i < mp4_size / 20; ++i) io.put(static_cast<char>(random()));
    }
    const AnalysisVideo video = read_analysis_frames(damaged, 160, 30, {});
    EXPECT_GT(video.lost_frames, 0);
    EXPECT_LT(video.frames.size(), 150u);
    EXPECT_GT(video.frames.size(), 75u);
    EXPECT_NEAR(video.info.duration_s, 5.0, 0.1);
    for (std::size_t i = 1; i < video.frames.size(); ++i)
        EXPECT_GT(video.frames[i].time_s, video.frames[i - 1].time_s);
}

// Out of memory: the reader's child, limited to 4 MiB of address space more than its parent
// held, cannot have even one frame's buffer of a 4K clip (12 MB), whatever the number of cores
// and decoder threads. The limit counts address space, and memory a process has freed but
// keeps mapped serves new allocations without counting, so the reading runs in a new process
// of this test program (the next test, told the clip by CAROUSEL_OOM_CLIP), and the clip is
// made in another.
TEST_F(VideoReaderTest, OutOfMemoryGivesItsLine) {
    VideoMakerOptions options;
    options.file = dir_ / "big.mp4";
    options.width_px = 3840;
    options.height_px = 2160;
    options.preset = "ultrafast";
    const pid_t maker_pid = fork();
    ASSERT_GE(maker_pid, 0);
    if (maker_pid == 0) {
        VideoMaker maker(options);
        const std::vector<std::uint8_t> grey(std::size_t{3840} * 2160 * 3, 128);
        for (int i = 0; i < 4; ++i) maker.push(grey.data());
        maker.finish();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(maker_pid, &status, 0), maker_pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string command = "CAROUSEL_OOM_CLIP='" + options.file.string() + "' /proc/" +
                                std::to_string(getpid()) +
                                "/exe --gtest_filter=VideoReaderTest.OutOfMemoryInANewProcess "
                                ">'" +
                                (dir_ / "oom.log").string() + "' 2>&1";
    const int exit_status = std::system(command.c_str());
    std::ifstream log(dir_ / "oom.log");
    const std::string printed{std::istreambuf_iterator<char>(log), {}};
    EXPECT_EQ(exit_status, 0) << printed;
    EXPECT_NE(printed.find("[  PASSED  ] 1 test"), std::string::npos) << printed;
}

// The reading half of OutOfMemoryGivesItsLine, in a process of its own; skipped when run
// alone.
TEST_F(VideoReaderTest, OutOfMemoryInANewProcess) {
    const char* clip = std::getenv("CAROUSEL_OOM_CLIP");
    if (clip == nullptr) GTEST_SKIP() << "run by OutOfMemoryGivesItsLine";
    const std::filesystem::path file = clip;
    VideoLimits little_memory;
    little_memory.memory_limit_bytes = address_space_bytes() + (std::size_t{4} << 20);
    try {
        read_analysis_frames(file, 160, 15, little_memory, {640, 480});
        ADD_FAILURE() << "read without an error";
    } catch (const InputError& error) {
        EXPECT_EQ(error.file(), file);
        EXPECT_NE(std::string(error.what()).find("of memory the video reader may use"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace carousel::frames
