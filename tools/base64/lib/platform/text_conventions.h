// The platform's conventions for text: how its text files end a line, and
// how its options are spelled.
#ifndef BASE64_TEXT_CONVENTIONS_H
#define BASE64_TEXT_CONVENTIONS_H

#include "fault.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace text {

// The line end of the platform's text files, and whether options may also
// start with a slash, as "/?" (Windows).
#ifdef _WIN32
constexpr std::string_view newline = "\r\n";
constexpr bool slash_options = true;
#else
constexpr std::string_view newline = "\n";
constexpr bool slash_options = false;
#endif

// Hands `text` (up to its NUL) to `write` (a piece and its size; returns a
// fault) line by line, each LF given as the platform's line end.
template <class Write>
fault write_with_line_ends(const char* text, Write&& write)
{
    for (;;) {
        const char* line_end = std::strchr(text, '\n');
        if (line_end == nullptr) {
            return write(text, std::strlen(text));
        }
        if (const fault failed = write(text, static_cast<std::size_t>(line_end - text))) {
            return failed;
        }
        if (const fault failed = write(newline.data(), newline.size())) {
            return failed;
        }
        text = line_end + 1;
    }
}

}  // namespace text

#endif
