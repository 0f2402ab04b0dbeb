// Encodes RGB frames into a video file with FFmpeg's libraries, as a phone or camera would
// write one: the tests' and the benchmark's videos. Frames are pushed one at a time, so a long
// clip never sits in memory.
//
//   VideoMaker maker({.file = "clip.mp4", .codec = VideoCodec::kH264, .width_px = 320, ...});
//   for (...) maker.push(rgb);  // width_px * height_px * 3 bytes, rows top to bottom
//   maker.finish();
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace carousel::frames::testing {

// The encoders the maker can use.
enum class VideoCodec {
    kH264,    // libx264, 8-bit 4:2:0
    kHevc,    // libx265, 8-bit 4:2:0
    kHevc10,  // libx265, 10-bit 4:2:0 (yuv420p10le)
    kVp8,     // libvpx
    kVp9,     // libvpx-vp9
    kAv1,     // libsvtav1, else libaom-av1
};

// The YUV matrix the frames are stored with (also what the stream is tagged with).
enum class ColourMatrix { kBt601, kBt709, kBt2020 };

// The transfer the stream is tagged with: the samples are not changed by it.
enum class Transfer { kSdr, kPq, kHlg };

struct VideoMakerOptions {
    std::filesystem::path file;  // the container follows the name: .mp4 .mov .webm .mkv
    VideoCodec codec = VideoCodec::kH264;
    int width_px = 320, height_px = 240;  // as stored (before the display rotation); libx265
                                          // wants at least 64 x 64
    int frames_per_s_num = 30, frames_per_s_den = 1;  // the frame rate, a fraction
    int gop_frames = 30;                              // frames from one keyframe to the next
    int b_frames = -1;             // B-frames between references; -1 the preset's
    int rotation_deg = 0;          // display rotation, clockwise: 0, 90, 180, 270
    int sar_num = 1, sar_den = 1;  // sample (pixel) aspect ratio, width / height
    bool full_range = false;       // full (0-255) rather than limited (16-235) range
    ColourMatrix matrix = ColourMatrix::kBt709;
    Transfer transfer = Transfer::kSdr;
    int quality = 23;    // the encoder's constant-quality level (CRF; lower is better)
    std::string preset;  // the encoder's speed preset ("ultrafast", ...); empty: fast
    int threads = 0;     // encoder threads; 0: all cores
};

// Whether FFmpeg here has an encoder for the codec.
bool have_encoder(VideoCodec codec);

// Writes one video file. Throws std::runtime_error on any failure of FFmpeg's.
class VideoMaker {
public:
    // Opens the file and the encoder; writes the container's header.
    explicit VideoMaker(const VideoMakerOptions& options);
    // Finishes the file if finish() was not called (errors are then ignored).
    ~VideoMaker();
    VideoMaker(const VideoMaker&) = delete;
    VideoMaker& operator=(const VideoMaker&) = delete;
    // Encodes the next frame: width_px * height_px * 3 bytes of 8-bit sRGB, rows top to bottom.
    void push(const std::uint8_t* rgb);
    // Flushes the encoder and writes the container's index; the file is then complete.
    void finish();
    // Frames pushed so far.
    int frames() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes a file holding only an audio track (AAC in .mp4/.m4a, FLAC in .mkv/.flac) of a tone.
void make_audio_file(const std::filesystem::path& file, double duration_s);

}  // namespace carousel::frames::testing
