// Messages with their stream and status, and the catalog a run's texts come
// from: on Linux the one in the character set of the user's locale, on
// Windows always code page 936, which the console layer shows as Unicode.
#include "messages.h"

#include "base64_version.h"
#include "catalog.h"
#include "console.h"
#include "text_conventions.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

using console::stream;

struct message_kind {
    outcome name;
    stream to;
    int status;
};

// In the catalog's order: one row for each outcome but done.
constexpr message_kind kinds[] = {
    {outcome::cannot_open, stream::output, 0},    {outcome::read_failed, stream::error, 1},
    {outcome::no_token, stream::error, 1},        {outcome::token_too_long, stream::error, 1},
    {outcome::token_has_nul, stream::error, 1},   {outcome::not_base64, stream::error, 1},
    {outcome::create_failed, stream::error, 1},   {outcome::write_failed, stream::error, 1},
    {outcome::sync_failed, stream::error, 1},     {outcome::replace_failed, stream::error, 1},
    {outcome::dir_sync_failed, stream::error, 1}, {outcome::show_failed, stream::error, 1},
    {outcome::answer_failed, stream::error, 1},   {outcome::bad_argument, stream::error, 2},
};

constexpr bool one_kind_per_outcome()
{
    int expected = static_cast<int>(outcome::done) + 1;
    for (const message_kind& row : kinds) {
        if (static_cast<int>(row.name) != expected++) {
            return false;
        }
    }
    return expected == static_cast<int>(outcome::bad_argument) + 1;
}
static_assert(one_kind_per_outcome(), "every outcome but done needs its row, in order");

constexpr const char* tool_names[] = {"encrypt", "decrypt"};

charset message_charset()
{
#ifdef _WIN32
    return charset::gbk;
#else
    return locale_charset(user_locale());
#endif
}

const catalog& texts()
{
    return message_charset() == charset::gbk ? gbk_catalog : utf8_catalog;
}

const char* cause_of(const catalog& in, cause why)
{
    return why == cause::none ? "" : in.causes[static_cast<int>(why) - 1].text;
}

bool ascii_alphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Writes `pieces` in turn. Nothing here allocates: a run that failed for
// want of memory must still be able to say so.
fault write_pieces(stream to, std::initializer_list<std::string_view> pieces)
{
    for (const std::string_view piece : pieces) {
        if (const fault failed = console::write_message(to, piece)) {
            return failed;
        }
    }
    return {};
}

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The length of the character of `set` that `text` starts with, 0 if its
// first byte starts none.
std::size_t character_length(std::string_view text, charset set)
{
    const auto at = [text](std::size_t i) -> unsigned char {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    if (set == charset::gbk) {
        const unsigned char trail = at(1);
        return in_range(lead, 0x81, 0xFE) && in_range(trail, 0x40, 0xFE) && trail != 0x7F ? 2 : 0;
    }
    // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing
    // beyond U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (!in_range(at(1), low, high)) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!in_range(at(i), 0x80, 0xBF)) {
            return 0;
        }
    }
    // The C1 controls, U+0080 to U+009F, steer a terminal as C0 ones do.
    return lead == 0xC2 && at(1) <= 0x9F ? 0 : length;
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

// Writes an argument the user gave, as GNU tools quote a file name: a
// control byte, a backslash, and a byte that starts no character of the
// messages' character set are escaped (\t, \n, \\, \033, ...), so that
// nothing typed or pasted can steer the terminal that shows the message.
// Written in pieces of whole characters, through a buffer on the stack.
fault write_argument(stream to, std::string_view argument, charset set)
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

// Writes `text` with the platform's line ends.
fault write_lines(stream to, const char* text, fault (*write)(stream, std::string_view))
{
    return text::write_with_line_ends(text, [to, write](const char* data, std::size_t size) {
        return write(to, {data, size});
    });
}

fault answer(const char* text)
{
    return write_lines(stream::output, text, console::write_message);
}

}  // namespace

const char* tool_name(tool_kind kind)
{
    return tool_names[static_cast<int>(kind)];
}

charset locale_charset(const char* name)
{
    if (name == nullptr) {
        return charset::utf8;
    }
    const std::string_view locale(name);
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) {
        const std::string_view territory = locale.substr(0, locale.find('@'));
        return territory == "zh_CN" || territory == "zh_SG" ? charset::gbk : charset::utf8;
    }
    // The codeset as the C library matches it: letters and digits, any case
    // ("GB18030", "gb18030", "GB-2312"). No allocation: the message of a run
    // out of memory depends on it.
    const std::size_t end = locale.find('@', dot);
    char codeset[8];
    std::size_t length = 0;
    for (const char c :
         locale.substr(dot + 1, end == std::string_view::npos ? end : end - dot - 1)) {
        if (!ascii_alphanumeric(c)) {
            continue;
        }
        if (length == sizeof codeset) {
            return charset::utf8;
        }
        codeset[length++] = ascii_lower(c);
    }
    // EUC-CN is GB2312 by another name.
    for (const std::string_view gb : {"gb18030", "gbk", "gb2312", "euccn"}) {
        if (std::string_view(codeset, length) == gb) {
            return charset::gbk;
        }
    }
    return charset::utf8;
}

const char* user_locale()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}

int finish(const report& run, const char* detail)
{
    if (run.done()) {
        return 0;
    }
    const int row = static_cast<int>(run.result) - 1;
    const message_kind& kind = kinds[row];
    const catalog& in = texts();
    const message_text& text = in.messages[row];
    char number[16] = "";
    if (detail == nullptr && run.failure.why == cause::other) {
        *std::to_chars(number, number + sizeof number - 1, run.failure.number).ptr = '\0';
    }
    fault unwritten = write_pieces(kind.to, {text.before});
    if (!unwritten) {
        // What the user typed, shown so that it cannot steer the terminal.
        unwritten =
            run.result == outcome::bad_argument && detail != nullptr
                ? write_argument(kind.to, detail, message_charset())
                : write_pieces(kind.to, {detail != nullptr ? detail : cause_of(in, run.failure.why),
                                         number});
    }
    if (!unwritten) {
        unwritten = write_pieces(kind.to, {text.after, text::newline});
    }
    if (!unwritten && run.leftover[0] != '\0') {
        // The name in the system's own characters, not the catalog's.
        unwritten = console::write_message(kind.to, in.leftover);
        if (!unwritten) {
            unwritten = console::write_name(kind.to, run.leftover);
        }
        if (!unwritten) {
            unwritten = console::write_message(kind.to, text::newline);
        }
    }
    // A message nobody can read must not pass for a normal end.
    return unwritten && kind.status == 0 ? 1 : kind.status;
}

fault show_usage(tool_kind kind)
{
    return answer(texts().usage[static_cast<int>(kind)]);
}

fault show_version(tool_kind kind)
{
    // In pieces, as every message: nothing on the message path allocates.
    for (const char* piece :
         {tool_name(kind), " (", package_name, ") ", package_version, "\nLicense: MIT\n"}) {
        if (const fault failed = answer(piece)) {
            return failed;
        }
    }
    return {};
}

report show_text(const char* text)
{
    fault failed = write_lines(stream::output, text, console::write_data);
    if (!failed) {
        failed = write_lines(stream::output, "\n\n", console::write_data);
    }
    if (failed) {
        return {outcome::show_failed, failed};
    }
    return {};
}
