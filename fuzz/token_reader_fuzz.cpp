// The token reader on arbitrary file content, into a heap buffer of exactly
// one tool's size (the first byte picks encrypt's or decrypt's), so that a
// write past it is caught. Its result is checked against a plain scan.
#include "base64_limits.h"
#include "text_source.h"
#include "token.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The tools' token buffers, each with its NUL.
constexpr std::size_t encrypt_size = encrypt_longest_token + 1;
constexpr std::size_t decrypt_size = decrypt_longest_token + 1;

// Whitespace written out here rather than taken from the reader under test.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t buffer_size = (data[0] & 1) == 0 ? encrypt_size : decrypt_size;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);

    text_source in(content);
    const std::unique_ptr<char[]> token(new char[buffer_size]);
    std::size_t read_length = 0;
    const token_status result = read_first_token(in, token.get(), buffer_size, read_length);

    // The first run of non-whitespace bytes, found the plain way.
    std::size_t begin = 0;
    while (begin < content.size() && is_space(content[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < content.size() && !is_space(content[end])) {
        ++end;
    }
    const std::size_t length = end - begin;

    if (length >= buffer_size) {
        if (result != token_status::too_long) {
            std::abort();
        }
        return 0;
    }
    if (result != token_status::found || read_length != length || token[length] != '\0' ||
        std::memcmp(token.get(), content.data() + begin, length) != 0) {
        std::abort();
    }
    return 0;
}
