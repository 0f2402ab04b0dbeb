// Checks of the 24 embedded pictures as committed: each a baseline JFIF 1.01 JPEG of
// 1024 x 768 in the agreed size band, and together one turn of a turntable in stereo.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kFrameCount = 24;
constexpr int kWidth = 1024, kHeight = 768;
constexpr int kViewWidth = kWidth / 2;
constexpr std::size_t kMinBytes = 30'500, kMaxBytes = 41'400;

std::string frame_path(int number) {  // number 1 .. 24
    return std::string(CAROUSEL_FRAMES_DIR) + "/Image" + std::to_string(number) + ".jpg";
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What the marker segments before the scan say about a JPEG file.
struct JpegLayout {
    bool starts_with_soi = false;
    std::vector<int> frame_markers;  // SOFn markers met, e.g. 0xC0 baseline, 0xC2 progressive
    int width = 0, height = 0, components = 0;
    bool has_jfif = false;
    int jfif_major = 0, jfif_minor = 0, density_unit = -1, x_density = 0, y_density = 0;
    bool reached_scan = false;
};

int be16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }

JpegLayout read_layout(const std::vector<std::uint8_t>& b) {
    JpegLayout layout;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return layout;
    layout.starts_with_soi = true;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return layout;  // segments must follow one another
        const int marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = be16(b, at + 2);
        const std::size_t body = at + 4;
        if (length < 2 || at + 2 + length > b.size()) return layout;
        if (marker == 0xDA) {
            layout.reached_scan = true;
            return layout;
        }
        const bool is_sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                            marker != 0xC8 && marker != 0xCC;
        if (is_sof && length >= 8) {
            layout.frame_markers.push_back(marker);
            layout.height = be16(b, body + 1);
            layout.width = be16(b, body + 3);
            layout.components = b[body + 5];
        }
        if (marker == 0xE0 && length >= 16 &&
            std::equal(b.begin() + body, b.begin() + body + 5, "JFIF")) {  // with its NUL
            layout.has_jfif = true;
            layout.jfif_major = b[body + 5];
            layout.jfif_minor = b[body + 6];
            layout.density_unit = b[body + 7];
            layout.x_density = be16(b, body + 8);
            layout.y_density = be16(b, body + 10);
        }
        at += 2 + length;
    }
    return layout;
}

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    if (!tj) return d;
    int subsampling = 0, colourspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(tj, data, size, &d.width, &d.height, &subsampling, &colourspace) == 0) {
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        d.ok = tjDecompress2(tj, data, size, d.rgb.data(), d.width, 0, d.height, TJPF_RGB,
                             TJFLAG_ACCURATEDCT) == 0;
    }
    tjDestroy(tj);
    return d;
}

// Mean of the red, green and blue values over a rectangle.
double mean_level(const Decoded& d, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(y) * d.width + x) * 3];
            sum += p[0] + p[1] + p[2];
        }
    }
    return sum / (3.0 * w * h);
}

// ---------------------------------------------------------------------------------------
// Each file on its own.

class FrameFile : public testing::TestWithParam<int> {};

TEST_P(FrameFile, SizeIsWithinBand) {
    const std::vector<std::uint8_t> bytes = read_bytes(frame_path(GetParam()));
    ASSERT_FALSE(bytes.empty()) << frame_path(GetParam()) << " is missing or empty";
    EXPECT_GE(bytes.size(), kMinBytes);
    EXPECT_LE(bytes.size(), kMaxBytes);
}

TEST_P(FrameFile, IsBaselineJfif101At96Dpi) {
    const JpegLayout l = read_layout(read_bytes(frame_path(GetParam())));
    ASSERT_TRUE(l.starts_with_soi);
    EXPECT_TRUE(l.reached_scan) << "marker segments are broken before the scan";
    EXPECT_EQ(l.frame_markers, std::vector<int>{0xC0}) << "want one SOF0 (baseline sequential)";
    EXPECT_EQ(l.width, kWidth);
    EXPECT_EQ(l.height, kHeight);
    EXPECT_EQ(l.components, 3);
    ASSERT_TRUE(l.has_jfif) << "no APP0 JFIF segment";
    EXPECT_EQ(l.jfif_major, 1);
    EXPECT_EQ(l.jfif_minor, 1);
    EXPECT_EQ(l.density_unit, 1) << "density must be in dots per inch";
    EXPECT_EQ(l.x_density, 96);
    EXPECT_EQ(l.y_density, 96);
}

TEST_P(FrameFile, DecodesToAnObjectOnBlack) {
    const Decoded d = decode(read_bytes(frame_path(GetParam())));
    ASSERT_TRUE(d.ok) << tjGetErrorStr();
    ASSERT_EQ(d.width, kWidth);
    ASSERT_EQ(d.height, kHeight);
    // The ground is black: the corners of both views hold nothing.
    for (int x0 : {0, kViewWidth - 32, kViewWidth, kWidth - 32}) {
        for (int y0 : {0, kHeight - 32}) {
            EXPECT_LT(mean_level(d, x0, y0, 32, 32), 4.0) << "corner at " << x0 << "," << y0;
        }
    }
    // ... and each view shows something lit in the middle.
    EXPECT_GT(mean_level(d, 128, 256, 256, 256), 30.0);
    EXPECT_GT(mean_level(d, kViewWidth + 128, 256, 256, 256), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Committed, FrameFile, testing::Range(1, kFrameCount + 1),
                         [](const testing::TestParamInfo<int>& param) {
                             return "Image" + std::to_string(param.param);
                         });

// ---------------------------------------------------------------------------------------
// The pictures together: one turn, evenly paced, each a stereo pair.

// Luma of a decoded picture, one byte a pixel.
using Grey = std::vector<std::uint8_t>;

class FrameSequence : public testing::Test {
protected:
    static void SetUpTestSuite() {
        frames_ = new std::vector<Grey>;
        for (int i = 1; i <= kFrameCount; ++i) {
            const Decoded d = decode(read_bytes(frame_path(i)));
            if (!d.ok || d.width != kWidth || d.height != kHeight) return;  // tests see < 24
            Grey g(static_cast<std::size_t>(kWidth) * kHeight);
            for (std::size_t p = 0; p < g.size(); ++p) {
                const std::uint8_t* c = &d.rgb[p * 3];
                g[p] = static_cast<std::uint8_t>((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8);
            }
            frames_->push_back(std::move(g));
        }
    }
    static void TearDownTestSuite() {
        delete frames_;
        frames_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(frames_->size(), static_cast<std::size_t>(kFrameCount))
            << "not every picture decodes to 1024 x 768";
    }

    static const Grey& frame(int i) { return (*frames_)[(i + kFrameCount) % kFrameCount]; }

    // A view of a picture: the left (x0 = 0) or right (x0 = kViewWidth) half.
    struct View {
        const Grey& picture;
        int x0;
    };
    static View left(const Grey& g) { return {g, 0}; }
    static View right(const Grey& g) { return {g, kViewWidth}; }

    // Mean absolute difference between views a and b (over every other row), comparing a's
    // pixel x + shift with b's pixel x where both exist.
    static double view_difference(View a, View b, int shift = 0) {
        double sum = 0;
        long count = 0;
        const int x_begin = std::max(0, -shift), x_end = std::min(kViewWidth, kViewWidth - shift);
        for (int y = 0; y < kHeight; y += 2) {
            const std::size_t row = static_cast<std::size_t>(y) * kWidth;
            const std::uint8_t* ra = &a.picture[row + a.x0 + shift];
            const std::uint8_t* rb = &b.picture[row + b.x0];
            for (int x = x_begin; x < x_end; ++x) sum += std::abs(ra[x] - rb[x]);
            count += x_end - x_begin;
        }
        return sum / static_cast<double>(count);
    }

    static double picture_difference(const Grey& a, const Grey& b) {
        return (view_difference(left(a), left(b)) + view_difference(right(a), right(b))) / 2;
    }

    // The shift (in -kMaxShift .. kMaxShift) that best lays the left view of g over its right
    // view; *residual gets the difference left at that shift.
    static int best_shift(const Grey& g, double* residual) {
        int best = 0;
        *residual = view_difference(left(g), right(g));
        for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
            const double diff = view_difference(left(g), right(g), shift);
            if (diff < *residual) {
                *residual = diff;
                best = shift;
            }
        }
        return best;
    }

    static constexpr int kMaxShift = kViewWidth / 4;
    static std::vector<Grey>* frames_;
};

std::vector<Grey>* FrameSequence::frames_ = nullptr;

TEST_F(FrameSequence, LastFrameLeadsBackToFirst) {
    EXPECT_LT(picture_difference(frame(23), frame(0)), picture_difference(frame(12), frame(0)));
}

TEST_F(FrameSequence, StepsAreEven) {
    // Every step, the one from the last picture back to the first included, changes the
    // picture by about as much as the median step: no repeated or stray picture.
    std::vector<double> steps;
    for (int i = 0; i < kFrameCount; ++i) {
        steps.push_back(picture_difference(frame(i), frame(i + 1)));
    }
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[kFrameCount / 2 - 1] + sorted[kFrameCount / 2]) / 2;
    for (int i = 0; i < kFrameCount; ++i) {
        EXPECT_GT(steps[i], 0.7 * median) << "step from picture " << i;
        EXPECT_LT(steps[i], 1.3 * median) << "step from picture " << i;
    }
}

TEST_F(FrameSequence, HalvesAreAStereoPair) {
    // For parallel viewing the right eye, standing to the right, sees everything moved to
    // the left: the right view matches the left one moved left by some dozens of pixels,
    // far better than it matches the unmoved left view or the view half a turn away.
    for (int i = 0; i < kFrameCount; ++i) {
        const Grey& g = frame(i);
        const double unshifted = view_difference(left(g), right(g));
        const double unrelated = view_difference(left(frame(i + kFrameCount / 2)), right(g));
        double residual = 0;
        const int shift = best_shift(g, &residual);
        EXPECT_GT(unshifted, 1.0) << "picture " << i << ": the two views are the same";
        EXPECT_GT(shift, 0) << "picture " << i << ": the right view is not moved left";
        EXPECT_LT(shift, kMaxShift) << "picture " << i;
        EXPECT_LT(residual, 0.4 * unshifted) << "picture " << i;
        EXPECT_LT(residual, 0.4 * unrelated) << "picture " << i;
    }
}

}  // namespace
