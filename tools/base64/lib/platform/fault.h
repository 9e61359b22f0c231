// Why a step failed, as the message names it: the one vocabulary of failure
// that every layer above the codec shares.
#ifndef BASE64_FAULT_H
#define BASE64_FAULT_H

// Each cause has its text in the message catalog.
enum class cause {
    none,
    permission_denied,
    read_only_file_system,
    no_space,        // no space left, or the quota is used up
    file_too_large,  // beyond the process's file-size limit
    in_use,          // another process holds the file (Windows sharing violation)
    io_error,
    name_too_long,
    changed,    // "text.txt" no longer names the file that was read
    read_only,  // Windows: the file has the read-only attribute
    out_of_memory,
    too_many_files,  // no descriptors (Windows: handles) left, for the process or the system
    closed_pipe,     // the pipe's reading end has gone
    no_stream,       // the standard stream is closed, or not open for writing
    other,           // named by the system's error number
};

// How many causes there are, none included: the catalog has a text for each.
constexpr int cause_count = static_cast<int>(cause::other) + 1;

struct fault {
    cause why = cause::none;
    int number = 0;  // the system's error number, shown for `other`

    explicit operator bool() const { return why != cause::none; }
};

// The cause of a C library error number (errno).
fault fault_from_errno(int number);

// The fault a step reports for the system's error number: errno on POSIX,
// GetLastError() on Windows.
fault system_fault(int number);

// Memory ran out, wherever that was found (the number is never shown).
constexpr fault out_of_memory_fault{cause::out_of_memory, 0};

#endif
