#include "jpeg_writer.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>

#include <jpeglib.h>

namespace carousel::render {

std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                      int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);  // errors print and exit: fine for an offline tool
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&cinfo, &out, &out_size);

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // baseline sequential, YCbCr 4:2:0
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    cinfo.write_Adobe_marker = FALSE;
    // Huffman tables fitted to each picture: still baseline, just smaller.
    cinfo.optimize_coding = TRUE;
    cinfo.dct_method = JDCT_ISLOW;

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    std::vector<std::uint8_t> bytes(out, out + out_size);
    std::free(out);
    return bytes;
}

std::optional<SizedJpeg> encode_jpeg_within(const std::vector<std::uint8_t>& rgb, int width,
                                            int height, std::size_t min_bytes,
                                            std::size_t max_bytes, int near_quality) {
    // Size grows with quality almost everywhere: the highest quality that fits is found by
    // stepping from a quality near it (a like picture's: a few encodings), or by bisection.
    std::vector<std::uint8_t> fitting;
    int quality = 0;  // of `fitting`; 0: none fits yet
    const auto fits = [&](int q) {
        std::vector<std::uint8_t> bytes = encode_jpeg(rgb, width, height, q);
        if (bytes.size() > max_bytes) return false;
        fitting = std::move(bytes);
        quality = q;
        return true;
    };
    if (near_quality >= 1 && near_quality <= 100) {
        if (fits(near_quality)) {
            while (quality < 100 && fits(quality + 1)) {
            }
        } else {
            for (int q = near_quality - 1; q >= 1 && !fits(q); --q) {
            }
        }
    } else {
        int lo = 1, hi = 100;
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (fits(mid)) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        if (quality != lo) fits(lo);
    }
    if (quality == 0 || fitting.size() < min_bytes) return std::nullopt;
    return SizedJpeg{std::move(fitting), quality};
}

}  // namespace carousel::render
