// The pictures of a user's 3-D model, as the user sees them: the object whole and centred in
// both halves, a stereo pair for parallel viewing, turning one step a picture the way the
// built-in pictures turn, its texture shown; real files of each format; and the one line each
// bad file gets.
#include "model_frames.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace carousel::frames {
namespace {

namespace fs = std::filesystem;
constexpr int kHalf = kPictureWidthPx / 2;
constexpr int kHeight = kPictureHeightPx;

class NoProgress : public Progress {
public:
    void picture_done(int done, int total) override {
        EXPECT_EQ(done, last_ + 1);
        EXPECT_EQ(total, kPictureCount);
        last_ = done;
    }
    void note(const std::string&) override {}
    int last_ = 0;
};

// This process's folder of test files, removed at the end.
fs::path scratch_root() {
    return fs::temp_directory_path() / ("carousel-model-test-" + std::to_string(getpid()));
}
class RemoveScratch : public testing::Environment {
public:
    void TearDown() override { fs::remove_all(scratch_root()); }
};
[[maybe_unused]] const testing::Environment* const kRemoveScratch =
    testing::AddGlobalTestEnvironment(new RemoveScratch);

// A folder of its own for each test's files.
fs::path scratch(const std::string& name) {
    const fs::path dir = scratch_root() / name;
    fs::create_directories(dir);
    return dir;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<Picture> render(const fs::path& model, int samples = 1) {
    ModelOptions options;
    options.samples_per_pixel = samples;
    NoProgress progress;
    auto pictures = pictures_from_model(model, options, progress);
    EXPECT_EQ(progress.last_, kPictureCount);
    return pictures;
}

const std::uint8_t* pixel(const Picture& p, int half, int x, int y) {
    return &p.rgb[(static_cast<std::size_t>(y) * kPictureWidthPx + half * kHalf + x) * 3];
}
bool lit(const std::uint8_t* c) { return c[0] + c[1] + c[2] > 24; }
bool red(const std::uint8_t* c) { return c[0] > 60 && c[0] > 3 * c[1] && c[0] > 3 * c[2]; }

struct Box {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    void add(int x, int y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    void add(const Box& b) {
        if (!b.empty()) add(b.x0, b.y0), add(b.x1, b.y1);
    }
};

// The lit pixels of one half (0 left, 1 right), in that half's own coordinates.
Box lit_box(const Picture& p, int half) {
    Box b;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            if (lit(pixel(p, half, x, y))) b.add(x, y);
        }
    }
    return b;
}

// Mean x of the red pixels of a half, or NaN if none.
double red_x(const Picture& p, int half) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            if (red(pixel(p, half, x, y))) sum += x, ++n;
        }
    }
    return n ? sum / n : NAN;
}

// The horizontal shift s (pixels) that best lays the left half onto the right half:
// right(x + s, y) ~ left(x, y).
int stereo_shift(const Picture& p) {
    int best = 0;
    double best_diff = 1e300;
    for (int s = -40; s <= 40; ++s) {
        double diff = 0;
        long n = 0;
        for (int y = 0; y < kHeight; y += 2) {
            for (int x = std::max(0, -s); x < std::min(kHalf, kHalf - s); ++x) {
                const std::uint8_t* a = pixel(p, 0, x, y);
                const std::uint8_t* b = pixel(p, 1, x + s, y);
                diff += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
                ++n;
            }
        }
        diff /= static_cast<double>(n);
        if (diff < best_diff) best_diff = diff, best = s;
    }
    return best;
}

// An axis-aligned box as triangles (outward winding), for the fixtures.
struct Solid {
    std::array<double, 3> lo, hi;
    bool marker;  // red in the formats that carry colours
};
using Triangle = std::array<std::array<double, 3>, 3>;
std::vector<Triangle> triangles_of(const Solid& s) {
    const auto corner = [&](int i) {
        return std::array<double, 3>{i & 1 ? s.hi[0] : s.lo[0], i & 2 ? s.hi[1] : s.lo[1],
                                     i & 4 ? s.hi[2] : s.lo[2]};
    };
    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                    {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    std::vector<Triangle> t;
    for (const auto& f : faces) {
        t.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
        t.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
    }
    return t;
}

// The marker: a low white block, a little longer along x, with a tall red post standing at
// the middle of its front (+z) face, and a small cube on its left end: nothing repeats under a
// turn short of a full one. y is up; a metre and a bit across, away from the origin.
std::vector<Solid> marker_solids() {
    const double ox = 3, oy = -2, oz = 5;  // anywhere: the framing finds it
    return {{{ox - 0.6, oy, oz - 0.5}, {ox + 0.6, oy + 0.5, oz + 0.5}, false},
            {{ox - 0.08, oy, oz + 0.42}, {ox + 0.08, oy + 1.1, oz + 0.58}, true},
            {{ox - 0.6, oy + 0.5, oz - 0.2}, {ox - 0.3, oy + 0.8, oz + 0.1}, false}};
}

void write_obj(const fs::path& obj, const std::vector<Solid>& solids) {
    write_text(obj.parent_path() / "marker.mtl",
               "newmtl white\nKd 0.8 0.8 0.8\nnewmtl red\nKd 0.8 0.02 0.02\n");
    std::ostringstream o;
    o.precision(9);
    o << "mtllib marker.mtl\n";
    int v = 1;
    for (const Solid& s : solids) {
        o << "usemtl " << (s.marker ? "red" : "white") << "\n";
        for (const Triangle& t : triangles_of(s)) {
            for (const auto& p : t) o << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
            o << "f " << v << " " << v + 1 << " " << v + 2 << "\n";
            v += 3;
        }
    }
    write_text(obj, o.str());
}

void write_ply(const fs::path& ply, const std::vector<Solid>& solids) {
    std::vector<Triangle> all;
    for (const Solid& s : solids) {
        for (const Triangle& t : triangles_of(s)) all.push_back(t);
    }
    std::ostringstream o;
    o.precision(9);
    o << "ply\nformat ascii 1.0\nelement vertex " << all.size() * 3
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << all.size()
      << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const Triangle& t : all) {
        for (const auto& p : t) o << p[0] << " " << p[1] << " " << p[2] << "\n";
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        o << "3 " << 3 * i << " " << 3 * i + 1 << " " << 3 * i + 2 << "\n";
    write_text(ply, o.str());
}

// STL files are z-up: (x, y, z) of the marker is written as (x, -z, y).
void write_stl(const fs::path& stl, const std::vector<Solid>& solids) {
    std::ostringstream o;
    o.precision(9);
    o << "solid marker\n";
    for (const Solid& s : solids) {
        for (const Triangle& t : triangles_of(s)) {
            o << "facet normal 0 0 0\nouter loop\n";
            for (const auto& p : t) o << "vertex " << p[0] << " " << -p[2] << " " << p[1] << "\n";
            o << "endloop\nendfacet\n";
        }
    }
    o << "endsolid marker\n";
    write_text(stl, o.str());
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += k[n >> 18 & 63];
        out += k[n >> 12 & 63];
        out += i + 1 < bytes.size() ? k[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

// glTF 2.0 with its buffer inline (a data URI), one mesh of all the solids.
void write_gltf(const fs::path& gltf, const std::vector<Solid>& solids) {
    std::vector<float> positions;
    for (const Solid& s : solids) {
        for (const Triangle& t : triangles_of(s)) {
            for (const auto& p : t) {
                for (const double c : p) positions.push_back(static_cast<float>(c));
            }
        }
    }
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], positions[i]);
        hi[i % 3] = std::max(hi[i % 3], positions[i]);
    }
    std::vector<std::uint8_t> bytes(positions.size() * 4);
    std::memcpy(bytes.data(), positions.data(), bytes.size());
    std::ostringstream o;
    o << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
      << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << positions.size() / 3
      << R"(,"type":"VEC3","min":[)" << lo[0] << "," << lo[1] << "," << lo[2] << R"(],"max":[)"
      << hi[0] << "," << hi[1] << "," << hi[2] << "]}],"
      << R"("bufferViews":[{"buffer":0,"byteLength":)" << bytes.size() << "}],"
      << R"("buffers":[{"byteLength":)" << bytes.size()
      << R"(,"uri":"data:application/octet-stream;base64,)" << base64(bytes) << "\"}]}";
    write_text(gltf, o.str());
}

// A JPEG of the given RGB pixels.
void write_jpeg(const fs::path& path, const std::vector<std::uint8_t>& rgb, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    tjFree(jpeg);
    tjDestroy(tj);
}

// Picture `number` (1 ... 24) of the built-in pictures, decoded.
Picture builtin_picture(int number) {
    std::ifstream f(
        std::string(CAROUSEL_BUILTIN_FRAMES_DIR) + "/Image" + std::to_string(number) + ".jpg",
        std::ios::binary);
    std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
    Picture p;
    p.rgb.resize(std::size_t{kPictureWidthPx} * kPictureHeightPx * 3);
    tjhandle tj = tjInitDecompress();
    const int status = tjDecompress2(tj, jpeg.data(), jpeg.size(), p.rgb.data(), kPictureWidthPx, 0,
                                     kPictureHeightPx, TJPF_RGB, 0);
    tjDestroy(tj);
    EXPECT_EQ(status, 0);
    return p;
}

// Mean x of the strongly blue pixels of the left half (the built-in pictures' glossy ball),
// or NaN if none.
double blue_x(const Picture& p) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            const std::uint8_t* c = pixel(p, 0, x, y);
            if (c[2] > 90 && c[2] > 1.5 * c[1] && c[2] > 2 * c[0]) sum += x, ++n;
        }
    }
    return n > 200 ? sum / n : NAN;
}

class MarkerModel : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path dir = scratch("marker");
        write_obj(dir / "marker.obj", marker_solids());
        pictures_ = new std::vector<Picture>(render(dir / "marker.obj"));
    }
    static void TearDownTestSuite() {
        delete pictures_;
        pictures_ = nullptr;
    }
    static const Picture& picture(int k) { return (*pictures_)[static_cast<std::size_t>(k)]; }
    static std::vector<Picture>* pictures_;
};
std::vector<Picture>* MarkerModel::pictures_ = nullptr;

TEST_F(MarkerModel, IsWholeAndCentredInBothHalvesOfEveryPicture) {
    ASSERT_EQ(pictures_->size(), static_cast<std::size_t>(kPictureCount));
    const int margin_px = 12;
    Box all[2];
    for (int k = 0; k < kPictureCount; ++k) {
        ASSERT_EQ(picture(k).rgb.size(), std::size_t{kPictureWidthPx} * kPictureHeightPx * 3);
        for (int half = 0; half < 2; ++half) {
            const Box b = lit_box(picture(k), half);
            ASSERT_FALSE(b.empty()) << "picture " << k << " half " << half;
            // Whole: black all round it.
            EXPECT_GE(b.x0, margin_px) << "picture " << k << " half " << half;
            EXPECT_LT(b.x1, kHalf - margin_px) << "picture " << k << " half " << half;
            EXPECT_GE(b.y0, margin_px) << "picture " << k << " half " << half;
            EXPECT_LT(b.y1, kHeight - margin_px) << "picture " << k << " half " << half;
            all[half].add(b);
        }
    }
    for (int half = 0; half < 2; ++half) {
        // Over the turn, centred in the half (within the stereo shift) and filling it.
        EXPECT_NEAR((all[half].x0 + all[half].x1) / 2.0, kHalf / 2.0, 20) << "half " << half;
        EXPECT_NEAR((all[half].y0 + all[half].y1) / 2.0, kHeight / 2.0, 6) << "half " << half;
        EXPECT_GT(all[half].x1 - all[half].x0, kHalf * 0.7) << "half " << half;
    }
}

TEST_F(MarkerModel, HalvesAreAStereoPairForParallelViewing) {
    for (int k = 0; k < kPictureCount; k += 3) {
        // The object lies behind the zero-parallax plane: the right eye's view of it is
        // shifted right of the left eye's, by no more than 1/30 of the picture's width.
        const int shift = stereo_shift(picture(k));
        EXPECT_GE(shift, 2) << "picture " << k;
        EXPECT_LE(shift, kPictureWidthPx / 30) << "picture " << k;
    }
    // The eyes are the right way round: the red post, nearest at the front (picture 0),
    // has less parallax there than at the back (picture 12); swapped eyes would have more.
    const double front = red_x(picture(0), 1) - red_x(picture(0), 0);
    const double back = red_x(picture(12), 1) - red_x(picture(12), 0);
    EXPECT_LT(front, back - 4);
    EXPECT_GE(front, -1);
}

TEST_F(MarkerModel, TurnsOneStepAPictureTheWayTheBuiltInPicturesTurn) {
    // The red post stands at the front: picture k shows it turned by k * 15 degrees, so it is
    // right of the middle for k = 1 ... 11 and left of it for k = 13 ... 23, furthest out at
    // a quarter turn.
    std::vector<double> offset(kPictureCount);
    for (int k = 0; k < kPictureCount; ++k) {
        const Box b = lit_box(picture(k), 0);
        offset[k] = red_x(picture(k), 0) - (b.x0 + b.x1) / 2.0;
        ASSERT_FALSE(std::isnan(offset[k])) << "picture " << k << " shows no red post";
    }
    for (int k = 1; k <= 11; ++k) EXPECT_GT(offset[k], 8) << "picture " << k;
    for (int k = 13; k <= 23; ++k) EXPECT_LT(offset[k], -8) << "picture " << k;
    EXPECT_GT(offset[6], offset[3]);
    EXPECT_GT(offset[6], offset[9]);
    EXPECT_LT(offset[18], offset[15]);
    EXPECT_LT(offset[18], offset[21]);
    // Picture 23 leads back to picture 0: the post just left of the middle, then at it.
    EXPECT_LT(std::abs(offset[0]), std::abs(offset[23]));
    EXPECT_LT(std::abs(offset[0]), std::abs(offset[1]));

    // The built-in pictures turn the same way: their blue ball stands at the front, right of
    // the middle, and moves right from the last picture to the first and from the first to
    // the second, as the post does here.
    const double ball_last = blue_x(builtin_picture(24)), ball_first = blue_x(builtin_picture(1)),
                 ball_second = blue_x(builtin_picture(2));
    ASSERT_FALSE(std::isnan(ball_last) || std::isnan(ball_first) || std::isnan(ball_second));
    EXPECT_GT(ball_first - ball_last, 8);
    EXPECT_GT(ball_second - ball_first, 8);
    const double post[3] = {red_x(picture(23), 0), red_x(picture(0), 0), red_x(picture(1), 0)};
    EXPECT_GT(post[1] - post[0], 8);
    EXPECT_GT(post[2] - post[1], 8);
}

// Whatever its size, units, position and shape (a flat sign, upright or lying), a model is
// whole in both halves of every picture, centred over the turn, and fills the half.
struct OddModel {
    const char* name;
    std::vector<Solid> solids;
};

class OddModels : public testing::TestWithParam<OddModel> {};

TEST_P(OddModels, AreFramedWholeAndCentred) {
    const fs::path dir = scratch(std::string("odd-") + GetParam().name);
    write_obj(dir / "m.obj", GetParam().solids);
    const auto pictures = render(dir / "m.obj");
    for (int half = 0; half < 2; ++half) {
        Box all;
        for (int k = 0; k < kPictureCount; ++k) {
            const Box b = lit_box(pictures[k], half);
            if (!b.empty()) all.add(b);
        }
        ASSERT_FALSE(all.empty());
        EXPECT_GE(all.x0, 12);
        EXPECT_LT(all.x1, kHalf - 12);
        EXPECT_GE(all.y0, 12);
        EXPECT_LT(all.y1, kHeight - 12);
        EXPECT_NEAR((all.x0 + all.x1) / 2.0, kHalf / 2.0, 20);
        EXPECT_NEAR((all.y0 + all.y1) / 2.0, kHeight / 2.0, 6);
        EXPECT_TRUE(all.x1 - all.x0 > kHalf * 0.7 || all.y1 - all.y0 > kHeight * 0.7);
    }
}

void PrintTo(const OddModel& m, std::ostream* os) { *os << m.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, OddModels,
    testing::Values(
        // A sign: one face of no thickness, standing up.
        OddModel{"upright_sign", {{{-2, 0, 0}, {2, 1.5, 0}, false}}},
        // A plate lying flat, no thickness.
        OddModel{"lying_plate", {{{-1, 0, -0.5}, {1, 0, 0.5}, false}}},
        // Micrometres, away from the origin.
        OddModel{"tiny_off_centre",
                 {{{1e-3, 2e-3, 1e-3}, {1e-3 + 2e-6, 2e-3 + 1e-6, 1e-3 + 1e-6}, false}}},
        // Kilometres: a tall tower.
        OddModel{"huge_tower", {{{-5e3, 0, -5e3}, {5e3, 2e5, 5e3}, false}}}),
    [](const testing::TestParamInfo<OddModel>& param_info) {
        return std::string(param_info.param.name);
    });

// The same geometry in each format (STL written z-up, as 3-D printing has it) is framed alike.
TEST(ModelFormats, TheSameGeometryInEachFormatIsFramedAlike) {
    const fs::path dir = scratch("formats");
    write_obj(dir / "m.obj", marker_solids());
    write_ply(dir / "m.ply", marker_solids());
    write_stl(dir / "m.stl", marker_solids());
    write_gltf(dir / "m.gltf", marker_solids());
    const auto reference = render(dir / "m.obj");
    for (const char* name : {"m.ply", "m.stl", "m.gltf"}) {
        const auto pictures = render(dir / name);
        for (int k : {0, 5}) {
            for (int half = 0; half < 2; ++half) {
                const Box a = lit_box(reference[k], half), b = lit_box(pictures[k], half);
                EXPECT_NEAR(a.x0, b.x0, 1) << name << " picture " << k;
                EXPECT_NEAR(a.x1, b.x1, 1) << name << " picture " << k;
                EXPECT_NEAR(a.y0, b.y0, 1) << name << " picture " << k;
                EXPECT_NEAR(a.y1, b.y1, 1) << name << " picture " << k;
            }
        }
    }
}

TEST(ModelTextures, ATexturedModelShowsItsTexture) {
    const fs::path dir = scratch("textured");
    // A square texture: green left half, blue right half, on a white material.
    const int side = 64;
    std::vector<std::uint8_t> rgb(side * side * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = &rgb[(y * side + x) * 3];
            p[0] = 0, p[1] = x < side / 2 ? 220 : 0, p[2] = x < side / 2 ? 0 : 220;
        }
    }
    write_jpeg(dir / "two tone.jpg", rgb, side, side);
    write_text(dir / "board.mtl", "newmtl board\nKd 1 1 1\nmap_Kd two tone.jpg\n");
    // An upright board facing the viewer, the texture across its front.
    write_text(dir / "board.obj",
               "mtllib board.mtl\nusemtl board\n"
               "v -1 0 0\nv 1 0 0\nv 1 1.5 0\nv -1 1.5 0\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
               "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n");
    const auto pictures = render(dir / "board.obj", 4);
    int green = 0, blue = 0;
    double green_x = 0, blue_x = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            const std::uint8_t* c = pixel(pictures[0], 0, x, y);
            if (c[1] > 60 && c[1] > 3 * c[0] && c[1] > 3 * c[2]) ++green, green_x += x;
            if (c[2] > 60 && c[2] > 3 * c[0] && c[2] > 3 * c[1]) ++blue, blue_x += x;
        }
    }
    // Both colours, each over a large part of the board, green on the left.
    EXPECT_GT(green, 5000);
    EXPECT_GT(blue, 5000);
    if (green && blue) {
        EXPECT_LT(green_x / green, blue_x / blue);
    }
    // Half a turn on, the board shows its back: the texture mirrored, green on the right.
    int g12 = 0, b12 = 0;
    double gx12 = 0, bx12 = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            const std::uint8_t* c = pixel(pictures[12], 0, x, y);
            if (c[1] > 60 && c[1] > 3 * c[0] && c[1] > 3 * c[2]) ++g12, gx12 += x;
            if (c[2] > 60 && c[2] > 3 * c[0] && c[2] > 3 * c[1]) ++b12, bx12 += x;
        }
    }
    ASSERT_GT(g12, 1000);
    ASSERT_GT(b12, 1000);
    EXPECT_GT(gx12 / g12, bx12 / b12);
}

// Real files of each format, from Debian's assimp-testmodels.
class RealModel : public testing::TestWithParam<const char*> {};

TEST_P(RealModel, RendersWholeOnBlack) {
    const fs::path file = fs::path("/usr/share/assimp/models") / GetParam();
    ASSERT_TRUE(fs::exists(file)) << file << " (package assimp-testmodels)";
    const auto pictures = render(file);
    for (int half = 0; half < 2; ++half) {
        Box all;
        for (int k = 0; k < kPictureCount; ++k) {
            const Box b = lit_box(pictures[k], half);
            ASSERT_FALSE(b.empty()) << "picture " << k;
            all.add(b);
        }
        EXPECT_GT(all.x0, 4);
        EXPECT_LT(all.x1, kHalf - 4);
        EXPECT_GT(all.y0, 4);
        EXPECT_LT(all.y1, kHeight - 4);
        // Not a speck: over the turn, the framing fills the half across or down.
        EXPECT_TRUE(all.x1 - all.x0 > kHalf * 0.6 || all.y1 - all.y0 > kHeight * 0.6);
    }
}

INSTANTIATE_TEST_SUITE_P(AssimpTestModels, RealModel,
                         testing::Values("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                                         "glTF2/BoxTextured-glTF/BoxTextured.gltf",
                                         "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                                         "OBJ/spider.obj", "OBJ/box.obj", "STL/Spider_binary.stl",
                                         "STL/sphereWithHole.stl", "PLY/Wuson.ply",
                                         "PLY/cube_binary.ply"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                             std::string name = param_info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Bad inputs: each gets one InputError naming the file, with what is wrong.
struct BadFile {
    const char* name;     // the test's name
    const char* file;     // written into a folder of its own
    std::string content;  // nothing written when empty and `absent`
    bool absent;
    const char* expected;  // part of the message
};

void PrintTo(const BadFile& bad, std::ostream* os) { *os << bad.name; }

std::string binary_stl_with(float x) {
    std::string s(80, '\0');
    const std::uint32_t count = 1;
    s.append(reinterpret_cast<const char*>(&count), 4);
    const float facet[12] = {0, 0, 1, 0, 0, 0, x, 1, 0, 0, 1, 1};
    s.append(reinterpret_cast<const char*>(facet), sizeof facet);
    s.append(2, '\0');
    return s;
}

std::string first_bytes(const fs::path& file, std::size_t n) {
    std::ifstream f(file, std::ios::binary);
    std::string s(n, '\0');
    f.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(f.gcount()));
    return s;
}

class BadModel : public testing::TestWithParam<BadFile> {};

TEST_P(BadModel, GetsOneClearLine) {
    const BadFile& bad = GetParam();
    const fs::path dir = scratch(std::string("bad-") + bad.name);
    const fs::path file = dir / bad.file;
    if (!bad.absent) write_text(file, bad.content);
    if (std::string(bad.file) == "textured.obj") {
        write_text(dir / "textured.mtl", "newmtl t\nmap_Kd broken.png\n");
        write_text(dir / "broken.png", "\x89PNG\r\n\x1a\nnot really a picture");
    }
    if (std::string(bad.file) == "lost.obj")
        write_text(dir / "lost.mtl", "newmtl t\nmap_Kd gone.png\n");
    try {
        render(file);
        ADD_FAILURE() << "no error for " << bad.name;
    } catch (const InputError& e) {
        EXPECT_EQ(e.file(), file);
        EXPECT_NE(std::string(e.what()).find(bad.expected), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    // No reader process is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
INSTANTIATE_TEST_SUITE_P(
    Table, BadModel,
    testing::Values(
        BadFile{"missing", "none.glb", "", true, "does not exist"},
        BadFile{"empty", "empty.obj", "", false, "is empty"},
        BadFile{
            "truncated_glb", "cut.glb",
            first_bytes("/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                        600),
            false, "cannot be read as a model"},
        BadFile{"corrupt_ply", "noise.ply",
                "ply\nformat binary_little_endian 1.0\nelement vertex 99\n"
                "property float x\nend_header\n\x01\x02",
                false, "cannot be read as a model"},
        BadFile{"corrupt_gltf", "noise.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [{]",
                false, "cannot be read as a model"},
        BadFile{"no_triangles", "lines.obj", std::string(kTriangle) + "l 1 2\nl 2 3\n", false,
                "has no triangles"},
        BadFile{"zero_area", "flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 3 3\nf 1 2 3\nf 4 4 4\n",
                false, "only triangles of zero area"},
        BadFile{"nan", "nan.stl", binary_stl_with(NAN), false, "NaN or infinite coordinates"},
        BadFile{"infinite", "inf.stl", binary_stl_with(INFINITY), false,
                "NaN or infinite coordinates"},
        BadFile{
            "texture_undecodable", "textured.obj",
            std::string("mtllib textured.mtl\nusemtl t\n") + kTriangle + "vt 0 0\nf 1/1 2/1 3/1\n",
            false, "its texture broken.png does not decode"},
        BadFile{"texture_missing", "lost.obj",
                std::string("mtllib lost.mtl\nusemtl t\n") + kTriangle + "vt 0 0\nf 1/1 2/1 3/1\n",
                false, "its texture gone.png is missing"}),
    [](const testing::TestParamInfo<BadFile>& param_info) {
        return std::string(param_info.param.name);
    });

TEST(BadModel, AFolderIsNotAModel) {
    const fs::path dir = scratch("folder.obj");
    EXPECT_THROW(render(dir), InputError);
}

// A reader that runs out of time or memory is stopped, and the command says so.
TEST(ModelReaderLimits, TimeAndMemory) {
    const fs::path dir = scratch("limits");
    std::ostringstream o;
    constexpr int kVertices = 1'500'000;
    for (int i = 0; i < kVertices; ++i) o << "v " << i << " " << (i % 7) << " " << (i % 13) << "\n";
    for (int i = 1; i + 2 <= kVertices; i += 3)
        o << "f " << i << " " << i + 1 << " " << i + 2 << "\n";
    write_text(dir / "big.obj", o.str());
    NoProgress progress;
    ModelOptions options;
    options.reader_time_limit_s = 0.01;
    try {
        pictures_from_model(dir / "big.obj", options, progress);
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("took longer than 0.01 s"), std::string::npos)
            << e.what();
    }
    options = {};
    options.reader_memory_limit_bytes = std::size_t{16} << 20;
    try {
        pictures_from_model(dir / "big.obj", options, progress);
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("memory"), std::string::npos) << e.what();
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ModelFiles, AreKnownByTheirExtension) {
    for (const char* yes : {"a.gltf", "b.GLB", "c.obj", "d.Stl", "e.ply", "dir.x/f.obj"}) {
        EXPECT_TRUE(looks_like_model(yes)) << yes;
    }
    for (const char* no : {"a.jpg", "photos", "b.fbx", "c.obj.txt", "gltf"})
        EXPECT_FALSE(looks_like_model(no)) << no;
}

}  // namespace
}  // namespace carousel::frames
