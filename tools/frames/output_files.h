// How carousel-frames writes what it makes: each output is written under a new name beside its
// target, then renamed into place, so that a failure leaves the target as it was.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace carousel::frames {

// `output` made absolute and normal, without a trailing separator: the path to replace.
std::filesystem::path absolute_target(const std::filesystem::path& output);

// A new name beside `target` for attempt 0, 1, ... ("." + its name + ".new-<pid>-<attempt>").
std::filesystem::path beside(const std::filesystem::path& target, int attempt);

// Makes a new, empty folder beside `target` (with the modes of the user's umask) and returns it.
// Throws InputError naming the folder it is made in.
std::filesystem::path make_folder_beside(const std::filesystem::path& target);

// Writes `bytes` as the file `file`. Throws InputError naming the file.
void write_bytes(const std::filesystem::path& file, std::span<const unsigned char> bytes);

// Puts the folder `fresh` in the place of `target`: an existing `target` trades places with it
// in one step (renameat2's RENAME_EXCHANGE) and is removed after; where the file system cannot,
// it is moved aside first, put back if the rename fails, and removed after. Throws InputError
// naming `target`.
void move_folder_into_place(const std::filesystem::path& fresh,
                            const std::filesystem::path& target);

}  // namespace carousel::frames
