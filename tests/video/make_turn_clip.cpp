// make_turn_clip KIND FILE: writes a test clip of the rendered box (turn_clip.h), 480 x 360 at
// 30 frames a second, H.264 unless FILE ends in .webm (VP9). KIND:
//   ccw       a turn and a bit, counter-clockwise, at an uneven pace
//   cw        the same, clockwise
//   rotated   ccw, stored on its side with a display rotation of 90 degrees (as phones do)
//   partial   about 0.7 of a turn
//   still     nothing turns
//   fast      0.6 s of a fast turn: too few distinct views
//   wide      a second of grey frames 4112 pixels wide: beyond the reader's limit on size
//   audio     no video at all: an audio track alone
#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "turn_clip.h"
#include "video_maker.h"

using namespace carousel::frames::testing;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_turn_clip KIND FILE (see the source)\n");
        return 2;
    }
    const std::string kind = argv[1], file = argv[2];
    ClipOptions options;
    if (kind != "audio" && kind != "wide" && !named_clip(kind, &options)) {
        std::fprintf(stderr, "make_turn_clip: unknown kind %s\n", kind.c_str());
        return 2;
    }
    try {
        if (kind == "audio") {
            make_audio_file(file, 2);
            return 0;
        }
        if (kind == "wide") {
            VideoMakerOptions wide;
            wide.file = file;
            wide.width_px = 4112;
            wide.height_px = 64;
            wide.preset = "ultrafast";
            VideoMaker maker(wide);
            const std::vector<std::uint8_t> grey(std::size_t{4112} * 64 * 3, 128);
            for (int i = 0; i < 30; ++i) maker.push(grey.data());
            maker.finish();
            return 0;
        }
        const ClipRenderer renderer(options.width_px, options.height_px);
        const Clip clip = renderer.clip(options);
        const bool rotated = kind == "rotated";
        VideoMakerOptions maker_options;
        maker_options.file = file;
        maker_options.codec = file.ends_with(".webm") ? VideoCodec::kVp9 : VideoCodec::kH264;
        maker_options.width_px = rotated ? clip.height_px : clip.width_px;
        maker_options.height_px = rotated ? clip.width_px : clip.height_px;
        maker_options.rotation_deg = rotated ? 90 : 0;
        maker_options.preset = "ultrafast";
        if (maker_options.codec == VideoCodec::kVp9) maker_options.quality = 32;
        VideoMaker maker(maker_options);
        for (const auto& rgb : clip.rgb) {
            cv::Mat frame(clip.height_px, clip.width_px, CV_8UC3,
                          const_cast<std::uint8_t*>(rgb.data()));
            if (!rotated) {
                maker.push(frame.data);
                continue;
            }
            // Stored turned a quarter counter-clockwise: shown upright by turning it clockwise.
            cv::Mat stored;
            cv::rotate(frame, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
            maker.push(stored.data);
        }
        maker.finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_turn_clip: %s\n", error.what());
        return 1;
    }
    return 0;
}
