// The sum: the text is taken 16 bytes at a time, and its i-th piece, the
// words a and b (8 bytes each), adds word_mix::step(i, a, b) to lane i mod 8
// (modulo 2^64). For a given number and either word that step is a bijection
// of the other word, so two texts of one length that differ within one
// 8-byte word always differ in a lane; other changes go unseen only if every
// lane they touch comes out the same, as likely as guessing 64 mixed bits.
// Each piece is mixed on its own, with its number: a part of the text sums
// the same wherever it is summed, and independent multiplications keep the
// multiplier busy, about as fast as the text is copied in.
#include "read_record.h"

#include "limits.h"
#include "side_task.h"
#include "word_mix.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The term of the piece numbered `number` at `data`.
std::uint64_t term(std::uint64_t number, const char* data)
{
    std::uint64_t words[2];
    std::memcpy(words, data, sizeof words);
    return word_mix::step(number, words[0], words[1]);
}

}  // namespace

void byte_sum::add(const char* data, std::size_t size)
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

// Zeros after the last bytes up to a whole piece: the two texts compared
// have one length.
const byte_sum::value_type& byte_sum::finish()
{
    if (pending_size_ > 0) {
        const std::size_t pieces = (pending_size_ + piece - 1) / piece;
        std::memset(pending_ + pending_size_, 0, pieces * piece - pending_size_);
        for (std::size_t i = 0; i < pieces; ++i) {
            lanes_[i] += term(piece_ + i, pending_ + i * piece);
        }
        pending_size_ = 0;
    }
    return lanes_;
}

// Whole rounds of eight pieces, `size` a multiple of a round.
void byte_sum::take_in_rounds(const char* data, std::size_t size)
{
    value_type lanes = lanes_;  // kept in registers
    std::uint64_t number = piece_;
    for (std::size_t at = 0; at < size; at += round) {
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            lanes[i] += term(number + i, data + at + i * piece);
        }
        number += lanes.size();
    }
    lanes_ = lanes;
    piece_ = number;
}

byte_sum::value_type byte_sum::combine(const value_type& first, const value_type& second)
{
    value_type both;
    for (std::size_t i = 0; i < both.size(); ++i) {
        both[i] = first[i] + second[i];
    }
    return both;
}

bool recording_reader::read(char* buffer, std::size_t capacity, std::size_t& got)
{
    if (const fault failed = file_ops::read(file_, buffer, capacity, got)) {
        failure_ = failed;
        return false;
    }
    sum_.add(buffer, got);
    record_.consumed += got;
    return true;
}

void recording_reader::finish()
{
    if (record_.consumed >= sizeof record_.short_text) {
        record_.checksum = sum_.finish();
    }
}

namespace {

// A long text's second half is read again beside the run, on another
// processor while this one reads the first: from this length on, where that
// saves clearly more than a thread costs to start (about 0.2 ms here, the
// time a second read of 1 to 2 MiB takes).
constexpr std::uint64_t split_from = 16 * 1024 * 1024;

// The helper's block, as large as the reader's. Static, like that one:
// untouched, so not resident, in a run that does not split.
char* second_block()
{
    static char block[token_block_size];
    return block;
}

// The sum of the bytes from `from` (a multiple of a round) to `to`, read
// again through `file` into `buffer`; false if they cannot all be read.
bool sum_again(const file_ops::handle& file, std::uint64_t from, std::uint64_t to, char* buffer,
               byte_sum::value_type& lanes)
{
    char pending[byte_sum::round];
    byte_sum sum(pending, from);
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t left = to - at;
        const std::size_t want = left < token_block_size ? static_cast<std::size_t>(left) : token_block_size;
        std::size_t got = 0;
        if (file_ops::read_at(file, at, buffer, want, got) || got == 0) {
            return false;
        }
        sum.add(buffer, got);
        at += got;
    }
    lanes = sum.finish();
    return true;
}

// The helper's share: from `from` to the end.
struct second_half {
    const file_ops::handle* file;
    std::uint64_t from;
    std::uint64_t to;
};

bool sum_second_half(const void* context, void* answer)
{
    const auto* half = static_cast<const second_half*>(context);
    byte_sum::value_type lanes{};
    if (!sum_again(*half->file, half->from, half->to, second_block(), lanes)) {
        return false;
    }
    std::memcpy(answer, lanes.data(), sizeof lanes);
    return true;
}

static_assert(sizeof(byte_sum::value_type) <= side_task::largest_answer, "the sum fits a helper's answer");

// The sum of the bytes read again: in two halves at once where it pays, in
// one piece where no helper can be had.
bool same_sum(const read_record& record, const file_ops::handle& file)
{
    byte_sum::value_type first{};
    if (record.consumed >= split_from) {
        const std::uint64_t half = record.consumed / 2 / byte_sum::round * byte_sum::round;
        const second_half share{&file, half, record.consumed};
        side_task helper;
        if (helper.start(sum_second_half, &share, sizeof(byte_sum::value_type))) {
            const bool first_read = sum_again(file, 0, half, read_block(), first);
            byte_sum::value_type second{};
            const bool second_read = helper.finish(second.data());
            return first_read && second_read && byte_sum::combine(first, second) == record.checksum;
        }
    }
    return sum_again(file, 0, record.consumed, read_block(), first) && first == record.checksum;
}

// The bytes from the start through the token's end, read again through the
// held file.
bool same_bytes(const read_record& record, const file_ops::handle& file)
{
    // A long text was kept as its sum.
    if (record.consumed >= sizeof record.short_text) {
        return same_sum(record, file);
    }
    // A short one was kept whole and is compared byte for byte.
    char* const buffer = read_block();
    for (std::uint64_t at = 0; at < record.consumed;) {
        std::size_t got = 0;
        if (file_ops::read_at(file, at, buffer, static_cast<std::size_t>(record.consumed - at), got) ||
            got == 0 || std::memcmp(buffer, record.short_text + at, got) != 0) {
            return false;
        }
        at += got;
    }
    return true;
}

}  // namespace

fault still_the_file_read(const read_record& record, const file_ops::place& where,
                          const file_ops::handle& file)
{
    file_ops::file_info now;
    if (file_ops::query(where, now) || now != record.read || !same_bytes(record, file)) {
        return {cause::changed, 0};
    }
    return {};
}

namespace {

// A file from this size on whose text starts with whitespace is read in two
// halves at once, once this much of it has been found to be whitespace: a
// run on a file that starts with its word starts no side task.
constexpr std::uint64_t split_read_from = 32 * 1024 * 1024;
constexpr std::uint64_t split_read_after = 1024 * 1024;

// The second half's reading, on the side task: the first token from `from`
// on, as if the text began there, and the sum of what it read.
struct second_half_scan {
    const file_ops::handle* file;
    std::uint64_t from;
    std::size_t size;  // of the token's area
    std::atomic<bool> stop{false};  // its answer is no longer needed
    outcome result = outcome::done;
    std::size_t length = 0;
    std::uint64_t end = 0;
    byte_sum::value_type lanes{};
    fault failure;
    char token[token_buffer_size];
};

// Reads the file at offsets from `from`, summing every byte it hands out.
// With `to`, it ends there; with `stop`, it fails once that is set.
class offset_reader final : public byte_source {
public:
    offset_reader(const file_ops::handle& file, std::uint64_t from, char* pending)
        : file_(file), from_(from), at_(from), sum_(pending, from)
    {
    }
    void end_at(std::uint64_t to) { to_ = to; }
    void fail_on(const std::atomic<bool>* stop) { stop_ = stop; }

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = 0;
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
            return false;
        }
        if (to_ - at_ < capacity) {
            capacity = static_cast<std::size_t>(to_ - at_);
        }
        if (capacity == 0) {
            return true;
        }
        if (const fault failed = file_ops::read_at(file_, at_, buffer, capacity, got)) {
            failure_ = failed;
            return false;
        }
        sum_.add(buffer, got);
        at_ += got;
        last_ = got > 0 ? buffer[got - 1] : last_;
        return true;
    }

    std::uint64_t at() const { return at_; }
    std::uint64_t consumed() const { return at_ - from_; }
    char last() const { return last_; }
    const fault& failure() const { return failure_; }
    const byte_sum::value_type& finish() { return sum_.finish(); }

private:
    const file_ops::handle& file_;
    std::uint64_t from_;
    std::uint64_t at_;
    std::uint64_t to_ = ~std::uint64_t{0};
    const std::atomic<bool>* stop_ = nullptr;
    char last_ = ' ';
    fault failure_;
    byte_sum sum_;
};

bool scan_second_half(const void* context, void*)
{
    second_half_scan& scan = **static_cast<second_half_scan* const*>(context);
    char pending[byte_sum::round];
    offset_reader in(*scan.file, scan.from, pending);
    in.fail_on(&scan.stop);
    scan.result = read_first_token(in, scan.token, scan.size, scan.length, second_block());
    scan.end = in.at();
    scan.lanes = in.finish();
    scan.failure = in.failure();
    return true;
}

// The first half's reader, on the run's own thread: once the text has been
// whitespace for a while (the reader asks for a block only after the one
// before held no token end, a token being shorter than a block), it starts
// the second half's reading, once, and if it started ends at the half.
class first_half_reader final : public byte_source {
public:
    first_half_reader(const file_ops::handle& file, read_record& record, std::uint64_t half,
                      side_task& helper, second_half_scan& scan)
        : in_(file, 0, record.short_text), half_(half), helper_(helper), scan_(&scan)
    {
    }

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        if (!asked_ && in_.at() >= split_read_after && in_.at() < half_) {
            asked_ = true;
            split_ = helper_.start(scan_second_half, &scan_, 0);
            if (split_) {
                in_.end_at(half_);
            }
        }
        return in_.read(buffer, capacity, got);
    }

    bool split() const { return split_; }
    offset_reader& in() { return in_; }

private:
    offset_reader in_;
    std::uint64_t half_;
    side_task& helper_;
    second_half_scan* const scan_;  // the side task's context is its address
    bool asked_ = false;
    bool split_ = false;
};

// The record of a read from the start that ended where `in` stands.
void record_read(read_record& record, offset_reader& in)
{
    record.consumed = in.consumed();
    if (record.consumed >= sizeof record.short_text) {
        record.checksum = in.finish();
    }
}

// One read from the start, at offsets (on Windows a read at an offset moves
// the position plain reads go on from).
outcome read_in_one_piece(const file_ops::handle& file, read_record& record, char* token,
                          std::size_t size, std::size_t& length, fault& failure)
{
    offset_reader in(file, 0, record.short_text);
    const outcome result = read_first_token(in, token, size, length);
    record_read(record, in);
    failure = in.failure();
    return result;
}

}  // namespace

outcome read_recorded_token(const file_ops::handle& file, read_record& record, char* token,
                            std::size_t size, std::size_t& length, fault& failure)
{
    if (record.read.size < split_read_from || size > token_buffer_size) {
        recording_reader reader(file, record);
        const outcome result = read_first_token(reader, token, size, length);
        reader.finish();
        failure = reader.failure();
        return result;
    }
    const std::uint64_t half = record.read.size / 2 / token_block_size * token_block_size;
    second_half_scan scan;
    scan.file = &file;
    scan.from = half;
    scan.size = size;
    side_task helper;
    first_half_reader first(file, record, half, helper, scan);
    const outcome result = read_first_token(first, token, size, length);
    offset_reader& in = first.in();
    if (first.split()) {
        const bool reached_half = in.at() == half && result != outcome::cannot_open;
        const bool all_space = reached_half && result == outcome::done && length == 0;
        if (!all_space) {
            scan.stop.store(true, std::memory_order_relaxed);
        }
        unsigned char no_answer = 0;
        const bool scanned = helper.finish(&no_answer);
        if (all_space && scanned) {
            std::memcpy(token, scan.token, scan.length + 1);
            length = scan.length;
            record.consumed = scan.end;
            record.checksum = byte_sum::combine(in.finish(), scan.lanes);
            failure = scan.failure;
            return scan.result;
        }
        // A word that runs into the second half, or a second half that could
        // not be read: the whole text again, in one piece.
        if (all_space || (reached_half && length > 0 && !is_token_space(static_cast<unsigned char>(in.last())))) {
            return read_in_one_piece(file, record, token, size, length, failure);
        }
    }
    record_read(record, in);
    failure = in.failure();
    return result;
}
