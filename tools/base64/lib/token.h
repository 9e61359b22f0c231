// The first whitespace-delimited token of a text.
#ifndef BASE64_TOKEN_H
#define BASE64_TOKEN_H

#include "outcome.h"

#include <cstddef>
#include <streambuf>

// Whitespace as the classic "C" locale has it: space, \t, \n, \v, \f, \r.
// Every other byte, zero included, belongs to a token.
bool is_token_space(unsigned char c);

// Reads the first token of `in` into `token`, an area of `size` bytes (at
// least 1), stores a NUL after it and sets `length` to its number of bytes,
// zero bytes inside it included. Text without a token gives the empty token.
// Never writes past `size` bytes. Returns done, or token_too_long when the
// token has more than size - 1 bytes (`token` then holds nothing of use), or
// cannot_open when reading throws.
outcome read_first_token(std::streambuf& in, char* token, std::size_t size, std::size_t& length);

#endif
