// Messages with their stream and status, and the catalog a run's texts come
// from: on Linux the one in the character set of the user's locale, on
// Windows always code page 936, which the console layer shows as Unicode.
#include "messages.h"

#include "base64_version.h"
#include "catalog.h"
#include "charset.h"
#include "console.h"
#include "quoting.h"
#include "text_conventions.h"

#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace {

using console::stream;

// Every message goes to standard error and ends the run with status 1, but
// two: a file that cannot be opened is told on standard output with status
// 0, and a command line the tools do not take ends with status 2.
stream stream_of(outcome what)
{
    return what == outcome::cannot_open ? stream::output : stream::error;
}

int status_of(outcome what)
{
    return what == outcome::cannot_open ? 0 : what == outcome::bad_argument ? 2 : 1;
}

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

// The message for `run`; where it is `detailed`, `write_detail` writes what
// stands in for the cause.
template <class Detail>
int finish_with(const report& run, bool detailed, Detail write_detail)
{
    if (run.done()) {
        return 0;
    }
    const int row = static_cast<int>(run.result) - 1;
    const stream to = stream_of(run.result);
    const catalog& in = texts();
    const message_text& text = in.messages[row];
    char number[16] = "";
    if (!detailed && run.failure.why == cause::other) {
        *std::to_chars(number, number + sizeof number - 1, run.failure.number).ptr = '\0';
    }
    fault unwritten = write_pieces(to, {text.before});
    if (!unwritten) {
        unwritten =
            detailed ? write_detail(to) : write_pieces(to, {cause_of(in, run.failure.why), number});
    }
    if (!unwritten) {
        unwritten = write_pieces(to, {text.after, text::newline});
    }
    // A name on a line of its own, in the system's own characters, not the
    // catalog's.
    const struct {
        const char* line;
        const char* name;
    } named[] = {{in.theirs, run.theirs}, {in.leftover, run.leftover}};
    for (const auto& [line, name] : named) {
        if (unwritten || name[0] == '\0') {
            continue;
        }
        unwritten = console::write_message(to, line);
        if (!unwritten) {
            unwritten = console::write_name(to, name);
        }
        if (!unwritten) {
            unwritten = console::write_message(to, text::newline);
        }
    }
    // A message nobody can read must not pass for a normal end.
    return unwritten && status_of(run.result) == 0 ? 1 : status_of(run.result);
}

}  // namespace

int finish(const report& run, const char* detail)
{
    return finish_with(run, detail != nullptr, [&run, detail](stream to) {
        // What the user typed, shown so that it cannot steer the terminal.
        return run.result == outcome::bad_argument ? write_argument(to, detail, message_charset())
                                                   : write_pieces(to, {detail});
    });
}

#ifdef _WIN32
int finish(const report& run, const wchar_t* argument)
{
    return finish_with(run, argument != nullptr,
                       [argument](stream to) { return write_argument(to, argument); });
}
#endif

const char* tool_name(tool_kind kind)
{
    constexpr const char* names[] = {"encrypt", "decrypt"};
    return names[static_cast<int>(kind)];
}

fault show_usage(tool_kind kind)
{
    return answer(texts().usage[static_cast<int>(kind)]);
}

fault show_version(tool_kind kind)
{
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
    return failed ? report{outcome::show_failed, failed} : report{};
}
