// The first whitespace-delimited token of a text.
#ifndef BASE64_TOKEN_H
#define BASE64_TOKEN_H

#include <cstddef>

// Whitespace as the classic "C" locale has it: space, \t, \n, \v, \f, \r.
// Every other byte, zero included, belongs to a token.
bool is_token_space(unsigned char c);

// The reader takes its source in blocks of this size, and the working file's
// re-check reads it again in the same: large enough that the system calls
// cost little beside the copying (a plain read's block).
constexpr std::size_t token_block_size = 128 * 1024;

// The one block of that size that both read into, one read at a time (the
// re-check comes after the token is read). Static: a run's frames hold no
// 128 KiB that the stack protection would probe page by page, and a short
// file touches only its first page.
char* shared_block();

// Where a token is read from: the working file, or a text.
class byte_source {
public:
    // Puts up to `capacity` bytes into `buffer` and sets `got` to their
    // number, 0 at the end; false on a read error.
    virtual bool read(char* buffer, std::size_t capacity, std::size_t& got) = 0;

protected:
    ~byte_source() = default;
};

// How reading a token ended: read (the empty token if the text has none),
// longer than the area, or the source failed.
enum class token_status { found, too_long, read_error };

// Reads the first token of `in` into `token`, an area of `size` bytes (at
// least 1), stores a NUL after it and sets `length` to its number of bytes,
// zero bytes inside it included. Text without a token gives the empty token.
// Never writes past `size` bytes. Returns too_long when the token has more
// than size - 1 bytes (`token` then holds nothing of use), read_error when
// `in` reports one.
token_status read_first_token(byte_source& in, char* token, std::size_t size, std::size_t& length);

#endif
