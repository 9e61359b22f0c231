// encrypt: replaces the first token of "text.txt" by its base64 encoding.
#include "base64.h"
#include "outcome.h"
#include "working_file.h"

#include <cstring>

namespace {

// 255 bytes and the NUL: the longest token this tool accepts.
constexpr std::size_t token_size = 256;
// Well over the encoding of the longest token (340 symbols) and its NUL.
constexpr std::size_t encoded_size = 4096;
static_assert(encoded_size > (token_size - 1 + 2) / 3 * 4, "encoded buffer too small");

}  // namespace

int main()
{
    file_ops::ignore_write_signals();
    working_file file;
    char token[token_size];
    std::size_t length = 0;
    const report read = load_working_token(file, token, sizeof token, length);
    if (!read.done()) {
        return finish(read);
    }
    // decrypt gives back text up to its first zero byte, so such a token
    // could never come back whole.
    if (std::memchr(token, '\0', length) != nullptr) {
        return finish({outcome::token_has_nul});
    }

    std::uint8_t encoded[encoded_size];
    const std::int32_t count =
        base64_encode(as_bytes(token), static_cast<std::uint32_t>(length), encoded);
    encoded[count] = '\0';

    return finish(replace_working_file(file, as_text(encoded)));
}
