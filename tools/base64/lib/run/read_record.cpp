// The sum: the text is taken 16 bytes at a time, and its i-th piece, the
// words a and b (8 bytes each), adds word_mix::step(i, a, b) to lane i mod 8
// (modulo 2^64). For a given number and either word that step is a bijection
// of the other word, so two texts of one length that differ within one
// 8-byte word always differ in a lane; other changes go unseen only if every
// lane they touch comes out the same, as likely as guessing 64 mixed bits.
// Independent multiplications keep the multiplier busy, about as fast as the
// text is copied in.
#include "read_record.h"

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

// Every byte it hands out goes into the record: counted, and summed or, for
// a short text, kept whole (the sum's pending round is the short text).
struct recording_reader final : byte_source {
    recording_reader(const file_ops::handle& from, read_record& into)
        : file(from), record(into), sum(into.short_text)
    {}

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        if (const fault failed = file_ops::read(file, buffer, capacity, got)) {
            failure = failed;
            return false;
        }
        sum.add(buffer, got);
        record.consumed += got;
        return true;
    }

    const file_ops::handle& file;
    read_record& record;
    fault failure;
    byte_sum sum;
};

// Reads all `size` bytes from `offset`; false if they cannot all be read.
bool read_exactly(const file_ops::handle& file, std::uint64_t offset, char* buffer,
                  std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        std::size_t got = 0;
        if (file_ops::read_at(file, offset + done, buffer + done, size - done, got) || got == 0) {
            return false;
        }
        done += got;
    }
    return true;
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

token_status read_recorded_token(const file_ops::handle& file, read_record& record, char* token,
                                 std::size_t size, std::size_t& length, fault& failure)
{
    recording_reader reader(file, record);
    const token_status result = read_first_token(reader, token, size, length);
    if (record.consumed >= sizeof record.short_text) {
        record.checksum = reader.sum.finish();
    }
    failure = reader.failure;
    return result;
}

bool same_bytes(const read_record& record, const file_ops::handle& file)
{
    char* const block = shared_block();
    // A short text was kept whole and is compared byte for byte.
    if (record.consumed < sizeof record.short_text) {
        const auto size = static_cast<std::size_t>(record.consumed);
        return read_exactly(file, 0, block, size) &&
               std::memcmp(block, record.short_text, size) == 0;
    }
    // A long one was kept as its sum.
    char pending[byte_sum::round];
    byte_sum sum(pending);
    for (std::uint64_t at = 0; at < record.consumed;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(record.consumed - at, token_block_size));
        if (!read_exactly(file, at, block, want)) {
            return false;
        }
        sum.add(block, want);
        at += want;
    }
    return sum.finish() == record.checksum;
}
