// decrypt: replaces the first token of "text.txt" by its base64 decoding and
// shows the decoded text.
#include "base64.h"
#include "base64_limits.h"
#include "tool.h"

namespace {

outcome decode(const char* token, std::size_t length, result_buffer& result)
{
    // The whole token, zero bytes included: a zero byte is no symbol.
    auto* decoded = reinterpret_cast<std::uint8_t*>(result.data());
    const std::int32_t count = base64_decode(reinterpret_cast<const std::uint8_t*>(token),
                                             static_cast<std::uint32_t>(length), decoded);
    if (count < 0) {
        return outcome::not_base64;
    }
    result[static_cast<std::size_t>(count)] = '\0';
    return outcome::done;
}

constexpr tool decrypt = {tool_kind::decrypt, decrypt_longest_token, decode, true};

}  // namespace

#ifdef _WIN32
// The arguments in UTF-16, as they were typed, whatever the code page.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return run(decrypt, argc, argv);
}
