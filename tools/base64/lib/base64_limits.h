// The longest token each tool accepts and the sizes that follow from it,
// shared by the tools, their tests and the fuzzers.
#ifndef BASE64_LIMITS_H
#define BASE64_LIMITS_H

#include <algorithm>
#include <cstddef>

// Symbols that encoding `bytes` bytes gives, padding included.
constexpr std::size_t encoded_length(std::size_t bytes)
{
    return (bytes + 2) / 3 * 4;
}

// Bytes that decoding `symbols` symbols can give at most.
constexpr std::size_t decoded_length(std::size_t symbols)
{
    return symbols / 4 * 3;
}

// encrypt: a short word, as typed by a user.
constexpr std::size_t encrypt_longest_token = 255;
// decrypt: whatever encrypt writes, so that every text it encoded comes back.
constexpr std::size_t decrypt_longest_token = encoded_length(encrypt_longest_token);

// A buffer for either tool's token and its NUL, and one for either result
// and its NUL.
constexpr std::size_t token_buffer_size =
    std::max(encrypt_longest_token, decrypt_longest_token) + 1;
constexpr std::size_t result_buffer_size =
    std::max(encoded_length(encrypt_longest_token), decoded_length(decrypt_longest_token)) + 1;

#endif
