// decrypt: replaces the first token of "text.txt" by its base64 decoding and
// shows the decoded text.
#include "base64.h"
#include "outcome.h"
#include "working_file.h"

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
    file_ops::ignore_write_signals();
    working_file file;
    char token[token_size];
    std::size_t length = 0;
    const report read = load_working_token(file, token, sizeof token, length);
    if (!read.done()) {
        return finish(read);
    }

    // The whole token, zero bytes included: a zero byte is no symbol.
    std::uint8_t decoded[decoded_size];
    const std::int32_t count =
        base64_decode(as_bytes(token), static_cast<std::uint32_t>(length), decoded);
    if (count < 0) {
        return finish({outcome::not_base64});
    }
    decoded[count] = '\0';

    const report written = replace_working_file(file, as_text(decoded));
    // Shown even when the file could not be replaced, so the text is not lost.
    const report shown = show_text(as_text(decoded));
    return finish(written.done() ? shown : written);
}
