// Reads a user's video file in child processes (../sandbox.h): FFmpeg's demuxers and decoders
// run there under limits of time and memory, so a file that crashes, hangs or exhausts them
// ends in one InputError, never in a crash or hang of the command. The child sends back
// frames over a checked exchange (video_exchange.h), in two passes: small grey frames of the
// whole clip to follow the turn, then the few frames the pictures are made of, in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace carousel::frames {

// Limits on the child that reads a video, and on the videos taken.
struct VideoLimits {
    double time_limit_s = 120;                                // wall-clock time, per pass
    std::size_t memory_limit_bytes = std::size_t{4} << 30;    // address space
    std::uintmax_t max_file_bytes = std::uintmax_t{8} << 30;  // the video file itself
    int max_side_px = 4096;                                   // a frame's longer side, as stored
    double max_duration_s = 600;                              // the clip's length
};

// What the reader found in the file. Sizes are as displayed: the stored display rotation is
// applied and pixels are square (the sample aspect ratio applied).
struct VideoInfo {
    int width_px = 0, height_px = 0;
    double duration_s = 0;
    double frames_per_s = 0;
    std::string codec;     // FFmpeg's short name: "h264", "hevc", "vp9", "av1", ...
    int bit_depth = 8;     // of the stored samples
    bool hdr = false;      // a PQ or HLG transfer: mapped to SDR sRGB (see the reader)
    int rotation_deg = 0;  // the display rotation applied: 0, 90, 180 or 270, clockwise
};

// A small grey view of one frame, to follow the turn by.
struct AnalysisFrame {
    double time_s = 0;               // presentation time, from the first frame's
    std::vector<std::uint8_t> grey;  // width_px x height_px of AnalysisVideo, 8-bit luma
                                     // (full range, gamma as stored), rows top to bottom
};

// Pass 1: the whole clip, small.
struct AnalysisVideo {
    VideoInfo info;
    int width_px = 0, height_px = 0;     // of every frame here (display orientation)
    std::vector<AnalysisFrame> frames;   // in presentation order, times strictly increasing
    int lost_frames = 0;                 // frames of damaged stretches that did not decode
};

// A frame in full, as displayed: 8-bit sRGB, rows top to bottom, no padding.
struct FullFrame {
    double time_s = 0;  // its presentation time, as in AnalysisFrame
    int width_px = 0, height_px = 0;
    std::vector<std::uint8_t> rgb;
};

// Whether the file's first bytes are those of a container the reader takes (MP4/MOV's
// "ftyp" box, Matroska/WebM's EBML header): a video by its content, not its name. Reads only
// the first bytes; the child decides for certain.
bool looks_like_video(const std::filesystem::path& file);

// Pass 1: reads the whole clip in a child and returns its frames as grey views whose longer
// side is at most max_side_px (never scaled up), about at most max_frames_per_s of them a
// second of the clip (frames in between may be left out, and frames that no other frame
// refers to need not be decoded). Throws InputError naming the file for anything but a
// video with a picture stream that decodes: not a video, empty, audio only, cut short, too
// large (naming the limit), a stream that does not decode, a reader that crashes or runs out
// of time or memory.
// Call it while the process runs one thread (it forks).
AnalysisVideo read_analysis_frames(const std::filesystem::path& file, int max_side_px,
                                   double max_frames_per_s, const VideoLimits& limits);

// Pass 2: the frames shown at times_s (each the frame whose presentation time is the latest
// at or before it), in the order asked, in full colour, scaled down (never up, keeping the
// aspect ratio) to fit within max_width_px x max_height_px. Throws InputError as pass 1.
// Call it while the process runs one thread (it forks).
std::vector<FullFrame> read_full_frames(const std::filesystem::path& file,
                                        const std::vector<double>& times_s, int max_width_px,
                                        int max_height_px, const VideoLimits& limits);

}  // namespace carousel::frames
