// What a run read of the working file, kept so that just before the rename
// it can tell whether the file is still there as it was read: the same
// file, its status unchanged, and the same bytes from the start through the
// token's end.
#ifndef BASE64_READ_RECORD_H
#define BASE64_READ_RECORD_H

#include "file_ops.h"
#include "token.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A sum of the bytes read (read_record.cpp): as fast as the text is copied
// in, the same however the reads cut the text, and two texts of one length
// that differ within one 8-byte word always differ in it.
class byte_sum {
public:
    using value_type = std::array<std::uint64_t, 8>;
    // Eight pieces of 16 bytes, one for each lane.
    static constexpr std::size_t round = 8 * 16;

    // The bytes of a round not yet whole wait in `pending`, `round` bytes:
    // while fewer than a round have come, it holds all of them.
    explicit byte_sum(char* pending) : pending_(pending) {}

    void add(const char* data, std::size_t size);
    // The lanes with the last bytes taken in. Adds nothing after this.
    const value_type& finish();

private:
    static constexpr std::size_t piece = 16;

    void take_in_rounds(const char* data, std::size_t size);

    value_type lanes_{};
    char* pending_;  // its first pending_size_ bytes are the text's
    std::size_t pending_size_ = 0;
    std::uint64_t piece_ = 0;  // the number in the text of the next whole piece
};

// The bytes read are kept whole while they are fewer than a round of the
// sum, whose pending bytes they are; more (leading whitespace can be of any
// length) are kept as their sum.
constexpr std::size_t short_text_size = byte_sum::round;

struct read_record {
    file_ops::file_info as_opened;     // the file as it was opened
    std::uint64_t consumed = 0;        // bytes read, from the start past the token
    byte_sum::value_type checksum{};   // of those bytes, short_text_size or more
    char short_text[short_text_size];  // those bytes, fewer than short_text_size
};

// Reads the first token of `file`, as read_first_token does, through the
// very file whose identity was taken (not the name opened a second time),
// and fills `record` with every byte it read; a read error's fault goes into
// `failure`. One pass: each block is summed as it comes in.
token_status read_recorded_token(const file_ops::handle& file, read_record& record, char* token,
                                 std::size_t size, std::size_t& length, fault& failure);

// Whether the bytes read through `file` from its start are still those that
// `record` has: a same-size rewrite within the time stamps' resolution (one
// second on ext3, two on FAT) or through a shared mapping changes no status.
// Read again through the held file, in one pass: a short text compared byte
// for byte, a longer one by its sum. A read that fails counts as a change.
bool same_bytes(const read_record& record, const file_ops::handle& file);

#endif
