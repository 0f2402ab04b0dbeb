// Makes the program's icon from its first picture: the left view's middle square, halved to
// 256 x 256, written as a PNG.
// Usage: make_icon PICTURE.jpg ICON.png
#include <turbojpeg.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kIconSize = 256;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_icon: %s\n", what.c_str());
    std::exit(1);
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// A PNG chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<unsigned char>& out, const char* type,
               const std::vector<unsigned char>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t crc_from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + crc_from, static_cast<uInt>(out.size() - crc_from));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

std::vector<unsigned char> encode_png(const std::vector<unsigned char>& rgb, int size) {
    // Each row starts with filter type 0 (none).
    std::vector<unsigned char> rows;
    for (int y = 0; y < size; ++y) {
        rows.push_back(0);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y) * size * 3;
        rows.insert(rows.end(), row, row + size * 3);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        fail("cannot compress the icon");
    }
    packed.resize(packed_size);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put_u32(header, static_cast<std::uint32_t>(size));
    put_u32(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: make_icon PICTURE.jpg ICON.png");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in), {}};
    if (jpeg.empty()) fail(std::string("cannot read ") + argv[1]);

    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!decoder ||
        tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        fail(std::string(argv[1]) + " is not a JPEG picture");
    }
    // The left view is the left half; its middle square is twice the icon's size.
    const int square = 2 * kIconSize;
    if (width / 2 < square || height < square) {
        fail(std::string(argv[1]) + " is too small for an icon");
    }
    std::vector<unsigned char> picture(static_cast<std::size_t>(width) * height * 3);
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), picture.data(), width, 0, height, TJPF_RGB,
                      0) != 0) {
        fail(std::string(argv[1]) + " does not decode: " + tjGetErrorStr2(decoder));
    }
    tjDestroy(decoder);

    const int left = (width / 2 - square) / 2;
    const int top = (height - square) / 2;
    std::vector<unsigned char> icon(static_cast<std::size_t>(kIconSize) * kIconSize * 3);
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;  // a 2 x 2 box filter
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const int px = left + 2 * x + dx, py = top + 2 * y + dy;
                        sum += picture[(static_cast<std::size_t>(py) * width + px) * 3 + c];
                    }
                }
                icon[(static_cast<std::size_t>(y) * kIconSize + x) * 3 + c] =
                    static_cast<unsigned char>((sum + 2) / 4);
            }
        }
    }

    const std::vector<unsigned char> png = encode_png(icon, kIconSize);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) fail(std::string("cannot write ") + argv[2]);
    return 0;
}
