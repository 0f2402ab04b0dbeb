// Makes the program's icon from its first picture (icon.h): a 256 x 256 PNG, or a Windows icon
// (.ico) in 256, 64, 32 and 16 pixels.
// Usage: make_icon PICTURE.jpg ICON.png|ICON.ico
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "icon.h"

namespace {

// Reads the whole JPEG into memory, reduces it to the icon, encodes that by the output name's
// ending and writes the result, stopping with a message and exit status 1 at a failure it detects.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_icon: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: make_icon PICTURE.jpg ICON.png|ICON.ico");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in), {}};
    // A file that did not open and an empty one both end up here, as each yields no bytes.
    if (jpeg.empty()) fail(std::string("cannot read ") + argv[1]);
    const std::string output = argv[2];
    std::vector<unsigned char> file;
    try {
        const std::vector<unsigned char> icon = carousel::icon::icon_from_picture(jpeg);
        // The match is case-sensitive, and every other ending gets a PNG.
        file = output.ends_with(".ico") ? carousel::icon::encode_ico(icon)
                                        : carousel::icon::encode_png(icon);
    } catch (const std::runtime_error& error) {
        // The exception texts lack a subject, so the path completes the sentence.
        fail(std::string(argv[1]) + " " + error.what());
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) fail("cannot write " + output);
    return 0;
}
