#include "tool.h"

#include "base64_limits.h"
#include "process_setup.h"
#include "text_conventions.h"
#include "working_file.h"

#include <charconv>
#include <limits>

namespace {

#ifdef _WIN32
using argument_char = wchar_t;
#else
using argument_char = char;
#endif

// Whether `argument` is the ASCII `option`, unit for unit.
bool is(const argument_char* argument, const char* option)
{
    for (; *option != '\0'; ++argument, ++option) {
        if (*argument != static_cast<argument_char>(*option)) {
            return false;
        }
    }
    return *argument == 0;
}

// The answer to a command line with arguments. Anything but a lone option
// is refused before "text.txt" is touched: a mistyped command must not cost
// the rest of the file.
int answer_arguments(tool_kind kind, int argc, argument_char** argv)
{
    const argument_char* first = argv[1];
    const bool help =
        is(first, "--help") || is(first, "-h") || (text::slash_options && is(first, "/?"));
    const bool known = help || is(first, "--version");
    if (!known || argc > 2) {
        return finish({outcome::bad_argument}, known ? argv[2] : first);
    }
    const fault unwritten = help ? show_usage(kind) : show_version(kind);
    return finish({unwritten ? outcome::answer_failed : outcome::done, unwritten});
}

}  // namespace

int run(const tool& program, int argc, argument_char** argv)
{
    // Every failed write is reported, never a signal that ends the run.
    process_setup::ignore_write_signals();
    if (argc > 1) {
        return answer_arguments(program.kind, argc, argv);
    }

    working_file file;
    char token[token_buffer_size];
    std::size_t length = 0;
    const report read = load_working_token(file, token, program.longest_token + 1, length);
    if (read.result == outcome::token_too_long) {
        // The message names the limit, so the user knows how much to cut.
        char limit[std::numeric_limits<std::size_t>::digits10 + 2] = "";
        *std::to_chars(limit, limit + sizeof limit - 1, program.longest_token).ptr = '\0';
        return finish(read, limit);
    }
    if (!read.done()) {
        return finish(read);
    }
    // Nothing to transform: rewriting would only put a newline in its place.
    if (length == 0) {
        return finish({outcome::no_token});
    }
    result_buffer result;
    if (const outcome made = program.transform(token, length, result); made != outcome::done) {
        return finish({made});
    }
    const report written = replace_working_file(file, result.data());
    if (!program.shows_result) {
        return finish(written);
    }
    // Shown even when the file could not be replaced, so the text is not lost.
    const report shown = show_text(result.data());
    return finish(written.done() ? shown : written);
}
