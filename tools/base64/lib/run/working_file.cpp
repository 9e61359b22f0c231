// One sequence for both platforms, in file_ops.h's calling order; each
// failure maps to its outcome here, and the temporary file and the held
// signals are owners that undo themselves on every path.
#include "working_file.h"

#include "process_setup.h"
#include "text_conventions.h"
#include "token.h"

#include <initializer_list>
#include <new>

namespace {

#ifdef _WIN32
constexpr file_ops::path_char working_file_name[] = L"text.txt";
#else
constexpr file_ops::path_char working_file_name[] = "text.txt";
#endif

// The text with every LF as the platform's line end, then one line end.
fault write_text(file_ops::temporary_file& out, const char* text)
{
    const auto write = [&out](const char* data, std::size_t size) { return out.write(data, size); };
    const fault failed = text::write_with_line_ends(text, write);
    return failed ? failed : write(text::newline.data(), text::newline.size());
}

outcome outcome_of(file_ops::commit_step step)
{
    switch (step) {
    case file_ops::commit_step::naming:
    case file_ops::commit_step::remaking:
        return outcome::create_failed;
    case file_ops::commit_step::closing:
        return outcome::write_failed;
    case file_ops::commit_step::checking:
    case file_ops::commit_step::renaming:
        return outcome::replace_failed;
    case file_ops::commit_step::syncing_directory:
        return outcome::dir_sync_failed;
    case file_ops::commit_step::kept_theirs:
        return outcome::changed_kept_theirs;
    case file_ops::commit_step::undoing:
        return outcome::undo_failed;
    }
    return outcome::replace_failed;
}

// The whole new content in the temporary file, with the old attributes, on
// disk; done, or the outcome of the step that failed, whose fault is
// `failed`.
outcome write_temporary(file_ops::temporary_file& out, working_file& file, const char* text,
                        file_ops::naming how, fault& failed)
{
    if ((failed = out.create(file.record.as_opened, how))) {
        return outcome::create_failed;
    }
    if ((failed = write_text(out, text)) ||
        (failed = out.copy_attributes(file.record.as_opened, file.opened))) {
        return outcome::write_failed;
    }
    if ((failed = out.sync())) {
        return outcome::sync_failed;
    }
    return outcome::done;
}

// The temporary file written and named, then put in place: the rename swaps
// the name atomically, so readers see the old file or the new.
report write_and_commit(file_ops::temporary_file& out, working_file& file, const char* text)
{
    // Refused before anything is made; asked again before the rename.
    if (const fault failed = file_ops::may_replace(file.where)) {
        return {outcome::replace_failed, failed};
    }
    // Where no way of naming the unnamed file works, a named one, made and
    // written in the same order.
    file_ops::commit_result named;
    for (const file_ops::naming how : {file_ops::naming::unnamed_first, file_ops::naming::named}) {
        fault failure;
        if (const outcome written = write_temporary(out, file, text, how, failure);
            written != outcome::done) {
            return {written, failure};
        }
        named = out.prepare();
        if (named.step != file_ops::commit_step::remaking) {
            break;
        }
    }
    if (named) {
        return {outcome_of(named.step), named.failure};
    }
    // The slow check first, the bytes read again; the commit then compares
    // the name and the status last, with nothing slow before the rename.
    if (!same_bytes(file.record, file.opened)) {
        return {outcome::replace_failed, {cause::changed, 0}};
    }
    if (const file_ops::commit_result failed =
            out.put_in_place(file.opened, file.record.as_opened)) {
        // The kept file's message names no cause: it says what happened.
        return {outcome_of(failed.step),
                failed.step == file_ops::commit_step::kept_theirs ? fault{} : failed.failure};
    }
    return {};
}

// Why the file was not taken: another run's lock is "in use", a failure
// that is no condition of the file's own is told with its cause.
report untaken(const file_ops::claim_result& claimed)
{
    switch (claimed.status) {
    case file_ops::claim::taken:
        return {};
    case file_ops::claim::held_by_another_run:
        return {outcome::replace_failed, {cause::in_use, 0}};
    case file_ops::claim::not_regular:
        return {outcome::cannot_open};
    case file_ops::claim::moved:  // again and again: another program keeps replacing it
        return {outcome::read_failed, {cause::in_use, 0}};
    case file_ops::claim::failed:
        break;
    }
    return file_ops::is_file_condition(claimed.failure)
               ? report{outcome::cannot_open}
               : report{outcome::read_failed, claimed.failure};
}

// How often a run starts over when the name leads to another file once the
// lock is taken: a program that keeps putting new files there gets the file
// reported as in use, not a run that never ends.
constexpr int most_starts = 8;

// Finds, checks, opens and locks the working file, starting over where the
// name led to another file once the lock was taken.
file_ops::claim_result claim_working_file(working_file& file)
{
    for (int start = 1;; ++start) {
        // The type is checked before anything is opened: opening a FIFO waits
        // for a writer, and opening a device can have effects of its own.
        if (const file_ops::claim_result found = file_ops::resolve(working_file_name, file.where);
            found.status != file_ops::claim::taken) {
            return found;
        }
        file_ops::file_info found;
        if (const fault failed = file_ops::describe_by_name(file.where, found)) {
            return failed;
        }
        if (!found.regular) {
            return file_ops::claim::not_regular;
        }
        // Checked again on what was opened, as the name may have changed in
        // between, and locked before reading: of two runs at once, one reads
        // and replaces, the other refuses.
        const file_ops::claim_result opened =
            file_ops::open_for_reading(file.where, file.opened, file.record.as_opened);
        if (opened.status != file_ops::claim::moved || start == most_starts) {
            return opened;
        }
        file.opened.reset();
    }
}

}  // namespace

report load_working_token(working_file& file, char* token, std::size_t size, std::size_t& length)
try {
    if (const file_ops::claim_result claimed = claim_working_file(file);
        claimed.status != file_ops::claim::taken) {
        return untaken(claimed);
    }
    fault failure;
    const token_status status =
        read_recorded_token(file.opened, file.record, token, size, length, failure);
    // Under the lock, by every run that takes it, whatever it then does: a
    // run that refuses the file cleans up as well as one that replaces it.
    file_ops::remove_leftovers(file.where, file.record.as_opened, file.opened);
    switch (status) {
    case token_status::found:
        return {};
    case token_status::too_long:
        return {outcome::token_too_long};
    case token_status::read_error:
        break;
    }
    // A read error is no condition of the file's own: its cause is told.
    return {outcome::read_failed, failure};
} catch (const std::bad_alloc&) {
    return {outcome::read_failed, out_of_memory_fault};
}

// The replace with the interrupts held, and the temporary file's name in
// the report if it stays.
report replace_working_file(working_file& file, const char* text)
try {
    // Declared first, so the temporary file is gone before a held signal
    // is delivered.
    const process_setup::interrupt_guard held;
    file_ops::temporary_file out(file.where);
    report result = write_and_commit(out, file, text);
    if (result.result == outcome::changed_kept_theirs || result.result == outcome::undo_failed) {
        out.theirs_name(result.theirs);
    }
    if (!result.done() && !out.discard()) {
        out.leftover_name(result.leftover);
    }
    // The lock ends here at the latest, whatever happened; the temporary
    // file, discarded already, has nothing left to remove.
    file.opened.reset();
    return result;
} catch (const std::bad_alloc&) {
    return {outcome::create_failed, out_of_memory_fault};
}
