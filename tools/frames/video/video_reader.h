// Reads a user's video file in child processes (../sandbox.h): FFmpeg's demuxers and decoders
// run there under limits of time and memory, so a file that crashes, hangs or exhausts them
// ends in one InputError, never in a crash or hang of the command. The child sends back
// frames over a checked exchange (video_exchange.h). The clip is decoded once: each frame kept
// comes as a small grey view to follow the turn by, with a compressed colour view at the
// pictures' size; the few views the pictures are made of are then decompressed in a second
// child, so that nothing the first child made is parsed by the command itself.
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

// One grey view of a frame, small, to follow the turn by.
struct AnalysisFrame {
    double time_s = 0;               // presentation time, from the first frame's
    std::vector<std::uint8_t> grey;  // width_px x height_px of AnalysisVideo, 8-bit luma
                                     // (full range, gamma as stored), rows top to bottom
};

// A frame at the pictures' size as the reader kept it: its Y'CbCr planes (4:2:0, 8-bit) as
// the stream has them, compressed (JPEG). Opaque here: only read_full_frames opens it, in a
// child, and turns it into sRGB.
struct KeptView {
    double time_s = 0;                // as in AnalysisFrame
    int width_px = 0, height_px = 0;  // as displayed
    int matrix = 0;                   // its planes' Y'CbCr matrix (libswscale's SWS_CS_ code)
    bool full_range = false;          // its planes' range: full, or video's 16-235
    bool pq = false;                  // HDR with the PQ transfer (mapped to SDR when opened)
    std::vector<std::uint8_t> jpeg;
};

// The views read_analysis_frames keeps for the pictures: each frame fitted (scaled down, never
// up, keeping the aspect ratio) within max_width_px x max_height_px, about at most max_per_s of
// them a second. None where max_width_px is 0.
struct ViewRequest {
    int max_width_px = 0, max_height_px = 0;
    double max_per_s = 30;
};

// The whole clip: its frames small and grey, and the views kept for the pictures.
struct AnalysisVideo {
    VideoInfo info;
    int width_px = 0, height_px = 0;    // of every frame here (display orientation)
    std::vector<AnalysisFrame> frames;  // in presentation order, times strictly increasing
    std::vector<KeptView> views;        // as frames, all of one size; empty if none asked for
    int lost_frames = 0;                // frames of damaged stretches that did not decode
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

// Reads the whole clip in a child and returns its frames as grey views whose longer side is
// at most max_side_px (never scaled up), about at most max_frames_per_s of them a second of
// the clip (frames in between may be left out, and frames that no other frame refers to need
// not be decoded), and the views `views` asks for. Throws InputError naming the file for
// anything but a video with a picture stream that decodes: not a video, empty, audio only,
// cut short, too large (naming the limit), a stream that does not decode, a reader that
// crashes or runs out of time or memory.
// Call it while the process runs one thread (it forks).
AnalysisVideo read_analysis_frames(const std::filesystem::path& file, int max_side_px,
                                   double max_frames_per_s, const VideoLimits& limits,
                                   const ViewRequest& views = {});

// The views of `video` (read from `file`) at times_s, each the view whose time is the latest
// at or before it (the first view for a time before it), in the order asked, in full colour:
// decompressed in a child, under the limits. Throws InputError naming the file if that fails,
// std::logic_error if `video` holds no views.
// Call it while the process runs one thread (it forks).
std::vector<FullFrame> read_full_frames(const std::filesystem::path& file,
                                        const AnalysisVideo& video,
                                        const std::vector<double>& times_s,
                                        const VideoLimits& limits);

}  // namespace carousel::frames
