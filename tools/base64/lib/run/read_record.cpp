// The sum: the text is taken 16 bytes at a time, the words a and b (8 bytes
// each) of its i-th piece going to lane i mod 8 through word_mix::step. For
// given words that step is a bijection of the lane, and for a given lane and
// either word one of the other word, so two texts of one length that differ
// within one 8-byte word always differ in a lane; other changes go unseen
// only if every lane they touch comes out the same, as likely as guessing 64
// mixed bits. One multiplication per 16 bytes, eight lanes to keep the
// multiplier busy: about as fast as the text is copied in.
#include "read_record.h"

#include "word_mix.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t piece = 16;

std::uint64_t step(std::uint64_t lane, const char* data)
{
    std::uint64_t words[2];
    std::memcpy(words, data, sizeof words);
    return word_mix::step(lane, words[0], words[1]);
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
            lanes_[i] = step(lanes_[i], pending_ + i * piece);
        }
        pending_size_ = 0;
    }
    return lanes_;
}

// Whole rounds of eight pieces, `size` a multiple of a round.
void byte_sum::take_in_rounds(const char* data, std::size_t size)
{
    value_type lanes = lanes_;  // kept in registers
    for (std::size_t at = 0; at < size; at += round) {
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            lanes[i] = step(lanes[i], data + at + i * piece);
        }
    }
    lanes_ = lanes;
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

// The bytes from the start through the token's end, read again through the
// held file.
bool same_bytes(const read_record& record, const file_ops::handle& file)
{
    char* const buffer = read_block();
    // A short text was kept whole and is compared byte for byte; a longer
    // one through its sum.
    const bool kept_whole = record.consumed < sizeof record.short_text;
    char pending[byte_sum::round];
    byte_sum sum(pending);
    for (std::uint64_t at = 0; at < record.consumed;) {
        const std::uint64_t left = record.consumed - at;
        const std::size_t want = left < token_block_size ? static_cast<std::size_t>(left) : token_block_size;
        std::size_t got = 0;
        if (file_ops::read_at(file, at, buffer, want, got) || got == 0) {
            return false;
        }
        if (kept_whole) {
            if (std::memcmp(buffer, record.short_text + at, got) != 0) {
                return false;
            }
        } else {
            sum.add(buffer, got);
        }
        at += got;
    }
    return kept_whole || sum.finish() == record.checksum;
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
