// model_frames_try MODEL OUT_DIR [SAMPLES]: renders MODEL's 24 pictures as PPM files, for a
// look by eye while working on the renderer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model_frames.h"

namespace {
class PrintProgress : public carousel::frames::Progress {
public:
    void picture_done(int done, int total) override {
        // The carriage return redraws the count in place on one line. No newline follows it, so
        // main prints one at the end.
        std::fprintf(stderr, "\r%d/%d", done, total);
    }
    void note(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};
}  // namespace

int main(int argc, char** argv) {
    using namespace carousel::frames;
    // Status 2 means missing arguments; status 1, below, means an InputError.
    if (argc < 3) return 2;
    ModelOptions options;
    if (argc > 3) options.samples_per_pixel = std::atoi(argv[3]);
    PrintProgress progress;
    try {
        const auto pictures = pictures_from_model(argv[1], options, progress);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // Names count from 1, so pictures[0] becomes Image1.ppm. OUT_DIR must already exist,
            // as ofstream creates no directories. Binary mode keeps pixel bytes equal to a newline
            // from being translated.
            std::ofstream out(std::string(argv[2]) + "/Image" + std::to_string(i + 1) + ".ppm",
                              std::ios::binary);
            // In P6 a maximum of 255 means one byte per sample, so rgb must hold width * height *
            // 3 bytes.
            out << "P6\n" << kPictureWidthPx << " " << kPictureHeightPx << "\n255\n";
            out.write(reinterpret_cast<const char*>(pictures[i].rgb.data()),
                      static_cast<std::streamsize>(pictures[i].rgb.size()));
        }
    } catch (const InputError& e) {
        std::fprintf(stderr, "carousel-frames: %s: %s\n", e.file().c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "\n");
    return 0;
}
