// The program's icon from its first picture (icon.h): decoded with TurboJPEG, written as a PNG
// (zlib) or as Windows icon images.
#include "icon.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace carousel::icon {

namespace {

// Decodes a JPEG, crops the middle square of its left half and halves it to a 256 x 256 RGB
// buffer, which the encoders then take as input. The PNG path filters, deflates and wraps those
// rows in chunks; the Windows path shrinks them for each side and puts a directory in front of the
// images. PNG numbers are written high byte first, Windows numbers low byte first, so the two
// families of put functions must not be mixed. No state is shared between calls, and failures are
// thrown as std::runtime_error.
void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// A PNG chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<unsigned char>& out, const char* type,
               const std::vector<unsigned char>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, so the checksum covers the type and data but not the
    // length.
    const std::size_t crc_from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + crc_from, static_cast<uInt>(out.size() - crc_from));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// Expects exactly kIconSize x kIconSize x 3 bytes, top row first; the length is not checked here.
std::vector<unsigned char> encode_png(const std::vector<unsigned char>& rgb) {
    const int size = kIconSize;
    // Each row starts with filter type 0 (none).
    std::vector<unsigned char> rows;
    // Each row grows from 768 to 769 bytes, so 196,864 bytes go to the compressor.
    for (int y = 0; y < size; ++y) {
        rows.push_back(0);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y) * size * 3;
        rows.insert(rows.end(), row, row + size * 3);
    }
    // packed_size goes in as the buffer's capacity and comes back as the bytes used, hence the
    // resize after the call.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("cannot compress the icon");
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

namespace {

void put_u16le(std::vector<unsigned char>& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_u32le(std::vector<unsigned char>& out, std::uint32_t value) {
    put_u16le(out, value & 0xFFFF);
    put_u16le(out, value >> 16);
}

// `rgb` (size x size) shrunk by a whole factor with a box filter.
std::vector<unsigned char> shrink(const std::vector<unsigned char>& rgb, int size, int factor) {
    const int small = size / factor;
    std::vector<unsigned char> out(static_cast<std::size_t>(small) * small * 3);
    for (int y = 0; y < small; ++y) {
        for (int x = 0; x < small; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        const std::size_t at =
                            (static_cast<std::size_t>(y * factor + dy) * size + x * factor + dx) *
                            3;
                        sum += rgb[at + static_cast<std::size_t>(c)];
                    }
                }
                // Adding half the divisor rounds to nearest instead of down: with factor 4, a sum
                // of 1,000 gives (1,000 + 8) / 16 = 63, where plain division gives 62. The largest
                // sum, 256 x 255 at factor 16, fits easily in an int.
                out[(static_cast<std::size_t>(y) * small + x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<unsigned char>((sum + factor * factor / 2) / (factor * factor));
            }
        }
    }
    return out;
}

// One icon image as Windows keeps it: a BITMAPINFOHEADER of twice the height (colour rows and
// mask rows), the colour rows bottom-up as 32-bit BGRA, then the 1-bit mask (all opaque).
std::vector<unsigned char> encode_icon_bitmap_of(const std::vector<unsigned char>& rgb, int size) {
    std::vector<unsigned char> out;
    put_u32le(out, 40);                                    // header size
    put_u32le(out, static_cast<std::uint32_t>(size));      // width
    put_u32le(out, static_cast<std::uint32_t>(2 * size));  // height: colour and mask
    put_u16le(out, 1);                                     // planes
    put_u16le(out, 32);                                    // bits a pixel
    for (int i = 0; i < 6; ++i) put_u32le(out, 0);  // no compression; sizes and palette unset
    // The source is top-down, so walking y from the last row gives the bottom-up order; red and
    // blue swap places as each pixel is copied.
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * size + x) * 3;
            out.insert(out.end(), {rgb[at + 2], rgb[at + 1], rgb[at], 0xFF});
        }
    }
    // Mask rows are padded to whole 32-bit words: 16 pixels need 2 bytes but take 4, and 256
    // pixels take 32.
    const std::size_t mask_row_bytes = static_cast<std::size_t>((size + 31) / 32 * 4);
    out.insert(out.end(), mask_row_bytes * static_cast<std::size_t>(size), 0);
    return out;
}

}  // namespace

std::vector<unsigned char> encode_icon_bitmap(const std::vector<unsigned char>& icon, int side) {
    // The sign test comes first, so the remainder is never taken by zero. Any divisor of 256
    // passes, even one outside kIconSides such as 128, while 48 is refused because it leaves a
    // remainder of 16.
    if (side <= 0 || kIconSize % side != 0) {
        throw std::runtime_error("no icon image of " + std::to_string(side) + " pixels");
    }
    const int factor = kIconSize / side;
    // At full size the icon is used as it is, with no filtering.
    return encode_icon_bitmap_of(factor == 1 ? icon : shrink(icon, kIconSize, factor), side);
}

std::vector<unsigned char> encode_ico(const std::vector<unsigned char>& icon) {
    std::vector<std::vector<unsigned char>> images;
    std::vector<int> sizes;
    for (const int side : kIconSides) {
        sizes.push_back(side);
        images.push_back(encode_icon_bitmap(icon, side));
    }
    std::vector<unsigned char> ico;
    put_u16le(ico, 0);  // reserved
    put_u16le(ico, 1);  // an icon, not a cursor
    put_u16le(ico, static_cast<std::uint32_t>(images.size()));
    // The first image follows the 6-byte header and one 16-byte entry per image, so with four
    // images it starts at byte 70. The 256-pixel image takes 40 + 262,144 + 8,192 = 270,376 bytes,
    // which puts the second at 270,446.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto side = static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0: 256
        ico.insert(ico.end(), {side, side, 0, 0});  // width, height, no palette, reserved
        put_u16le(ico, 1);                          // planes
        put_u16le(ico, 32);                         // bits a pixel
        put_u32le(ico, static_cast<std::uint32_t>(images[i].size()));
        put_u32le(ico, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    // The images must follow in the order of their entries, since the offsets were summed in that
    // order.
    for (const auto& image : images) ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

std::vector<unsigned char> icon_from_picture(std::span<const unsigned char> jpeg) {
    // The handle is released on every way out, including the throws below.
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // The null test must stay first, as it keeps a failed handle from reaching the header call.
    // The header gives the dimensions that the size check and the buffer depend on.
    if (!decoder || tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height,
                                        &subsampling, &colorspace) != 0) {
        throw std::runtime_error("is not a JPEG picture");
    }
    // The left view is the left half; its middle square is twice the icon's size.
    const int square = 2 * kIconSize;
    // Guarantees that the crop lies inside the left half and that `left` and `top` are not
    // negative.
    if (width / 2 < square || height < square) throw std::runtime_error("is too small for an icon");
    std::vector<unsigned char> picture(static_cast<std::size_t>(width) * height * 3);
    // Pitch 0 means rows packed without padding, which the index arithmetic below relies on.
    if (tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), picture.data(), width, 0, height,
                      TJPF_RGB, 0) != 0) {
        throw std::runtime_error(std::string("does not decode: ") + tjGetErrorStr2(decoder.get()));
    }
    // Centres the square in the left half, not in the whole picture: for 1920 x 1080, left is (960
    // - 512) / 2 = 224 and top is (1080 - 512) / 2 = 284.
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
                // Adding 2 rounds halves up: samples 10, 10, 11 and 11 sum to 42 and give 11.
                icon[(static_cast<std::size_t>(y) * kIconSize + x) * 3 + c] =
                    static_cast<unsigned char>((sum + 2) / 4);
            }
        }
    }

    return icon;
}

}  // namespace carousel::icon
