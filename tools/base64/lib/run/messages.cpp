// Messages with their stream and status, and the catalog a run's texts come
// from: on Linux the one in the character set of the user's locale, on
// Windows always code page 936, which the console layer shows as Unicode.
#include "messages.h"

#include "base64_version.h"
#include "catalog.h"
#include "console.h"
#include "text_conventions.h"

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <string>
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
    {outcome::cannot_open, stream::output, 0},
    {outcome::read_failed, stream::error, 1},
    {outcome::no_token, stream::error, 1},
    {outcome::token_too_long, stream::error, 1},
    {outcome::token_has_nul, stream::error, 1},
    {outcome::not_base64, stream::error, 1},
    {outcome::create_failed, stream::error, 1},
    {outcome::write_failed, stream::error, 1},
    {outcome::sync_failed, stream::error, 1},
    {outcome::replace_failed, stream::error, 1},
    {outcome::dir_sync_failed, stream::error, 1},
    {outcome::show_failed, stream::error, 1},
    {outcome::answer_failed, stream::error, 1},
    {outcome::bad_argument, stream::error, 2},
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

const catalog& texts()
{
#ifdef _WIN32
    return gbk_catalog;
#else
    return locale_charset(user_locale()) == charset::gbk ? gbk_catalog : utf8_catalog;
#endif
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

// Writes `pieces` in turn as one line of a message. Nothing here allocates:
// a run that failed for want of memory must still be able to say so.
fault write_line(stream to, std::initializer_list<std::string_view> pieces)
{
    for (const std::string_view piece : pieces) {
        if (const fault failed = console::write_message(to, piece)) {
            return failed;
        }
    }
    return console::write_message(to, text::newline);
}

// Writes `text` with the platform's line ends.
fault write_lines(stream to, const char* text, fault (*write)(stream, std::string_view))
{
    return text::write_with_line_ends(
        text, [to, write](const char* data, std::size_t size) { return write(to, {data, size}); });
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
    for (const char c : locale.substr(dot + 1, end == std::string_view::npos ? end : end - dot - 1)) {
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
    const char* why = detail != nullptr ? detail : cause_of(in, run.failure.why);
    fault unwritten = write_line(kind.to, {text.before, why, number, text.after});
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
    const std::string version = std::string(tool_name(kind)) + " (" + package_name + ") " +
                                package_version + "\nLicense: MIT\n";
    return answer(version.c_str());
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
