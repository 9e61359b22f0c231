// encrypt: replaces the first token of "text.txt" by its base64 encoding.
#include "base64.h"
#include "base64_limits.h"
#include "tool.h"

#include <cstring>

namespace {

outcome encode(const char* token, std::size_t length, result_buffer& result)
{
    // decrypt gives back text up to its first zero byte, so such a token
    // could never come back whole.
    if (std::memchr(token, '\0', length) != nullptr) {
        return outcome::token_has_nul;
    }
    auto* encoded = reinterpret_cast<std::uint8_t*>(result.data());
    const std::int32_t count = base64_encode(reinterpret_cast<const std::uint8_t*>(token),
                                             static_cast<std::uint32_t>(length), encoded);
    result[static_cast<std::size_t>(count)] = '\0';
    return outcome::done;
}

constexpr tool encrypt = {tool_kind::encrypt, encrypt_longest_token, encode, false};

}  // namespace

#ifdef _WIN32
// The arguments in UTF-16, as they were typed, whatever the code page.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return run(encrypt, argc, argv);
}
