// The program's icon, made from its first picture: the left view's middle square, halved to
// 256 x 256. Shared by the build's make_icon (the PNG the desktop entry shows, and the .ico
// built into carousel.exe) and carousel-frames (the icon it writes into a Windows program it
// fills), so both make the same icon from the same picture.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace carousel::icon {

inline constexpr int kIconSize = 256;  // the icon's side, in pixels
// The sides of the images of the Windows icon, largest first.
inline constexpr std::array<int, 4> kIconSides = {256, 64, 32, 16};

// The icon, 8-bit RGB rows (kIconSize x kIconSize), from the JPEG bytes of a picture at least
// 1024 x 512; throws std::runtime_error saying what is wrong with the picture ("is not a JPEG
// picture", ...).
std::vector<unsigned char> icon_from_picture(std::span<const unsigned char> jpeg);

// The icon as a PNG file.
std::vector<unsigned char> encode_png(const std::vector<unsigned char>& icon);
// The icon as a Windows icon file (.ico) with its images at kIconSides.
std::vector<unsigned char> encode_ico(const std::vector<unsigned char>& icon);
// One image of the Windows icon, `side` pixels square (one of kIconSides), as Windows keeps it
// in a program's resources and in an .ico file: its size depends on `side` alone.
std::vector<unsigned char> encode_icon_bitmap(const std::vector<unsigned char>& icon, int side);

}  // namespace carousel::icon
