// The few file-system calls in which POSIX and Windows differ, each a small
// step of the one replace sequence in working_file.cpp. One of
// file_ops_posix.cpp and file_ops_windows.cpp is built. Every call that can
// fail returns the fault, empty on success.
#ifndef BASE64_FILE_OPS_H
#define BASE64_FILE_OPS_H

#include "outcome.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace file_ops {

// A path in the platform's own characters: bytes on POSIX, UTF-16 on
// Windows. Plain strings rather than std::filesystem::path, whose parsing
// of every path made one run about a tenth dearer.
#ifdef _WIN32
using path_string = std::wstring;
#else
using path_string = std::string;
#endif
using path_char = path_string::value_type;

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
constexpr handle no_handle = -1;

// What only one platform tells about a file and needs again.
#ifdef _WIN32
struct native_info {
    bool operator==(const native_info&) const { return true; }
};
#else
struct native_info {
    std::int64_t changed = 0;  // last status change (ctime)
    std::uint32_t mode = 0;    // permission bits, owner and group
    std::uint32_t owner = 0;
    std::uint32_t group = 0;

    bool operator==(const native_info& other) const { return changed == other.changed; }
};
#endif

// What names a file (device and inode; on Windows volume serial and file
// index), what shows a change of its content, and the attributes a new copy
// of it gets.
struct file_info {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, in the platform's ticks
    native_info native;
};

// The same file, not written to in between as far as its status shows: a
// file replaced by another, or appended to or rewritten in place with a new
// time stamp, differs. A rewrite within the file system's time stamp
// resolution shows only in the bytes (working_file.cpp reads them again).
inline bool same_file_unchanged(const file_info& a, const file_info& b)
{
    return a.device == b.device && a.index == b.index && a.size == b.size &&
           a.modified == b.modified && a.native == b.native;
}

// The line end of the platform's text files.
extern const char newline[];

// Hands `text` (up to its NUL) to `write` (a piece and its size; returns a
// fault) line by line, each LF given as the platform's line end.
template <class Write>
fault write_with_line_ends(const char* text, Write&& write)
{
    for (;;) {
        const char* line_end = std::strchr(text, '\n');
        if (line_end == nullptr) {
            return write(text, std::strlen(text));
        }
        if (const fault failed = write(text, static_cast<std::size_t>(line_end - text))) {
            return failed;
        }
        if (const fault failed = write(newline, std::strlen(newline))) {
            return failed;
        }
        text = line_end + 1;
    }
}

// Whether options may also start with a slash, as "/?" (Windows).
extern const bool slash_options;

// Where a file is: its directory, held open (POSIX; no_handle on Windows),
// and its name there (on Windows the full path). Every step after the start
// goes through the held directory, so a directory renamed or swapped for a
// link meanwhile redirects nothing.
class place {
public:
    place() = default;
    ~place();
    place(const place&) = delete;
    place& operator=(const place&) = delete;

    handle directory = no_handle;
    path_string name;
};

// Finds the file `name` names from the current directory, one component and
// one link at a time (at most 40 links). Like the kernel's
// protected_symlinks, refuses to follow a link that another user planted in
// a world-writable sticky directory (such as /tmp). A link stays a link: the
// place is its final target's.
fault resolve(const path_char* name, place& found);

// Whether a failure of resolve, query or open_for_reading is the file's own
// condition: it does not exist, this user may not open it, or a link to it
// loops or is refused. Anything else (no descriptors or memory left, an I/O
// error, another program's lock) is a failure with a cause of its own.
bool is_file_condition(const fault& failed);

// The fault a step reports for the system's error number `number` (errno on
// POSIX, GetLastError() on Windows).
#ifdef _WIN32
fault system_fault(int number);
#else
inline fault system_fault(int number)
{
    return fault_from_errno(number);
}
#endif

// Describes the file at `where` now, a link not followed, without opening it.
fault query(const place& where, file_info& info);
// Opens the file at `where` for reading, without ever waiting (a FIFO without
// a writer would block) and without following a link put there since it was
// resolved, and describes what was opened.
fault open_for_reading(const place& where, handle& file, file_info& info);
// Takes the lock that makes a second run of these tools refuse the file
// (in_use) instead of replacing it as well; it lasts while `file` is open.
fault lock(handle file);
// Reads up to `capacity` bytes; `got` is 0 at the end of the file.
fault read(handle file, char* buffer, std::size_t capacity, std::size_t& got);
// The same from `offset`, leaving the file's own position alone.
fault read_at(handle file, std::uint64_t offset, char* buffer, std::size_t capacity,
              std::size_t& got);
// Writes all `size` bytes.
fault write(handle file, const char* data, std::size_t size);
// Describes the open file.
fault describe(handle file, file_info& info);
fault close(handle file);

// Just before the rename: where an open handle would block it (Windows, even
// shared for deletion), closes the file read and sets it to no_handle; on
// POSIX it stays open, and locked, until after the rename.
void release_before_rename(handle& file);

// Refuses what a write in place would be refused: a file the user may not write.
fault may_replace(const place& where);
// Makes the directory entry that a rename changed durable.
fault sync_directory(const place& where);

// The new content of a file, beside it in its directory: created, written,
// given attributes, synced, then either put in the old file's place or
// discarded, by its destructor if nobody did. Unnamed until just before the
// rename where the file system allows (Linux O_TMPFILE), so that a crash
// leaves nothing behind.
class temporary_file {
public:
    explicit temporary_file(const place& beside) : place_(beside) {}
    ~temporary_file() { discard(); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    fault create();
    // Writes all `size` bytes.
    fault write(const char* data, std::size_t size);
    // Gives it the old file's (described by `old`, open as `from`) permission
    // bits, exactly its access control list and user attributes and, as far
    // as the user may, its owner and group.
    fault copy_attributes(const file_info& old, handle from);
    fault sync();
    // Done writing: on Windows the handle must be closed before the rename.
    fault finish_writing();
    // Ready to be put in place: given its unique name, if it had none.
    fault prepare_rename();
    // Puts it in the place of the file atomically; kept from then on.
    fault rename_over();
    // Removes it unless kept; false if a named one stays behind (and is left
    // alone from then on), whose name leftover_name() then gives.
    bool discard();
    // Its name in its directory, cut to fit `size` bytes with the NUL.
    void leftover_name(char* out, std::size_t size) const;

private:
    const place& place_;
    handle file_ = no_handle;
    path_string name_;  // empty while unnamed
    bool kept_ = false;  // put in place, or left behind
};

// While it lives, a signal that would end the process (an interrupt from the
// terminal, a plain kill, a timer) waits, so that it cannot strand a
// temporary file; when it ends, the signal mask is as before and a signal
// that came meanwhile ends the run as it would have.
class interrupt_guard {
public:
    interrupt_guard();
    ~interrupt_guard();
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

private:
#ifdef _WIN32
    bool ignored_ = false;
#else
    sigset_t saved_;
#endif
};

// Makes a write beyond the file-size limit, or into a pipe whose reader has
// gone, fail and be reported instead of ending the process. Called once, at
// the start of a run.
void ignore_write_signals();

}  // namespace file_ops

#endif
