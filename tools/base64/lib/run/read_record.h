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

// The bytes read are kept whole while they are fewer than `short_text_size`;
// more (leading whitespace can be of any length) are kept as their sum.
constexpr std::size_t short_text_size = 8 * 16;

struct read_record {
    file_ops::file_info read;                 // the file as it was opened
    std::uint64_t consumed = 0;               // bytes read, from the start past the token
    std::array<std::uint64_t, 8> checksum{};  // of those bytes, short_text_size or more
    char short_text[short_text_size];         // those bytes, fewer than short_text_size
};

// A sum of the bytes read (read_record.cpp): as fast as the text is copied
// in; two texts of one length that differ within one 8-byte word always
// differ in it; and the sums of two parts of a text, split at a multiple of
// `round` bytes, add up to the whole one's, so that parts can be summed at
// once.
class byte_sum {
public:
    using value_type = std::array<std::uint64_t, 8>;
    // Eight pieces of 16 bytes, one for each lane.
    static constexpr std::size_t round = 8 * 16;

    // The bytes of a round not yet whole wait in `pending`, `round` bytes:
    // while fewer than a round have come, it holds all of them. `from`: where
    // in the text the bytes added start, a multiple of `round`.
    explicit byte_sum(char* pending, std::uint64_t from = 0) : pending_(pending), piece_(from / piece) {}

    void add(const char* data, std::size_t size);
    // The lanes with the last bytes taken in. Adds nothing after this.
    const value_type& finish();

    // Lane by lane, the sum of two parts.
    static value_type combine(const value_type& first, const value_type& second);

private:
    static constexpr std::size_t piece = 16;

    void take_in_rounds(const char* data, std::size_t size);

    value_type lanes_{};
    char* pending_;  // its first pending_size_ bytes are the text's
    std::size_t pending_size_ = 0;
    std::uint64_t piece_;  // the number in the text of the next whole piece
};

static_assert(short_text_size == byte_sum::round, "a short text is one the sum keeps whole");

// The token is read through this, so that it comes from the very file whose
// identity was taken, not from the name opened a second time; every byte it
// hands out goes into `record`.
class recording_reader final : public byte_source {
public:
    recording_reader(const file_ops::handle& file, read_record& record)
        : file_(file), record_(record), sum_(record.short_text)
    {
    }
    bool read(char* buffer, std::size_t capacity, std::size_t& got) override;
    // Completes the record once the token is read.
    void finish();
    const fault& failure() const { return failure_; }

private:
    const file_ops::handle& file_;
    read_record& record_;
    fault failure_;
    byte_sum sum_;
};

// Reads the first token of `file`, whose status record.read holds, as
// read_first_token does, and fills `record` with what was read; a read
// error's fault goes into `failure`. A long file that starts with a long
// stretch of whitespace is read in two halves at once, its second half on a
// side task, each half summed as it is read: the token and the record are
// those of one read from the start.
outcome read_recorded_token(const file_ops::handle& file, read_record& record, char* token,
                            std::size_t size, std::size_t& length, fault& failure);

// Whether the file that `where` names is still the one read through `file`
// as `record` has it: another program may have put a different one in its
// place, deleted it, or written to it meanwhile, and that work would be
// lost. The bytes are read again through the held file: a same-size rewrite
// within the time stamps' resolution (one second on ext3, two on FAT) or
// through a shared mapping changes no status. changed when it is not.
fault still_the_file_read(const read_record& record, const file_ops::place& where,
                          const file_ops::handle& file);

#endif
