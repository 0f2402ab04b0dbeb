/*
 * Lets a folder be filled under a hidden temporary name beside its target, then swapped in by
 * renaming. Pass the target through absolute_target first, because the temporary name is built
 * from its last component and parent. Failed writes throw InputError, while failure to delete the
 * replaced folder is ignored.
 */
#include "output_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "frames.h"

namespace fs = std::filesystem;

namespace carousel::frames {

// A trailing slash leaves an empty filename, so /a/out/ becomes /a/out.
fs::path absolute_target(const fs::path& output) {
    const fs::path absolute = fs::absolute(output).lexically_normal();
    return absolute.has_filename() ? absolute : absolute.parent_path();
}

// Sharing the target's parent lets a later rename work without copying. For /a/out, process 42 and
// attempt 0 this gives /a/.out.new-42-0.
fs::path beside(const fs::path& target, int attempt) {
    std::string name = ".";
    name += target.filename().string();
    name += ".new-";
    name += std::to_string(getpid());
    name += '-';
    name += std::to_string(attempt);
    return target.parent_path() / name;
}

fs::path make_folder_beside(const fs::path& target) {
    for (int attempt = 0;; ++attempt) {
        const fs::path fresh = beside(target, attempt);
        std::error_code error;
        // False without an error means the folder already exists, so the next number is tried.
        if (fs::create_directory(fresh, error)) return fresh;
        if (error || attempt > 100) {
            throw InputError(target.parent_path(),
                             "cannot make a folder in it (" +
                                 (error ? error.message() : std::string("too many left over")) +
                                 ")");
        }
    }
}

void write_bytes(const fs::path& file, std::span<const unsigned char> bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the one check below catches failures to open, write or flush.
    out.close();
    if (!out) throw InputError(file, "cannot be written");
}

void move_folder_into_place(const fs::path& fresh, const fs::path& target) {
    std::error_code error;
    if (!fs::exists(target)) {
        fs::rename(fresh, target, error);
        if (error) throw InputError(target, "cannot be made (" + error.message() + ")");
        return;
    }
    // Where the system can, the two trade places in one step: a process killed at any moment
    // leaves either the old folder or the new one in place, never none.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange, fresh names the old folder.
        fs::remove_all(fresh, error);
        return;
    }
    const fs::path old = fresh.string() + ".old";
    fs::rename(target, old, error);
    if (error) throw InputError(target, "cannot be replaced (" + error.message() + ")");
    fs::rename(fresh, target, error);
    if (error) {
        std::error_code ignored;
        // Puts the old folder back; a separate error code keeps the first failure for the message.
        fs::rename(old, target, ignored);
        throw InputError(target, "cannot be replaced (" + error.message() + ")");
    }
    fs::remove_all(old, error);
}

}  // namespace carousel::frames
