// One sequence for both platforms; file_ops holds the few calls that differ.
// Loading: resolve the name, check the type, open, read the token, close.
// Replacing: a temporary file beside the target, write, attributes, sync,
// check the name still leads to the file read, rename, sync the directory.
// Each failure maps to its outcome here, and the temporary file is removed
// in one place.
#include "working_file.h"

#include "token.h"

#include <cstring>

namespace {

// The token is read through this, so that it comes from the very file whose
// identity was taken, not from the name opened a second time.
class file_reader final : public byte_source {
public:
    explicit file_reader(file_ops::handle file) : file_(file) {}

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        return !file_ops::read(file_, buffer, capacity, got);
    }

private:
    file_ops::handle file_;
};

// The text with every LF as the platform's line end, then one line end.
fault write_text(file_ops::handle file, const char* text)
{
    const std::size_t newline_size = std::strlen(file_ops::newline);
    for (;;) {
        const char* line_end = std::strchr(text, '\n');
        const std::size_t size = line_end == nullptr ? std::strlen(text)
                                                     : static_cast<std::size_t>(line_end - text);
        if (const fault failed = file_ops::write(file, text, size)) {
            return failed;
        }
        if (const fault failed = file_ops::write(file, file_ops::newline, newline_size)) {
            return failed;
        }
        if (line_end == nullptr) {
            return {};
        }
        text = line_end + 1;
    }
}

// Whether the file that was read is still there, as it was read: another
// run or an editor may have put a different one in its place, or written to
// it meanwhile, and that work would be lost.
fault still_the_file_read(const working_file& file)
{
    file_ops::file_info now;
    if (file_ops::query(file.target, now) || !file_ops::same_file_unchanged(now, file.read)) {
        return {cause::changed, 0};
    }
    return {};
}

// The whole new content in the temporary file, with the old attributes, on disk.
report fill(file_ops::handle out, const working_file& file, const char* text)
{
    if (const fault failed = write_text(out, text)) {
        return {outcome::write_failed, failed};
    }
    if (const fault failed = file_ops::copy_attributes(out, file.read, file.target)) {
        return {outcome::write_failed, failed};
    }
    if (const fault failed = file_ops::sync(out)) {
        return {outcome::sync_failed, failed};
    }
    return {};
}

// rename() swaps the name atomically: readers see the old file or the new.
report put_in_place(const file_ops::path_string& temporary, const working_file& file)
{
    fault failed = file_ops::may_replace(file.target);
    if (!failed) {
        failed = still_the_file_read(file);
    }
    if (!failed) {
        failed = file_ops::rename(temporary, file.target);
    }
    return failed ? report{outcome::replace_failed, failed} : report{};
}

}  // namespace

outcome load_working_token(working_file& file, char* token, std::size_t size,
                           std::size_t& length)
{
    // The type is checked before anything is opened: opening a FIFO waits for
    // a writer, and opening a device can have effects of its own.
    file_ops::file_info found;
    if (file_ops::resolve(file.target) || file_ops::query(file.target, found) || !found.regular) {
        return outcome::cannot_open;
    }
    file_ops::handle in = file_ops::no_handle;
    if (file_ops::open_for_reading(file.target, in, file.read)) {
        return outcome::cannot_open;
    }
    outcome result = outcome::cannot_open;
    // Checked again on what was opened: the name may have changed in between.
    if (file.read.regular) {
        file_reader reader(in);
        result = read_first_token(reader, token, size, length);
    }
    // Closed before the file is replaced: an open handle blocks that on Windows.
    file_ops::close(in);
    return result;
}

report replace_working_file(const working_file& file, const char* text)
{
    const file_ops::path_string directory = file_ops::directory_of(file.target);
    file_ops::path_string temporary;
    file_ops::handle out = file_ops::no_handle;

    file_ops::hold_interrupts();
    if (const fault failed = file_ops::create_temporary(directory, temporary, out)) {
        file_ops::release_interrupts();
        return {outcome::create_failed, failed};
    }
    report result = fill(out, file, text);
    if (const fault failed = file_ops::close(out); failed && result.done()) {
        result = {outcome::write_failed, failed};
    }
    if (result.done()) {
        result = put_in_place(temporary, file);
    }
    if (!result.done()) {
        file_ops::remove(temporary);
    }
    file_ops::release_interrupts();
    if (!result.done()) {
        return result;
    }
    // Only the directory's own sync makes the new entry durable.
    if (const fault failed = file_ops::sync_directory(directory)) {
        return {outcome::dir_sync_failed, failed};
    }
    return {};
}
