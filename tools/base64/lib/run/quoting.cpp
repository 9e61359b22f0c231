// GNU-style quoting of an argument: whole characters of the messages'
// character set pass, everything else is escaped.
#include "quoting.h"

#include <cstddef>
#include <cstdint>

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The byte of `text` at `i`; 0, which continues no character, past its end.
unsigned char byte_at(std::string_view text, std::size_t i)
{
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// The length of the UTF-8 character that `text` starts with, its first byte
// not ASCII, 0 if that byte starts none. UTF-8 as RFC 3629 has it: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8_length(std::string_view text)
{
    const unsigned char lead = byte_at(text, 0);
    const std::size_t length = in_range(lead, 0xC2, 0xDF)   ? 2
                               : in_range(lead, 0xE0, 0xEF) ? 3
                               : in_range(lead, 0xF0, 0xF4) ? 4
                                                            : 0;
    // The second byte's range is narrower after four leads, and after C2,
    // whose C1 controls (U+0080 to U+009F) steer a terminal as C0 ones do.
    const unsigned char low = lead == 0xC2 || lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (length == 0 || !in_range(byte_at(text, 1), low, high)) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!in_range(byte_at(text, i), 0x80, 0xBF)) {
            return 0;
        }
    }
    return length;
}

// The length of the character of `set` that `text` starts with, 0 if its
// first byte starts none.
std::size_t character_length(std::string_view text, charset set)
{
    const unsigned char lead = byte_at(text, 0);
    if (lead < 0x80) {
        return 1;
    }
    if (set == charset::gbk) {
        const unsigned char trail = byte_at(text, 1);
        return in_range(lead, 0x81, 0xFE) && in_range(trail, 0x40, 0xFE) && trail != 0x7F ? 2 : 0;
    }
    return utf8_length(text);
}

// Appends `byte` to `out` escaped: a C escape where there is one, else a
// backslash and three octal digits.
char* escaped(unsigned char byte, char* out)
{
    // The letters of \a to \r, bytes 7 to 13.
    constexpr char letters[] = "abtnvfr";
    *out++ = '\\';
    if (in_range(byte, '\a', '\r')) {
        *out++ = letters[byte - '\a'];
    } else if (byte == '\\') {
        *out++ = '\\';
    } else {
        *out++ = static_cast<char>('0' + (byte >> 6));
        *out++ = static_cast<char>('0' + ((byte >> 3) & 7));
        *out++ = static_cast<char>('0' + (byte & 7));
    }
    return out;
}

#ifdef _WIN32
// The UTF-8 form of `code` (at most U+10FFFF; a surrogate takes three
// bytes, as it would in CESU), into `out`; its length.
std::size_t utf8(std::uint32_t code, unsigned char (&out)[4])
{
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    // The lead byte of each length, which carries the highest bits.
    constexpr unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    const std::size_t length = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    for (std::size_t i = length - 1; i > 0; --i, code >>= 6) {
        out[i] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
    out[0] = static_cast<unsigned char>(lead[length] | code);
    return length;
}
#endif

}  // namespace

#ifdef _WIN32
// In pieces of whole characters as UTF-8, through a buffer on the stack,
// each written as a name is (console::write_name).
fault write_argument(console::stream to, std::wstring_view argument)
{
    char piece[64];
    // The most one character becomes: a lone surrogate's three bytes, escaped.
    constexpr std::size_t widest = 3 * 4;
    std::size_t used = 0;
    while (!argument.empty()) {
        if (used + widest > sizeof piece) {
            if (const fault failed = console::write_name(to, {piece, used})) {
                return failed;
            }
            used = 0;
        }
        std::uint32_t code = argument[0];
        std::size_t units = 1;
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (code <= 0xDBFF && surrogate && argument.size() > 1 && argument[1] >= 0xDC00 &&
            argument[1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (argument[1] - 0xDC00u);
            units = 2;
        }
        unsigned char bytes[4];
        const std::size_t length = utf8(code, bytes);
        const bool escape = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||
                            (surrogate && units == 1);
        for (std::size_t i = 0; i < length; ++i) {
            if (escape) {
                used = static_cast<std::size_t>(escaped(bytes[i], piece + used) - piece);
            } else {
                piece[used++] = static_cast<char>(bytes[i]);
            }
        }
        argument.remove_prefix(units);
    }
    return console::write_name(to, {piece, used});
}
#endif

// Written in pieces of whole characters, through a buffer on the stack.
fault write_argument(console::stream to, std::string_view argument, charset set)
{
    char piece[256];
    // The most one character or byte becomes: four bytes, each escaped.
    constexpr std::size_t widest = 4 * 4;
    std::size_t used = 0;
    while (!argument.empty()) {
        if (used + widest > sizeof piece) {
            if (const fault failed = console::write_message(to, {piece, used})) {
                return failed;
            }
            used = 0;
        }
        const std::size_t length = character_length(argument, set);
        const auto byte = static_cast<unsigned char>(argument[0]);
        if (length == 0 || byte < 0x20 || byte == 0x7F || byte == '\\') {
            used = static_cast<std::size_t>(escaped(byte, piece + used) - piece);
            argument.remove_prefix(1);
            continue;
        }
        for (std::size_t i = 0; i < length; ++i) {
            piece[used++] = argument[i];
        }
        argument.remove_prefix(length);
    }
    return console::write_message(to, {piece, used});
}
