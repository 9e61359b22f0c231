// Base64 codec (RFC 4648 alphabet, "=" padding, no line breaks) over
// caller-owned buffers. Neither function allocates, keeps state or writes a
// terminator: the caller sizes the output area and terminates the result.
#ifndef BASE64_BASE64_H
#define BASE64_BASE64_H

#include <cstdint>

// Encodes `length` bytes of `input` into `output`, which must hold at least
// 4 * ceil(length / 3) bytes. Writes exactly that many symbols, padding
// included, and returns their number.
// Returns -1, writing nothing, when that number would not fit the result
// type (length above 1610612733).
std::int32_t base64_encode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output);

// Decodes `code_len` symbols of `input` into `output`, which must hold at
// least 3 * code_len / 4 bytes, and returns the number of bytes written.
// Decoding ends early, after the bytes already complete, at the first group
// whose third or fourth character is not a symbol ("=" padding or anything
// else); later groups are not looked at. Padding bits are not checked.
// Returns -1 when code_len is not a multiple of 4 or its full decoding would
// not fit the result type (both tested before anything is written), and when
// a group it reaches has a non-symbol in its first or second position; the
// output area then holds nothing the caller may use. Bytes of the area after
// the returned count may be overwritten (never beyond 3 * code_len / 4).
std::int32_t base64_decode(const std::uint8_t* input, std::uint32_t code_len, std::uint8_t* output);

#endif
