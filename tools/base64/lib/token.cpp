#include "token.h"

bool is_token_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

outcome read_first_token(std::streambuf& in, char* token, std::size_t size, std::size_t& length)
{
    using traits = std::streambuf::traits_type;
    const auto space = [](traits::int_type c) {
        return is_token_space(static_cast<unsigned char>(traits::to_char_type(c)));
    };
    length = 0;
    token[0] = '\0';
    // A buffer's underflow may throw on a read error (std::filebuf does).
    try {
        auto c = in.sgetc();
        while (c != traits::eof() && space(c)) {
            c = in.snextc();
        }
        while (c != traits::eof() && !space(c)) {
            if (length == size - 1) {
                token[length] = '\0';
                return outcome::token_too_long;
            }
            token[length++] = traits::to_char_type(c);
            c = in.snextc();
        }
    } catch (...) {
        return outcome::cannot_open;
    }
    token[length] = '\0';
    return outcome::done;
}
