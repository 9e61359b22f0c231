// How a run ends and why a step failed; messages.h turns them into a message
// and an exit status.
#ifndef BASE64_OUTCOME_H
#define BASE64_OUTCOME_H

// Each outcome but `done` has its own message (catalog.inc, in this order).
enum class outcome {
    done,
    cannot_open,      // the file's own condition: missing, not permitted, not regular, a refused link
    read_failed,      // finding, opening or reading the file failed for another cause
    no_token,         // the file holds no word: empty, or only whitespace
    token_too_long,   // the first token does not fit the tool's buffer
    token_has_nul,    // encrypt: a zero byte would end the text decrypt gives back
    not_base64,       // decrypt: the token is no base64 text
    create_failed,    // the temporary file could not be made
    write_failed,     // writing, giving attributes to or closing the temporary file failed
    sync_failed,      // flushing the temporary file to disk failed
    replace_failed,   // the working file could not, or must not, be replaced
    dir_sync_failed,  // replaced, but the directory entry may not be on disk
    show_failed,      // decrypt: the decoded text could not reach standard output
    answer_failed,    // the usage or version text could not reach standard output
    bad_argument,     // the command line holds something the tools do not take
};

// Why a step failed, as the message names it.
enum class cause {
    none,
    permission_denied,
    read_only_file_system,
    no_space,        // no space left, or the quota is used up
    file_too_large,  // beyond the process's file-size limit
    in_use,          // another process holds the file (Windows sharing violation)
    io_error,
    name_too_long,
    changed,         // "text.txt" no longer names the file that was read
    read_only,       // Windows: the file has the read-only attribute
    out_of_memory,
    other,           // named by the system's error number
};

struct fault {
    cause why = cause::none;
    int number = 0;  // the system's error number, shown for `other`

    explicit operator bool() const { return why != cause::none; }
};

// The cause of a C library error number (errno).
fault fault_from_errno(int number);

struct report {
    report(outcome what = outcome::done, fault why = {}) : result(what), failure(why) {}

    outcome result;
    fault failure;
    // The temporary file that a failed run could not remove, by its name in
    // the working file's directory (UTF-8 on Windows); empty if none stays.
    // Fits the longest Windows name: 32 UTF-16 units of the file's name (3
    // bytes each at most in UTF-8), a dot, 16 digits and ".tmp".
    char leftover[128] = {};

    bool done() const { return result == outcome::done; }
};

#endif
