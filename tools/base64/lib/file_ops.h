// The few file-system calls in which POSIX and Windows differ, each a small
// step of the one replace sequence in working_file.cpp. One of
// file_ops_posix.cpp and file_ops_windows.cpp is built. Every call that can
// fail returns the fault, empty on success.
#ifndef BASE64_FILE_OPS_H
#define BASE64_FILE_OPS_H

#include "outcome.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace file_ops {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
constexpr handle no_handle = -1;

// What names a file (device and inode; on Windows volume serial and file
// index) and the attributes a new copy of it gets.
struct file_info {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool regular = false;
    std::uint32_t mode = 0;  // POSIX only: permission bits, owner and group
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

inline bool same_file(const file_info& a, const file_info& b)
{
    return a.device == b.device && a.index == b.index;
}

// The line end of the platform's text files.
extern const char newline[];

// The file `name` finally names, links followed, as an absolute path.
fault resolve(const std::filesystem::path& name, std::filesystem::path& target);

// Opens `target` for reading without ever waiting (a FIFO without a writer
// would block) and describes what was opened.
fault open_for_reading(const std::filesystem::path& target, handle& file, file_info& info);
// Reads up to `capacity` bytes; `got` is 0 at the end of the file.
fault read(handle file, char* buffer, std::size_t capacity, std::size_t& got);
fault close(handle file);

// Describes the file that `target` names now.
fault query(const std::filesystem::path& target, file_info& info);

// Creates a new file with a unique name in `directory`, exclusively.
fault create_temporary(const std::filesystem::path& directory,
                       std::filesystem::path& temporary, handle& file);
// Writes all `size` bytes.
fault write(handle file, const char* data, std::size_t size);
// Gives the new file the old one's permission bits and, as far as the user
// may, its owner and group.
fault copy_attributes(handle file, const file_info& old);
fault sync(handle file);
// Refuses what a write in place would be refused: a file the user may not write.
fault may_replace(const std::filesystem::path& target);
// Puts `temporary` in the place of `target` atomically.
fault rename(const std::filesystem::path& temporary, const std::filesystem::path& target);
void remove(const std::filesystem::path& temporary);
// Makes the directory entry that rename changed durable.
fault sync_directory(const std::filesystem::path& directory);

// Between these two, an interrupt from the terminal or a plain kill waits, so
// that it cannot strand a temporary file; hold_interrupts also makes a write
// beyond the file-size limit fail instead of ending the process.
void hold_interrupts();
void release_interrupts();

}  // namespace file_ops

#endif
