// decrypt: replaces the first token of "text.txt" by its base64 decoding and
// shows the decoded text.
#include "base64.h"
#include "working_file.h"

#include <cstring>
#include <iostream>

namespace {

// 340 symbols and the NUL: the longest text encrypt writes (255 bytes
// encoded), so whatever encrypt wrote can be read back.
constexpr std::size_t token_size = 341;
// Well over the decoding of the longest token (255 bytes) and its NUL.
constexpr std::size_t decoded_size = 1024;
static_assert(decoded_size > (token_size - 1) / 4 * 3, "decoded buffer too small");

}  // namespace

int main()
{
    char token[token_size];
    const outcome read = load_working_token(token, sizeof token);
    if (read != outcome::done) {
        return finish(read);
    }

    std::uint8_t decoded[decoded_size];
    const std::int32_t count =
        base64_decode(as_bytes(token), static_cast<std::uint32_t>(std::strlen(token)), decoded);
    if (count < 0) {
        return finish(outcome::not_base64);
    }
    decoded[count] = '\0';

    const outcome written = replace_working_file(as_text(decoded));
    // Shown even when the file could not be replaced, so the text is not lost.
    std::cout << as_text(decoded) << '\n' << '\n' << std::flush;
    return finish(written);
}
