// libFuzzer target: the planning of a photo series from a folder's listing. The input is a
// listing as text: a first line "<stereo a|y|n> <dense-from>", then one photo a line,
// "<width> <height> <name>". Checks that the names' order is a strict weak order, that the
// series order is sorted and drops hidden names, and that a plan is either one clear error
// naming the folder or a photo, or 24 pictures of photos that exist, in order, paired as the
// series' kind says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "series_plan.h"

using namespace carousel::frames;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The next field of a line (up to a blank), removed from it.
std::string_view field(std::string_view& line) {
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    return word;
}

int number(std::string_view word) {
    const std::string text(word);
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));  // wraps like a bad header
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
    if (lines.empty() || lines.size() > 400) return 0;

    std::string_view header = lines[0];
    PhotoOptions options;
    const std::string_view stereo = field(header);
    options.stereo = stereo == "y"   ? StereoPhotos::kYes
                     : stereo == "n" ? StereoPhotos::kNo
                                     : StereoPhotos::kAuto;
    options.dense_from_photos = number(field(header));

    std::vector<std::string> names;
    std::vector<PhotoShape> listed;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        const int width = number(field(line));
        const int height = number(field(line));
        names.emplace_back(line);
        listed.push_back({std::string(line), width, height});
    }

    // The order of names: irreflexive, asymmetric, transitive, and so is being incomparable.
    for (std::size_t a = 0; a < names.size() && a < 12; ++a) {
        check(!natural_less(names[a], names[a]));
        for (std::size_t b = 0; b < names.size() && b < 12; ++b) {
            const bool ab = natural_less(names[a], names[b]);
            check(!(ab && natural_less(names[b], names[a])));
            for (std::size_t c = 0; c < names.size() && c < 12; ++c) {
                const bool bc = natural_less(names[b], names[c]);
                if (ab && bc) check(natural_less(names[a], names[c]));
                const bool a_b_equal = !ab && !natural_less(names[b], names[a]);
                const bool b_c_equal = !bc && !natural_less(names[c], names[b]);
                if (a_b_equal && b_c_equal) {
                    check(!natural_less(names[a], names[c]) && !natural_less(names[c], names[a]));
                }
            }
        }
    }
    const std::vector<std::string> ordered = series_order(names);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        check(!ordered[i].empty() && ordered[i][0] != '.');
        if (i > 0) check(!natural_less(ordered[i], ordered[i - 1]));
    }

    const std::filesystem::path folder = "photos";
    try {
        const SeriesPlan plan = plan_series(folder, listed, options);
        check(listed.size() >= kMinimumPhotos);
        check(plan.pictures.size() == static_cast<std::size_t>(kPictureCount));
        check(plan.pictures[0].photo == 0);
        for (std::size_t k = 0; k < plan.pictures.size(); ++k) {
            const PlannedPicture& picture = plan.pictures[k];
            check(picture.photo < listed.size() && picture.later_photo < listed.size());
            if (k > 0) check(picture.photo > plan.pictures[k - 1].photo);  // none twice
            check(listed[picture.photo].width_px > 0 && listed[picture.photo].height_px > 0);
            if (plan.kind == PairKind::kNeighbours) {
                check(picture.later_photo == (picture.photo + 1) % listed.size());
            } else {
                check(picture.later_photo == picture.photo);
            }
            if (plan.kind == PairKind::kStereoPhotos && options.stereo == StereoPhotos::kAuto) {
                const PhotoShape& shape = listed[picture.photo];
                check(static_cast<long long>(shape.width_px) >= 2LL * shape.height_px);
            }
        }
        check(plan.kind != PairKind::kStereoPhotos || options.stereo != StereoPhotos::kNo);
        check(plan.kind != PairKind::kNeighbours ||
              listed.size() >= static_cast<std::size_t>(options.dense_from_photos));
    } catch (const InputError& error) {
        bool names_one = error.file() == folder;
        for (const PhotoShape& photo : listed) names_one = names_one || error.file() == photo.file;
        check(names_one);
        check(std::string_view(error.what()).size() > 0);
    }
    return 0;
}
