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
#include <functional>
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

// The linear value (0..1) of an sRGB byte.
float linear_of(std::uint8_t srgb) {
    const float c = srgb / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A PNG of 8-bit pixels of `bands` channels (1 grey, 3 RGB, 4 RGBA), rows top to bottom;
// its image data in stored (uncompressed) deflate blocks.
void write_png(const fs::path& path, const std::vector<std::uint8_t>& pixels, int w, int h,
               int bands) {
    const auto crc32 = [](const std::string& bytes) {
        std::uint32_t c = 0xffffffffu;
        for (const char b : bytes) {
            c ^= static_cast<std::uint8_t>(b);
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data +
               be32(crc32(type + data));
    };
    std::string raw;  // each row after its filter byte (none)
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&pixels[std::size_t(y) * w * bands]),
                   std::size_t(w) * bands);
    }
    std::string z = "\x78\x01";
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z += static_cast<char>(at + n == raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xff), z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff), z += static_cast<char>((~n >> 8) & 0xff);
        z += raw.substr(at, n);
    }
    std::uint32_t a = 1, b = 0;
    for (const char c : raw) a = (a + static_cast<std::uint8_t>(c)) % 65521, b = (b + a) % 65521;
    z += be32(b << 16 | a);
    const char colour_type = bands == 1 ? 0 : bands == 3 ? 2 : 6;
    const std::string header = be32(static_cast<std::uint32_t>(w)) +
                               be32(static_cast<std::uint32_t>(h)) +
                               std::string{8, colour_type, 0, 0, 0};
    write_text(path, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                         chunk("IDAT", z) + chunk("IEND", ""));
}

// A picture of w x h pixels of `bands` channels: the left half one value, the right half
// another.
std::vector<std::uint8_t> two_halves(int w, int h, const std::vector<std::uint8_t>& left,
                                     const std::vector<std::uint8_t>& right) {
    std::vector<std::uint8_t> p;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto& c = x < w / 2 ? left : right;
            p.insert(p.end(), c.begin(), c.end());
        }
    }
    return p;
}

// glTF 2.0 with its buffer inline, written from the parts a test names.
struct GltfPrimitive {
    std::vector<float> positions;  // xyz per vertex, triangles in order
    std::vector<float> uvs;        // uv per vertex (glTF's: v down), or empty
    std::vector<float> colours;    // COLOR_0, colour_components a vertex, or empty
    int colour_components = 3;
    bool colours_as_bytes = false;  // normalised unsigned bytes, not floats
    int material = -1;
};
void write_gltf_parts(const fs::path& gltf, const std::vector<GltfPrimitive>& primitives,
                      const std::vector<std::string>& materials,
                      const std::vector<std::string>& image_files = {}) {
    std::vector<std::uint8_t> buffer;
    std::ostringstream accessors, views;
    int count = 0;
    const auto add = [&](const void* data, std::size_t bytes, const std::string& accessor) {
        while (buffer.size() % 4) buffer.push_back(0);
        views << (count ? "," : "") << R"({"buffer":0,"byteOffset":)" << buffer.size()
              << R"(,"byteLength":)" << bytes << "}";
        const auto* p = static_cast<const std::uint8_t*>(data);
        buffer.insert(buffer.end(), p, p + bytes);
        accessors << (count ? "," : "") << R"({"bufferView":)" << count << "," << accessor << "}";
        return count++;
    };
    std::ostringstream meshes;
    for (std::size_t i = 0; i < primitives.size(); ++i) {
        const GltfPrimitive& p = primitives[i];
        const std::size_t n = p.positions.size() / 3;
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (std::size_t k = 0; k < p.positions.size(); ++k) {
            lo[k % 3] = std::min(lo[k % 3], p.positions[k]);
            hi[k % 3] = std::max(hi[k % 3], p.positions[k]);
        }
        std::ostringstream position;
        position << R"("componentType":5126,"count":)" << n << R"(,"type":"VEC3","min":[)" << lo[0]
                 << "," << lo[1] << "," << lo[2] << R"(],"max":[)" << hi[0] << "," << hi[1] << ","
                 << hi[2] << "]";
        std::ostringstream attributes;
        attributes << R"("POSITION":)"
                   << add(p.positions.data(), p.positions.size() * 4, position.str());
        const std::string vec = "VEC" + std::to_string(p.colour_components);
        if (!p.uvs.empty()) {
            attributes << R"(,"TEXCOORD_0":)"
                       << add(p.uvs.data(), p.uvs.size() * 4,
                              R"("componentType":5126,"count":)" + std::to_string(n) +
                                  R"(,"type":"VEC2")");
        }
        if (!p.colours.empty() && p.colours_as_bytes) {
            std::vector<std::uint8_t> bytes;
            for (const float c : p.colours)
                bytes.push_back(static_cast<std::uint8_t>(std::lround(c * 255)));
            attributes << R"(,"COLOR_0":)"
                       << add(bytes.data(), bytes.size(),
                              R"("componentType":5121,"normalized":true,"count":)" +
                                  std::to_string(n) + R"(,"type":")" + vec + "\"");
        } else if (!p.colours.empty()) {
            attributes << R"(,"COLOR_0":)"
                       << add(p.colours.data(), p.colours.size() * 4,
                              R"("componentType":5126,"count":)" + std::to_string(n) +
                                  R"(,"type":")" + vec + "\"");
        }
        meshes << (i ? "," : "") << R"({"attributes":{)" << attributes.str() << "}"
               << (p.material >= 0 ? R"(,"material":)" + std::to_string(p.material) : "") << "}";
    }
    std::ostringstream o;
    o << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      << R"("meshes":[{"primitives":[)" << meshes.str() << "]}],"
      << R"("accessors":[)" << accessors.str() << "],"
      << R"("bufferViews":[)" << views.str() << "],";
    if (!materials.empty()) {
        o << R"("materials":[)";
        for (std::size_t i = 0; i < materials.size(); ++i) o << (i ? "," : "") << materials[i];
        o << "],";
    }
    if (!image_files.empty()) {
        o << R"("images":[)";
        for (std::size_t i = 0; i < image_files.size(); ++i)
            o << (i ? "," : "") << R"({"uri":")" << image_files[i] << "\"}";
        o << R"(],"textures":[)";
        for (std::size_t i = 0; i < image_files.size(); ++i)
            o << (i ? "," : "") << R"({"source":)" << i << "}";
        o << "],";
    }
    o << R"("buffers":[{"byteLength":)" << buffer.size()
      << R"(,"uri":"data:application/octet-stream;base64,)" << base64(buffer) << "\"}]}";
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

// A scan's colours: a board of two quads side by side, facing the viewer, the left one in one
// colour, the right one in another, given in each form a model can carry them; each must look
// as the same board whose two quads have those colours as their materials' base colours.
using Rgb = std::array<std::uint8_t, 3>;  // sRGB
constexpr Rgb kLeftColour{200, 40, 20}, kRightColour{20, 60, 180};

// The board's quads as triangles (x from -1 to 0, and 0 to 1; y from 0 to 1.5; z = 0).
std::vector<std::array<float, 3>> board_corners(int quad) {
    const float x0 = quad == 0 ? -1.0f : 0.0f, x1 = x0 + 1;
    return {{x0, 0, 0}, {x1, 0, 0}, {x1, 1.5f, 0}, {x0, 0, 0}, {x1, 1.5f, 0}, {x0, 1.5f, 0}};
}
// Where a corner of the board is on a texture across it (origin bottom-left).
std::array<float, 2> board_uv(const std::array<float, 3>& p) {
    return {(p[0] + 1) / 2, p[1] / 1.5f};
}

void write_board_ply(const fs::path& ply, const std::string& format, const std::string& colour,
                     bool alpha) {
    std::ostringstream o;
    o << "ply\nformat " << format << " 1.0\nelement vertex 12\n"
      << "property float x\nproperty float y\nproperty float z\n";
    for (const char* c : {"red", "green", "blue"}) o << "property " << colour << " " << c << "\n";
    if (alpha) o << "property " << colour << " alpha\n";
    o << "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
    for (int quad = 0; quad < 2; ++quad) {
        const Rgb& c = quad == 0 ? kLeftColour : kRightColour;
        for (const auto& p : board_corners(quad)) {
            if (format == "ascii") {
                o << p[0] << " " << p[1] << " " << p[2];
                for (const std::uint8_t v : c) {
                    if (colour == "uchar")
                        o << " " << int{v};
                    else
                        o << " " << v / 255.0;
                }
                if (alpha) o << (colour == "uchar" ? " 200" : " 0.8");
                o << "\n";
            } else {  // binary, bytes
                o.write(reinterpret_cast<const char*>(p.data()), 12);
                o.write(reinterpret_cast<const char*>(c.data()), 3);
                if (alpha) o.put(static_cast<char>(200));
            }
        }
    }
    for (int t = 0; t < 4; ++t) {
        if (format == "ascii") {
            o << "3 " << 3 * t << " " << 3 * t + 1 << " " << 3 * t + 2 << "\n";
        } else {
            o.put(3);
            for (int k = 0; k < 3; ++k) {
                const std::int32_t i = 3 * t + k;
                o.write(reinterpret_cast<const char*>(&i), 4);
            }
        }
    }
    write_text(ply, o.str());
}

// OBJ: vertex colours (v x y z r g b) but on the first `uncoloured` v lines, or a texture of
// the two colours; mtl: the MTL's text for material "board", if any.
void write_board_obj(const fs::path& obj, bool vertex_colours, const std::string& mtl,
                     int uncoloured = 0) {
    std::ostringstream o;
    if (!mtl.empty()) {
        write_text(obj.parent_path() / "board.mtl", mtl);
        o << "mtllib board.mtl\nusemtl board\n";
    }
    for (int quad = 0; quad < 2; ++quad) {
        const Rgb& c = quad == 0 ? kLeftColour : kRightColour;
        for (const auto& p : board_corners(quad)) {
            o << "v " << p[0] << " " << p[1] << " " << p[2];
            if (vertex_colours && uncoloured-- <= 0)
                o << " " << c[0] / 255.0 << " " << c[1] / 255.0 << " " << c[2] / 255.0;
            o << "\nvt " << board_uv(p)[0] << " " << board_uv(p)[1] << "\n";
        }
    }
    for (int t = 0; t < 4; ++t) {
        o << "f";
        for (int k = 1; k <= 3; ++k) o << " " << 3 * t + k << "/" << 3 * t + k;
        o << "\n";
    }
    write_text(obj, o.str());
}

// glTF: the board as one primitive, with linear COLOR_0 (floats or bytes) or a texture.
GltfPrimitive board_primitive(bool colours, bool as_bytes, int components, bool uvs) {
    GltfPrimitive p;
    p.colours_as_bytes = as_bytes;
    p.colour_components = components;
    for (int quad = 0; quad < 2; ++quad) {
        const Rgb& c = quad == 0 ? kLeftColour : kRightColour;
        for (const auto& corner : board_corners(quad)) {
            p.positions.insert(p.positions.end(), corner.begin(), corner.end());
            if (colours) {
                for (const std::uint8_t v : c) p.colours.push_back(linear_of(v));
                if (components == 4) p.colours.push_back(1);
            }
            if (uvs) p.uvs.insert(p.uvs.end(), {board_uv(corner)[0], 1 - board_uv(corner)[1]});
        }
    }
    if (uvs || !colours) p.material = 0;
    return p;
}

// A 64 x 8 texture: the left colour on its left half, the right one on its right half.
void write_board_texture(const fs::path& png) {
    write_png(png,
              two_halves(64, 8, {kLeftColour.begin(), kLeftColour.end()},
                         {kRightColour.begin(), kRightColour.end()}),
              64, 8, 3);
}

std::string gltf_colour(const std::array<float, 4>& c) {
    std::ostringstream o;
    o << "[" << c[0] << "," << c[1] << "," << c[2] << "," << c[3] << "]";
    return o.str();
}

struct ColourForm {
    const char* name;
    std::function<fs::path(const fs::path& dir)> write;  // the model, in dir
    std::array<float, 3> tint;  // the material's base colour the colours are multiplied by
    bool shows_colours = true;  // false: the board shows the tint alone
};
void PrintTo(const ColourForm& form, std::ostream* os) { *os << form.name; }

// The mean colour of the middle of each quad of the board in picture 0 (left eye), found in
// the reference's lit area.
struct BoardColours {
    std::array<double, 3> left, right;
};
BoardColours board_colours(const Picture& p, const Box& board) {
    BoardColours c{};
    const int w = board.x1 - board.x0, h = board.y1 - board.y0;
    for (int quad = 0; quad < 2; ++quad) {
        auto& sum = quad == 0 ? c.left : c.right;
        int n = 0;
        const int x_from = board.x0 + w * (quad == 0 ? 15 : 65) / 100;
        for (int y = board.y0 + h * 3 / 10; y < board.y0 + h * 7 / 10; ++y) {
            for (int x = x_from; x < x_from + w / 5; ++x) {
                for (int k = 0; k < 3; ++k) sum[k] += pixel(p, 0, x, y)[k];
                ++n;
            }
        }
        for (double& v : sum) v /= n;
    }
    return c;
}

class ColourForms : public testing::TestWithParam<ColourForm> {};

TEST_P(ColourForms, ShowAsTheSameColoursInMaterials) {
    const ColourForm& form = GetParam();
    const fs::path dir = scratch(std::string("colours-") + form.name);
    // The reference: the two quads' colours (linear, times the tint) as base colours.
    std::vector<std::string> materials;
    std::vector<GltfPrimitive> quads;
    for (int quad = 0; quad < 2; ++quad) {
        const Rgb c = !form.shows_colours ? Rgb{255, 255, 255}
                      : quad == 0         ? kLeftColour
                                          : kRightColour;
        materials.push_back(
            R"({"pbrMetallicRoughness":{"baseColorFactor":)" +
            gltf_colour({linear_of(c[0]) * form.tint[0], linear_of(c[1]) * form.tint[1],
                         linear_of(c[2]) * form.tint[2], 1}) +
            "}}");
        GltfPrimitive p;
        for (const auto& corner : board_corners(quad))
            p.positions.insert(p.positions.end(), corner.begin(), corner.end());
        p.material = quad;
        quads.push_back(p);
    }
    write_gltf_parts(dir / "reference.gltf", quads, materials);
    const auto reference = render(dir / "reference.gltf");
    const auto pictures = render(form.write(dir));

    const Box board = lit_box(reference[0], 0);
    ASSERT_GT(board.x1 - board.x0, 200);
    const BoardColours expected = board_colours(reference[0], board);
    const BoardColours seen = board_colours(pictures[0], board);
    // The reference is what it should be: red on the left, blue on the right.
    if (form.shows_colours) {
        EXPECT_GT(expected.left[0], 2 * expected.left[1] + 20);
        EXPECT_GT(expected.right[2], 2 * expected.right[0] + 20);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(seen.left[k], expected.left[k], 3) << "left quad, channel " << k;
        EXPECT_NEAR(seen.right[k], expected.right[k], 3) << "right quad, channel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColourForms,
    testing::Values(
        ColourForm{"ply_bytes_binary",
                   [](const fs::path& dir) {
                       write_board_ply(dir / "m.ply", "binary_little_endian", "uchar", false);
                       return dir / "m.ply";
                   },
                   {1, 1, 1}},
        ColourForm{"ply_bytes_with_alpha",
                   [](const fs::path& dir) {
                       write_board_ply(dir / "m.ply", "ascii", "uchar", true);
                       return dir / "m.ply";
                   },
                   {1, 1, 1}},
        ColourForm{"ply_floats",
                   [](const fs::path& dir) {
                       write_board_ply(dir / "m.ply", "ascii", "float", false);
                       return dir / "m.ply";
                   },
                   {1, 1, 1}},
        ColourForm{"obj_vertex_colours",
                   [](const fs::path& dir) {
                       write_board_obj(dir / "m.obj", true, "");
                       return dir / "m.obj";
                   },
                   {1, 1, 1}},
        ColourForm{"obj_vertex_colours_times_kd",
                   [](const fs::path& dir) {
                       write_board_obj(dir / "m.obj", true, "newmtl board\nKd 0.5 1 0.8\n");
                       return dir / "m.obj";
                   },
                   {0.5f, 1, 0.8f}},
        // Colours on only some v lines would be put on the wrong vertices: none are shown,
        // the OBJ reader's stand-in grey is.
        ColourForm{"obj_colours_on_some_vertices_only",
                   [](const fs::path& dir) {
                       write_board_obj(dir / "m.obj", true, "", 1);
                       return dir / "m.obj";
                   },
                   {0.6f, 0.6f, 0.6f},
                   false},
        ColourForm{"obj_map_kd_times_kd",
                   [](const fs::path& dir) {
                       write_board_texture(dir / "board.png");
                       write_board_obj(dir / "m.obj", false,
                                       "newmtl board\nKd 0.5 1 0.8\nmap_Kd board.png\n");
                       return dir / "m.obj";
                   },
                   {0.5f, 1, 0.8f}},
        ColourForm{"gltf_colour_0_floats",
                   [](const fs::path& dir) {
                       write_gltf_parts(dir / "m.gltf", {board_primitive(true, false, 3, false)},
                                        {});
                       return dir / "m.gltf";
                   },
                   {1, 1, 1}},
        ColourForm{"gltf_colour_0_bytes_with_alpha",
                   [](const fs::path& dir) {
                       write_gltf_parts(dir / "m.gltf", {board_primitive(true, true, 4, false)},
                                        {});
                       return dir / "m.gltf";
                   },
                   {1, 1, 1}},
        ColourForm{"gltf_colour_0_times_base_colour",
                   [](const fs::path& dir) {
                       auto p = board_primitive(true, false, 3, false);
                       p.material = 0;
                       write_gltf_parts(
                           dir / "m.gltf", {p},
                           {R"({"pbrMetallicRoughness":{"baseColorFactor":[0.5,1,0.8,1]}})"});
                       return dir / "m.gltf";
                   },
                   {0.5f, 1, 0.8f}},
        ColourForm{"gltf_texture_times_base_colour",
                   [](const fs::path& dir) {
                       write_board_texture(dir / "board.png");
                       write_gltf_parts(dir / "m.gltf", {board_primitive(false, false, 3, true)},
                                        {R"({"pbrMetallicRoughness":{"baseColorFactor":)"
                                         R"([0.5,1,0.8,1],"baseColorTexture":{"index":0}}})"},
                                        {"board.png"});
                       return dir / "m.gltf";
                   },
                   {0.5f, 1, 0.8f}}),
    [](const testing::TestParamInfo<ColourForm>& param_info) {
        return std::string(param_info.param.name);
    });

// Cut-outs: a red quad in front of a grey wall, its texture's alpha a_left on its left half and
// opaque on its right half. Where the quad is cut out, the pictures are those of the same
// scene with only the right half of the quad: the wall shows through, lit where the quad's
// left half would have shaded it. Where it is not, they are those of the whole quad.
constexpr Rgb kLeafColour{200, 30, 30};

// The wall, and the quad (x from -0.6 to 0.6 times `width`, from the right edge), as glTF
// primitives of materials 0 and 1.
std::vector<GltfPrimitive> wall_and_quad(float quad_left = -0.6f) {
    GltfPrimitive wall, quad;
    const auto rectangle = [](GltfPrimitive& p, float x0, float x1, float y0, float y1, float z,
                              bool uvs) {
        const std::array<std::array<float, 2>, 6> corners{
            {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}}};
        for (const auto& c : corners) {
            p.positions.insert(p.positions.end(), {c[0], c[1], z});
            // glTF's v runs down the texture.
            if (uvs) p.uvs.insert(p.uvs.end(), {(c[0] + 0.6f) / 1.2f, 1 - (c[1] - 0.5f)});
        }
    };
    rectangle(wall, -1.5f, 1.5f, -0.5f, 2, 0, false);
    rectangle(quad, quad_left, 0.6f, 0.5f, 1.5f, 0.5f, true);
    wall.material = 0;
    quad.material = 1;
    return {wall, quad};
}

const char* kWallMaterial = R"({"pbrMetallicRoughness":{"baseColorFactor":[0.6,0.6,0.6,1]}})";

// The quad's texture: its colour, with alpha a_left on the left half (RGBA), or its alpha
// alone as a grey picture (an opacity map).
void write_leaf_texture(const fs::path& png, std::uint8_t a_left, bool grey) {
    const std::uint8_t r = kLeafColour[0], g = kLeafColour[1], b = kLeafColour[2];
    if (grey) {
        write_png(png, two_halves(64, 8, {a_left}, {255}), 64, 8, 1);
    } else {
        write_png(png, two_halves(64, 8, {r, g, b, a_left}, {r, g, b, 255}), 64, 8, 4);
    }
}

// glTF: the quad textured, of the given alphaMode (and alphaCutoff, if any).
fs::path write_leaf_gltf(const fs::path& dir, std::uint8_t a_left, const std::string& alpha) {
    write_leaf_texture(dir / "leaf.png", a_left, false);
    write_gltf_parts(dir / "m.gltf", wall_and_quad(),
                     {kWallMaterial,
                      R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},)" + alpha + "}"},
                     {"leaf.png"});
    return dir / "m.gltf";
}

// OBJ: the quad with map_Kd, and the MTL's other lines for it (map_d ...).
fs::path write_leaf_obj(const fs::path& dir, const std::string& leaf_lines) {
    write_text(dir / "m.mtl",
               "newmtl wall\nKd 0.6 0.6 0.6\nnewmtl leaf\nKd 1 1 1\n"
               "map_Kd leaf.png\n" +
                   leaf_lines);
    const auto parts = wall_and_quad();
    std::ostringstream o;
    o << "mtllib m.mtl\n";
    int v = 1;
    for (int part = 0; part < 2; ++part) {
        o << "usemtl " << (part == 0 ? "wall" : "leaf") << "\n";
        const GltfPrimitive& p = parts[part];
        for (std::size_t i = 0; i < p.positions.size() / 3; ++i) {
            o << "v " << p.positions[3 * i] << " " << p.positions[3 * i + 1] << " "
              << p.positions[3 * i + 2] << "\n";
            if (part == 1) o << "vt " << p.uvs[2 * i] << " " << 1 - p.uvs[2 * i + 1] << "\n";
        }
        for (int t = 0; t < 2; ++t, v += 3) {
            o << "f";
            for (int k = 0; k < 3; ++k) {
                o << " " << v + k;
                if (part == 1) o << "/" << v + k - 6;
            }
            o << "\n";
        }
    }
    write_text(dir / "m.obj", o.str());
    return dir / "m.obj";
}

struct CutOut {
    const char* name;
    std::function<fs::path(const fs::path& dir)> write;
    bool cut;  // whether the quad's left half is cut out
};
void PrintTo(const CutOut& c, std::ostream* os) { *os << c.name; }

// How many pixels of a picture's left half differ from another's by more than a little.
int differing_pixels(const Picture& a, const Picture& b) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            const std::uint8_t *p = pixel(a, 0, x, y), *q = pixel(b, 0, x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) ++n;
        }
    }
    return n;
}

class CutOuts : public testing::TestWithParam<CutOut> {
protected:
    // The scene with the quad whole, and with its right half only, in plain materials.
    static void SetUpTestSuite() {
        const fs::path dir = scratch("cut-out-references");
        const std::string leaf = R"({"pbrMetallicRoughness":{"baseColorFactor":)" +
                                 gltf_colour({linear_of(kLeafColour[0]), linear_of(kLeafColour[1]),
                                              linear_of(kLeafColour[2]), 1}) +
                                 "}}";
        write_gltf_parts(dir / "whole.gltf", wall_and_quad(), {kWallMaterial, leaf});
        write_gltf_parts(dir / "half.gltf", wall_and_quad(0), {kWallMaterial, leaf});
        whole_ = new std::vector<Picture>(render(dir / "whole.gltf"));
        half_ = new std::vector<Picture>(render(dir / "half.gltf"));
    }
    static void TearDownTestSuite() {
        delete whole_;
        delete half_;
        whole_ = half_ = nullptr;
    }
    static std::vector<Picture>*whole_, *half_;
};
std::vector<Picture>* CutOuts::whole_ = nullptr;
std::vector<Picture>* CutOuts::half_ = nullptr;

TEST_P(CutOuts, ShowWhatIsBehindAndCastNoShadowWhereCut) {
    const CutOut& c = GetParam();
    const auto pictures = render(c.write(scratch(std::string("cut-out-") + c.name)));
    for (const int k : {0, 3, 21}) {
        const Picture& expected = (c.cut ? *half_ : *whole_)[k];
        const Picture& other = (c.cut ? *whole_ : *half_)[k];
        // The two references differ widely: the quad's half, and its shadow on the wall.
        const int between_references = differing_pixels(expected, other);
        EXPECT_GT(between_references, 4000) << "picture " << k;
        // The pictures are the expected reference's, but along the cut's edge.
        EXPECT_LT(differing_pixels(pictures[k], expected), 600) << "picture " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutOuts,
    testing::Values(
        CutOut{"gltf_mask",
               [](const fs::path& d) { return write_leaf_gltf(d, 0, R"("alphaMode":"MASK")"); },
               true},
        CutOut{"gltf_mask_its_cutoff",
               [](const fs::path& d) {
                   return write_leaf_gltf(d, 153, R"("alphaMode":"MASK","alphaCutoff":0.8)");
               },
               true},
        CutOut{"gltf_mask_above_the_cutoff",
               [](const fs::path& d) { return write_leaf_gltf(d, 153, R"("alphaMode":"MASK")"); },
               false},
        CutOut{"gltf_blend",
               [](const fs::path& d) { return write_leaf_gltf(d, 60, R"("alphaMode":"BLEND")"); },
               true},
        CutOut{"gltf_opaque",
               [](const fs::path& d) { return write_leaf_gltf(d, 0, R"("alphaMode":"OPAQUE")"); },
               false},
        CutOut{"obj_map_d_grey",
               [](const fs::path& d) {
                   write_leaf_texture(d / "leaf.png", 255, false);
                   write_leaf_texture(d / "mask.png", 0, true);
                   return write_leaf_obj(d, "map_d mask.png\n");
               },
               true},
        CutOut{"obj_map_d_the_textures_alpha",
               [](const fs::path& d) {
                   write_leaf_texture(d / "leaf.png", 0, false);
                   return write_leaf_obj(d, "map_d leaf.png\n");
               },
               true},
        CutOut{"obj_map_d_above_one_half",
               [](const fs::path& d) {
                   write_leaf_texture(d / "leaf.png", 255, false);
                   write_leaf_texture(d / "mask.png", 140, true);
                   return write_leaf_obj(d, "map_d mask.png\n");
               },
               false},
        CutOut{"obj_without_map_d",
               [](const fs::path& d) {
                   write_leaf_texture(d / "leaf.png", 0, false);
                   return write_leaf_obj(d, "");
               },
               false}),
    [](const testing::TestParamInfo<CutOut>& param_info) {
        return std::string(param_info.param.name);
    });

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
