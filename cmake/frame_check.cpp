// Checks a folder of pictures before they are built into the program: exactly Image1.jpg ...
// Image24.jpg, each a JPEG that decodes without error and is 1024 x 768 pixels. Prints one line
// naming the first faulty file and what is wrong with it, and exits 1; exits 0 when all is well.
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "picture_check.h"  // tools/rendering: the check carousel-frames makes of ready pictures

namespace {

using carousel::render::kPictureCount;
using carousel::render::picture_file_name;

[[noreturn]] void reject(const std::filesystem::path& file, const std::string& what) {
    std::printf("%s: %s\n", file.string().c_str(), what.c_str());
    std::exit(1);
}

void check_picture(tjhandle decoder, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) reject(file, "is missing or cannot be read");
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string fault = carousel::render::picture_fault(decoder, bytes);
    if (!fault.empty()) reject(file, fault);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: frame_check FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    if (!std::filesystem::is_directory(folder)) reject(folder, "is not a folder");

    // Any other JPEG in the folder is a naming mistake: it would silently not be used.
    const std::regex expected_name("Image([1-9]|1[0-9]|2[0-4])\\.jpg");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool looks_like_jpeg = lower.ends_with(".jpg") || lower.ends_with(".jpeg");
        if (looks_like_jpeg && !std::regex_match(name, expected_name)) {
            reject(entry.path(), "is not one of Image1.jpg ... Image24.jpg");
        }
    }

    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    if (!decoder) {
        std::printf("cannot start the JPEG decoder: %s\n", tjGetErrorStr2(nullptr));
        return 1;
    }
    for (int i = 1; i <= kPictureCount; ++i)
        check_picture(decoder.get(), folder / picture_file_name(i));
    return 0;
}
