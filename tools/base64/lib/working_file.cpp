// One sequence for both platforms; file_ops holds the few calls that differ.
// Loading: resolve the name, check the type, open, lock, read the token.
// Replacing: a temporary file beside the target, write, attributes, sync,
// check the name still leads to the file read with the bytes read, rename,
// sync the directory. Each failure maps to its outcome here; the temporary
// file and the held signals are owners that undo themselves on every path.
#include "working_file.h"

#include "token.h"

#include <cstring>
#include <new>

namespace {

#ifdef _WIN32
constexpr file_ops::path_char working_file_name[] = L"text.txt";
#else
constexpr file_ops::path_char working_file_name[] = "text.txt";
#endif

// FNV-1a, 64 bits: the bytes read are compared again before the rename
// without keeping them (leading whitespace can be of any length).
constexpr std::uint64_t checksum_start = 14695981039346656037ULL;

std::uint64_t add_to_checksum(std::uint64_t sum, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        sum = (sum ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
    }
    return sum;
}

// The token is read through this, so that it comes from the very file whose
// identity was taken, not from the name opened a second time. It counts and
// sums every byte it hands out: from the start through the token's end, and
// what the token reader took beyond it in the same block.
class file_reader final : public byte_source {
public:
    explicit file_reader(file_ops::handle file) : file_(file) {}

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        if (const fault failed = file_ops::read(file_, buffer, capacity, got)) {
            failure_ = failed;
            return false;
        }
        sum_ = add_to_checksum(sum_, buffer, got);
        count_ += got;
        return true;
    }
    std::uint64_t count() const { return count_; }
    std::uint64_t checksum() const { return sum_; }
    const fault& failure() const { return failure_; }

private:
    file_ops::handle file_;
    fault failure_;
    std::uint64_t count_ = 0;
    std::uint64_t sum_ = checksum_start;
};

// The text with every LF as the platform's line end, then one line end.
fault write_text(file_ops::temporary_file& out, const char* text)
{
    const auto write = [&out](const char* data, std::size_t size) { return out.write(data, size); };
    if (const fault failed = file_ops::write_with_line_ends(text, write)) {
        return failed;
    }
    return write(file_ops::newline, std::strlen(file_ops::newline));
}

// The bytes from the start through the token's end, read again through the
// held file: a same-size rewrite within the time stamps' resolution (one
// second on ext3, two on FAT) or through a shared mapping changes no status.
bool same_bytes(const working_file& file)
{
    char buffer[512];
    std::uint64_t sum = checksum_start;
    for (std::uint64_t at = 0; at < file.consumed;) {
        const std::uint64_t left = file.consumed - at;
        const std::size_t want = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
        std::size_t got = 0;
        if (file_ops::read_at(file.file, at, buffer, want, got) || got == 0) {
            return false;
        }
        sum = add_to_checksum(sum, buffer, got);
        at += got;
    }
    return sum == file.checksum;
}

// Whether the file that was read is still there, as it was read: another
// program may have put a different one in its place, deleted it, or written
// to it meanwhile, and that work would be lost.
fault still_the_file_read(const working_file& file)
{
    file_ops::file_info now;
    if (file_ops::query(file.where, now) || !file_ops::same_file_unchanged(now, file.read) ||
        !same_bytes(file)) {
        return {cause::changed, 0};
    }
    return {};
}

// The whole new content in the temporary file, with the old attributes, on
// disk, then put in place: rename() swaps the name atomically, so readers see
// the old file or the new.
report write_and_rename(file_ops::temporary_file& out, working_file& file, const char* text)
{
    // Refused before anything is made; asked again before the rename.
    if (const fault failed = file_ops::may_replace(file.where)) {
        return {outcome::replace_failed, failed};
    }
    if (const fault failed = out.create()) {
        return {outcome::create_failed, failed};
    }
    if (const fault failed = write_text(out, text)) {
        return {outcome::write_failed, failed};
    }
    if (const fault failed = out.copy_attributes(file.read, file.file)) {
        return {outcome::write_failed, failed};
    }
    if (const fault failed = out.sync()) {
        return {outcome::sync_failed, failed};
    }
    // Named only now, so that a crash before this point leaves nothing.
    if (const fault failed = out.prepare_rename()) {
        return {outcome::create_failed, failed};
    }
    if (const fault failed = out.finish_writing()) {
        return {outcome::write_failed, failed};
    }
    fault failed = still_the_file_read(file);
    if (!failed) {
        file_ops::release_before_rename(file.file);
        failed = file_ops::may_replace(file.where);
    }
    if (!failed) {
        failed = out.rename_over();
    }
    return failed ? report{outcome::replace_failed, failed} : report{};
}

const fault out_of_memory{cause::out_of_memory, 0};

// Why the file was not read. Only the file's own conditions (missing, not
// permitted, not regular, a refused link) are "cannot open"; the lock of
// another run, which carries no system error number, is "in use"; anything
// else (out of descriptors or memory, an I/O error) is told with its cause.
report unopened(const fault& failed)
{
    if (failed.why == cause::in_use && failed.number == 0) {
        return {outcome::replace_failed, failed};
    }
    return file_ops::is_file_condition(failed) ? report{outcome::cannot_open}
                                               : report{outcome::read_failed, failed};
}

}  // namespace

working_file::~working_file()
{
    if (file != file_ops::no_handle) {
        file_ops::close(file);
    }
}

report load_working_token(working_file& file, char* token, std::size_t size,
                          std::size_t& length)
try {
    // The type is checked before anything is opened: opening a FIFO waits for
    // a writer, and opening a device can have effects of its own.
    if (const fault failed = file_ops::resolve(working_file_name, file.where)) {
        return unopened(failed);
    }
    file_ops::file_info found;
    if (const fault failed = file_ops::query(file.where, found)) {
        return unopened(failed);
    }
    if (!found.regular) {
        return {outcome::cannot_open};
    }
    if (const fault failed = file_ops::open_for_reading(file.where, file.file, file.read)) {
        return unopened(failed);
    }
    // Checked again on what was opened: the name may have changed in between.
    if (!file.read.regular) {
        return {outcome::cannot_open};
    }
    // Before reading: of two runs at once, one reads and replaces, the other refuses.
    if (const fault failed = file_ops::lock(file.file)) {
        return {outcome::replace_failed, failed};
    }
    file_reader reader(file.file);
    const outcome result = read_first_token(reader, token, size, length);
    file.consumed = reader.count();
    file.checksum = reader.checksum();
    // A read error is no condition of the file's own: its cause is told.
    if (result == outcome::cannot_open) {
        return {outcome::read_failed, reader.failure()};
    }
    return {result};
} catch (const std::bad_alloc&) {
    return {outcome::read_failed, out_of_memory};
}

report replace_working_file(working_file& file, const char* text)
try {
    report result;
    {
        // Declared first, so the temporary file is gone before a held signal
        // is delivered.
        const file_ops::interrupt_guard held;
        file_ops::temporary_file out(file.where);
        result = write_and_rename(out, file, text);
        if (!result.done() && !out.discard()) {
            out.leftover_name(result.leftover, sizeof result.leftover);
        }
    }
    // The lock ends only now that the new file is in place.
    if (file.file != file_ops::no_handle) {
        file_ops::close(file.file);
        file.file = file_ops::no_handle;
    }
    if (!result.done()) {
        return result;
    }
    // Only the directory's own sync makes the new entry durable.
    if (const fault failed = file_ops::sync_directory(file.where)) {
        return {outcome::dir_sync_failed, failed};
    }
    return {};
} catch (const std::bad_alloc&) {
    return {outcome::create_failed, out_of_memory};
}
