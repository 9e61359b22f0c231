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

#include "side_task.h"
#include "word_mix.h"

#include <algorithm>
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
