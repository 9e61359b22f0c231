// How a run ends; messages.h turns it into a message and an exit status.
#ifndef BASE64_OUTCOME_H
#define BASE64_OUTCOME_H

#include "fault.h"
#include "file_names.h"

#include <cstddef>

// Each outcome but `done` has its own message (catalog.inc, in this order).
enum class outcome {
    done,
    cannot_open,  // the file's own condition: missing, not permitted, not regular, a refused link
    read_failed,  // finding, opening or reading the file failed for another cause
    no_token,     // the file holds no word: empty, or only whitespace
    token_too_long,  // the first token does not fit the tool's buffer
    token_has_nul,   // encrypt: a zero byte would end the text decrypt gives back
    not_base64,      // decrypt: the token is no base64 text
    create_failed,   // the temporary file could not be made
    write_failed,    // writing, giving attributes to or closing the temporary file failed
    sync_failed,     // flushing the temporary file to disk failed
    replace_failed,  // the working file could not, or must not, be replaced
    // Changed meanwhile, and another program saved again in the instant of
    // the undo: "text.txt" holds one of its files, `theirs` names the other.
    changed_kept_theirs,
    // Changed meanwhile, and the undo failed: "text.txt" holds the result,
    // `theirs` names where the other program's file stands.
    undo_failed,
    dir_sync_failed,  // replaced, but the directory entry may not be on disk
    show_failed,      // decrypt: the decoded text could not reach standard output
    answer_failed,    // the usage or version text could not reach standard output
    bad_argument,     // the command line holds something the tools do not take
};

struct report {
    // Only the name's end is set: a run makes several reports, and most never
    // name a file.
    report(outcome what = outcome::done, fault why = {}) : result(what), failure(why)
    {
        leftover[0] = '\0';
        theirs[0] = '\0';
    }

    outcome result;
    fault failure;
    // The temporary file that a failed run could not remove, by its name in
    // the working file's directory (UTF-8 on Windows); empty if none stays.
    char leftover[file_ops::longest_temporary_name + 1];
    // Where another program's file that an undo could not put back stands,
    // the same way; empty if none.
    char theirs[file_ops::longest_temporary_name + 1];

    bool done() const { return result == outcome::done; }
};

// Whether `rows` hold one row for each value from `first` to `last`, in the
// enumeration's order, so that a value less `first` is its row's index and a
// table missing a row cannot be built.
template <typename Row, std::size_t count, typename Enum>
constexpr bool rows_in_enum_order(const Row (&rows)[count], Enum first, Enum last)
{
    int expected = static_cast<int>(first);
    for (const Row& row : rows) {
        if (static_cast<int>(row.name) != expected++) {
            return false;
        }
    }
    return expected == static_cast<int>(last) + 1;
}

#endif
