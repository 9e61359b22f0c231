// One sequence for both platforms; file_ops holds the few calls that differ.
// Loading: resolve the name, check the type, open, lock, read the token.
// Replacing: a temporary file beside the target, write, attributes, sync,
// check the name still leads to the file read with the bytes read, rename,
// sync the directory. Each failure maps to its outcome here; the temporary
// file and the held signals are owners that undo themselves on every path.
#include "working_file.h"

#include "token.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

#ifdef _WIN32
constexpr file_ops::path_char working_file_name[] = L"text.txt";
#else
constexpr file_ops::path_char working_file_name[] = "text.txt";
#endif

// The bytes read are compared again before the rename. Fewer than 128 are
// kept and compared as they are; more (leading whitespace can be of any
// length) through a sum of eight lanes:
// the text is taken 16 bytes at a time, the words a and b (8 bytes each) of
// its i-th piece going to lane i mod 8 as
// lane = rotl((lane ^ a) * odd ^ b, 31). For given words that step is a
// bijection of the lane, and for a given lane and either word one of the
// other word, so two texts of one length that differ within one 8-byte word
// always differ in a lane; other changes go unseen only if every lane they
// touch comes out the same, as likely as guessing 64 mixed bits. One
// multiplication per 16 bytes, eight lanes to keep the multiplier busy: about
// as fast as the text is copied in.
class byte_sum {
public:
    using value_type = std::array<std::uint64_t, 8>;
    // Eight pieces, one for each lane.
    static constexpr std::size_t round = 8 * 16;

    // The bytes of a round not yet whole wait in `pending`, `round` bytes:
    // while fewer than a round have come, it holds all of them.
    explicit byte_sum(char* pending) : pending_(pending) {}

    void add(const char* data, std::size_t size)
    {
        if (size == 0) {
            return;
        }
        if (pending_size_ > 0) {
            const std::size_t taken = std::min(size, round - pending_size_);
            std::memcpy(pending_ + pending_size_, data, taken);
            pending_size_ += taken;
            data += taken;
            size -= taken;
            if (pending_size_ < round) {
                return;
            }
            take_in_rounds(pending_, round);
            pending_size_ = 0;
        }
        const std::size_t whole = size - size % round;
        if (whole > 0) {
            take_in_rounds(data, whole);
        }
        std::memcpy(pending_, data + whole, size - whole);
        pending_size_ = size - whole;
    }

    // The lanes with the last bytes taken in, zeros after them up to a whole
    // piece (the two texts compared have one length). Adds nothing after this.
    const value_type& finish()
    {
        if (pending_size_ > 0) {
            const std::size_t pieces = (pending_size_ + piece - 1) / piece;
            std::memset(pending_ + pending_size_, 0, pieces * piece - pending_size_);
            for (std::size_t i = 0; i < pieces; ++i) {
                lanes_[i] = step(lanes_[i], pending_ + i * piece);
            }
            pending_size_ = 0;
        }
        return lanes_;
    }

private:
    static constexpr std::uint64_t odd = 0x9E3779B97F4A7C15U;
    static constexpr std::size_t piece = 16;

    static std::uint64_t step(std::uint64_t lane, const char* data)
    {
        std::uint64_t words[2];
        std::memcpy(words, data, sizeof words);
        const std::uint64_t mixed = (lane ^ words[0]) * odd ^ words[1];
        return mixed << 31 | mixed >> 33;
    }

    // Whole rounds of eight pieces, `size` a multiple of a round.
    void take_in_rounds(const char* data, std::size_t size)
    {
        value_type lanes = lanes_;  // kept in registers
        for (std::size_t at = 0; at < size; at += round) {
            for (std::size_t i = 0; i < lanes.size(); ++i) {
                lanes[i] = step(lanes[i], data + at + i * piece);
            }
        }
        lanes_ = lanes;
    }

    value_type lanes_{};
    char* pending_;  // its first pending_size_ bytes are the text's
    std::size_t pending_size_ = 0;
};

// The token is read through this, so that it comes from the very file whose
// identity was taken, not from the name opened a second time. It counts and
// sums every byte it hands out: from the start through the token's end, and
// what the token reader took beyond it in the same block.
class file_reader final : public byte_source {
public:
    // While fewer than a round of bytes have come, they are all in `kept`.
    file_reader(file_ops::handle file, char* kept) : file_(file), sum_(kept) {}

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        if (const fault failed = file_ops::read(file_, buffer, capacity, got)) {
            failure_ = failed;
            return false;
        }
        sum_.add(buffer, got);
        count_ += got;
        return true;
    }
    std::uint64_t count() const { return count_; }
    const byte_sum::value_type& checksum() { return sum_.finish(); }
    const fault& failure() const { return failure_; }

private:
    file_ops::handle file_;
    fault failure_;
    std::uint64_t count_ = 0;
    byte_sum sum_;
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
    char* const buffer = read_block();
    // A short text was kept whole and is compared byte for byte; a longer
    // one through its sum.
    const bool kept_whole = file.consumed < sizeof file.short_text;
    char pending[byte_sum::round];
    byte_sum sum(pending);
    for (std::uint64_t at = 0; at < file.consumed;) {
        const std::uint64_t left = file.consumed - at;
        const std::size_t want = left < token_block_size ? static_cast<std::size_t>(left) : token_block_size;
        std::size_t got = 0;
        if (file_ops::read_at(file.file, at, buffer, want, got) || got == 0) {
            return false;
        }
        if (kept_whole) {
            if (std::memcmp(buffer, file.short_text + at, got) != 0) {
                return false;
            }
        } else {
            sum.add(buffer, got);
        }
        at += got;
    }
    return kept_whole || sum.finish() == file.checksum;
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
    static_assert(sizeof file.short_text == byte_sum::round, "a short text is one the sum keeps whole");
    file_reader reader(file.file, file.short_text);
    const outcome result = read_first_token(reader, token, size, length);
    file.consumed = reader.count();
    if (file.consumed >= sizeof file.short_text) {
        file.checksum = reader.checksum();
    }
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
