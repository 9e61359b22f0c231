// The few file-system calls in which POSIX and Windows differ, each a small
// step of the one replace sequence in working_file.cpp. One of
// file_ops_posix.cpp and file_ops_windows.cpp is built. Every call that can
// fail returns the fault, empty on success.
#ifndef BASE64_FILE_OPS_H
#define BASE64_FILE_OPS_H

#include "outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace file_ops {

// A path in the platform's own characters: bytes on POSIX, UTF-16 on
// Windows. Plain strings rather than std::filesystem::path, whose parsing
// of every path made one run about a tenth dearer.
#ifdef _WIN32
using path_string = std::wstring;
#else
using path_string = std::string;
#endif

// The name of the working file, and the start of a temporary file's name.
extern const path_string::value_type working_file_name[];

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
constexpr handle no_handle = -1;

// What names a file (device and inode; on Windows volume serial and file
// index), what shows a change of its content, and the attributes a new copy
// of it gets.
struct file_info {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, in the platform's ticks
    std::int64_t changed = 0;   // POSIX only: last status change (ctime)
    std::uint32_t mode = 0;     // POSIX only: permission bits, owner and group
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// The same file, not written to in between: a file replaced by another, or
// appended to or rewritten in place, differs.
inline bool same_file_unchanged(const file_info& a, const file_info& b)
{
    return a.device == b.device && a.index == b.index && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

// The line end of the platform's text files.
extern const char newline[];

// Whether options may also start with a slash, as "/?" (Windows).
extern const bool slash_options;

// Makes a write beyond the file-size limit, or into a pipe whose reader has
// gone, fail and be reported instead of ending the process. Called once, at
// the start of a run.
void ignore_write_signals();

// The file "text.txt" finally names, links followed, as an absolute path.
// Like the kernel's protected_symlinks, refuses to follow a link that another
// user planted in a world-writable sticky directory (such as /tmp).
fault resolve(path_string& target);
// The directory part of `target`, with its final separator.
path_string directory_of(const path_string& target);

// Opens `target` for reading without ever waiting (a FIFO without a writer
// would block) and without following a link put there since it was resolved,
// and describes what was opened.
fault open_for_reading(const path_string& target, handle& file, file_info& info);
// Reads up to `capacity` bytes; `got` is 0 at the end of the file.
fault read(handle file, char* buffer, std::size_t capacity, std::size_t& got);
fault close(handle file);

// Describes the file that `target` names now, without opening it for
// reading or writing.
fault query(const path_string& target, file_info& info);

// Creates a new file with a unique name in `directory`, exclusively.
fault create_temporary(const path_string& directory, path_string& temporary, handle& file);
// Writes all `size` bytes.
fault write(handle file, const char* data, std::size_t size);
// Gives the new file the old one's (`from`, described by `old`) permission
// bits, access control list and user attributes and, as far as the user may,
// its owner and group.
fault copy_attributes(handle file, const file_info& old, const path_string& from);
fault sync(handle file);
// Refuses what a write in place would be refused: a file the user may not write.
fault may_replace(const path_string& target);
// Puts `temporary` in the place of `target` atomically.
fault rename(const path_string& temporary, const path_string& target);
void remove(const path_string& temporary);
// Makes the directory entry that rename changed durable.
fault sync_directory(const path_string& directory);

// Between these two, a signal that would end the process (an interrupt from
// the terminal, a plain kill, a timer) waits, so that it cannot strand a
// temporary file.
void hold_interrupts();
void release_interrupts();

}  // namespace file_ops

#endif
