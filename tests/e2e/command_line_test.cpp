// The command line: --help and --version answer, anything else is refused,
// and in every case "text.txt" is not touched.
#include "gbk.h"
#include "harness.h"
#include "readme.h"

namespace {

enum class answer { usage, version, refused };

struct command_line_case {
    const char* name;
    std::vector<std::string> arguments;
    answer linux_answer;
    answer windows_answer;
    std::string named;  // the argument a refusal names
};

const command_line_case command_line_cases[] = {
    {"Help", {"--help"}, answer::usage, answer::usage, ""},
    {"ShortHelp", {"-h"}, answer::usage, answer::usage, ""},
    // The Windows habit; on Linux it is no option.
    {"SlashQuestionMark", {"/?"}, answer::refused, answer::usage, "/?"},
    {"Version", {"--version"}, answer::version, answer::version, ""},
    {"VersionMistyped", {"--versions"}, answer::refused, answer::refused, "--versions"},
    {"FileName", {"notes.txt"}, answer::refused, answer::refused, "notes.txt"},
    {"UnknownOption", {"--verbose"}, answer::refused, answer::refused, "--verbose"},
    {"HelpLongerWord", {"--helpme"}, answer::refused, answer::refused, "--helpme"},
    {"Dash", {"-"}, answer::refused, answer::refused, "-"},
    {"EmptyArgument", {""}, answer::refused, answer::refused, ""},
    {"HelpAndMore", {"--help", "notes.txt"}, answer::refused, answer::refused, "notes.txt"},
    {"VersionTwice", {"--version", "--version"}, answer::refused, answer::refused, "--version"},
    {"TwoFiles", {"notes.txt", "text.txt"}, answer::refused, answer::refused, "notes.txt"},
};

class CommandLine : public ToolTest,
                    public testing::WithParamInterface<std::tuple<command_line_case, hello_run>> {};

// A valuable file the tools must not touch, and another one beside it.
const std::string valuable = "Hello\nsecond line\nthird line\n";
const std::string notes = "SGVsbG8=\n";

// The usage text as a user's console gets it: readable, about text.txt, and
// about the tool that shows it.
void expect_usage(const std::string& out, tool which)
{
    std::string text = out;
    if (setup().windows) {
        ASSERT_NO_THROW(text = from_gbk(out)) << "the usage text is not code page 936";
    }
    EXPECT_TRUE(is_utf8(text)) << "the usage text is not UTF-8";
    EXPECT_NE(text.find("text.txt"), std::string::npos);
    EXPECT_NE(text.find("--help"), std::string::npos);
    EXPECT_NE(text.find("--version"), std::string::npos);
    // The usage line names the short option it lists below.
    EXPECT_NE(text.find("-h |"), std::string::npos);
    const tool other = which == tool::encrypt ? tool::decrypt : tool::encrypt;
    EXPECT_NE(text.find(tool_name(which)), std::string::npos);
    EXPECT_EQ(text.find(tool_name(other)), std::string::npos)
        << "the usage text names " << tool_name(other);
}

TEST_P(CommandLine, AnswersOrRefusesAndTouchesNothing)
{
    const command_line_case& c = std::get<0>(GetParam());
    const tool which = std::get<1>(GetParam()).which;
    set_working_file(valuable);
    write_file(path("notes.txt"), notes);

    std::vector<std::string> argv = command_for(which);
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const run_result result = run_command(argv, dir_);

    EXPECT_EQ(result.signal, 0);
    switch (setup().windows ? c.windows_answer : c.linux_answer) {
    case answer::usage:
        EXPECT_EQ(result.exit_status, 0);
        expect_usage(result.out, which);
        EXPECT_EQ(result.err, "");
        break;
    case answer::version:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, native_lines(std::string(tool_name(which)) + " (base64-tools) " +
                                           BASE64_VERSION + "\nLicense: MIT\n"));
        EXPECT_EQ(result.err, "");
        break;
    case answer::refused:
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, native_lines(message_line(
                                  readme::message(readme::text::unknown_argument, c.named))));
        break;
    }
    EXPECT_EQ(working_file(), valuable);
    EXPECT_EQ(read_file(path("notes.txt")), notes);
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"notes.txt", "text.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine,
                         testing::Combine(testing::ValuesIn(command_line_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<command_line_case>);

// A refused argument is named with its control bytes escaped, as GNU tools
// quote a file name (the README gives the form), so that an argument cannot
// steer the terminal that shows the message: \a \b \t \n \v \f \r, a
// backslash doubled, any other control byte, and a byte that starts no
// character of the messages' character set, as a backslash and three octal
// digits. Each row gives the argument and what stands between the quotation
// marks, in the character sets it is shown in: a UTF-8 locale, a GBK one, and
// the Windows programs, which take the argument as typed (UTF-16, here from
// a UTF-8 locale) and write it to a pipe in code page 936. On Windows the
// backslash, its path separator, is shown as typed.
struct shown_argument_case {
    const char* name;
    std::string argument;
    std::string shown;
    bool utf8, gbk, windows;
};

const std::string many_escapes(300, '\x1b');
const std::string many_escapes_shown = [] {
    std::string shown;
    for (int i = 0; i < 300; ++i) {
        shown += "\\033";
    }
    return shown;
}();
// 文 in UTF-8, 200 times: whole characters, beyond any one piece the tools write.
const std::string many_characters = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "\xE6\x96\x87";
    }
    return text;
}();

const shown_argument_case shown_argument_cases[] = {
    {"RedText", "\x1b[31mx", "\\033[31mx", true, true, true},
    {"LineEnds", "a\nb\r\tc", "a\\nb\\r\\tc", true, true, true},
    {"NamedEscapes", "\a\b\v\f", "\\a\\b\\v\\f", true, true, true},
    {"OtherControls", std::string("\x01\x1f\x7f"), "\\001\\037\\177", true, true, true},
    {"Backslash", "C:\\notes.txt", "C:\\\\notes.txt", true, true, false},
    {"BackslashAsTyped", "C:\\work\\notes.txt", "C:\\work\\notes.txt", false, false, true},
    {"ManyEscapes", many_escapes, many_escapes_shown, true, true, true},
    // U+009B, the one-byte form of ESC [, in UTF-8.
    {"C1Control",
     "\xC2\x9B"
     "31m",
     "\\302\\23331m", true, false, false},
    {"Utf8Chinese", "\xE6\x96\x87\xE4\xBB\xB6", "\xE6\x96\x87\xE4\xBB\xB6", true, false, false},
    {"Utf8ManyCharacters", many_characters, many_characters, true, false, false},
    // A lead byte without its continuation, a surrogate, an overlong form.
    {"Utf8Broken",
     "\xE6\x96"
     "a\xED\xA0\x80\xC0\xAF",
     "\\346\\226a\\355\\240\\200\\300\\257", true, false, false},
    // Overlong three- and four-byte forms (E0 80 to 9F, F0 80 to 8F) and a
    // four-byte form beyond U+10FFFF (F4 90 and above): no characters.
    {"Utf8OverlongForms",
     "\xE0\x80\xAF"
     "a\xE0\x9F\xBF\xF0\x8F\xBF\xBF",
     "\\340\\200\\257a\\340\\237\\277\\360\\217\\277\\277", true, false, false},
    {"Utf8BeyondU10FFFF", "\xF4\x90\x80\x80", "\\364\\220\\200\\200", true, false, false},
    // 文件 in GBK, then a lead byte followed by DEL, which no character has.
    {"GbkChinese", "\xCE\xC4\xBC\xFE", "\xCE\xC4\xBC\xFE", false, true, false},
    {"GbkBroken", "\x81\x7f\xFF\xD6", "\\201\\177\\377\\326", false, true, false},
    // 文件 typed, shown in code page 936; 한글, which it lacks, as its
    // question marks; U+009B escaped as its UTF-8 bytes, as on Linux.
    {"WindowsChinese", "\xE6\x96\x87\xE4\xBB\xB6", "\xCE\xC4\xBC\xFE", false, false, true},
    {"WindowsOutsideCodePage", "\xED\x95\x9C\xEA\xB8\x80", "??", false, false, true},
    {"WindowsC1Control",
     "\xC2\x9B"
     "31m",
     "\\302\\23331m", false, false, true},
};

class ShownArgument
    : public ToolTest,
      public testing::WithParamInterface<std::tuple<shown_argument_case, hello_run>> {};

TEST_P(ShownArgument, HasItsControlBytesEscaped)
{
    const shown_argument_case& c = std::get<0>(GetParam());
    const tool which = std::get<1>(GetParam()).which;
    struct shown_in {
        const char* charset;
        const char* locale;  // none: the Windows programs
    };
    std::vector<shown_in> where;
    if (setup().windows) {
        if (!c.windows) {
            GTEST_SKIP() << "a row of the Linux character sets";
        }
        where.push_back({"GBK", nullptr});
    } else {
        if (c.utf8) {
            where.push_back({"UTF-8", "C.UTF-8"});
        }
        if (c.gbk) {
            where.push_back({"GBK", "zh_CN.GBK"});
        }
    }
    set_working_file(valuable);
    const std::string text = readme::message(readme::text::unknown_argument);
    const std::string ellipsis = "…";
    const std::size_t at = text.find(ellipsis);
    ASSERT_NE(at, std::string::npos);
    for (const shown_in& in : where) {
        std::vector<std::string> argv = command_for(which);
        argv.push_back(c.argument);
        run_options options;
        // Wine takes the command line in the locale's character set.
        options.environment = {{"LC_ALL", in.locale != nullptr ? in.locale : "C.UTF-8"}};
        const run_result result = run_command(argv, dir_, options);
        EXPECT_EQ(result.signal, 0) << in.charset;
        EXPECT_EQ(result.exit_status, 2) << in.charset;
        EXPECT_EQ(result.out, "") << in.charset;
        EXPECT_EQ(result.err,
                  native_lines(convert(text.substr(0, at), "UTF-8", in.charset) + c.shown +
                               convert(text.substr(at + ellipsis.size()), "UTF-8", in.charset) +
                               "\n"))
            << in.charset;
    }
    EXPECT_EQ(working_file(), valuable);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Table, ShownArgument,
                         testing::Combine(testing::ValuesIn(shown_argument_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<shown_argument_case>);

// --help and --version onto a standard output that cannot take them: the
// cause on standard error and status 1, never a silent status or a death by
// SIGPIPE; on every platform the programs run.
struct unwritable_case {
    const char* name;
    output standard_output;
    const char* cause;
    int number;  // the system's error number, for why::other
};

const unwritable_case unwritable_cases[] = {
    {"FullDevice", output::full_device, readme::why::no_space, -1},
    // EPIPE.
    {"BrokenPipe", output::broken_pipe, readme::why::closed_pipe, -1},
    // EBADF.
    {"Closed", output::closed, readme::why::no_stream, -1},
};

class UnwritableAnswer
    : public ToolTest,
      public testing::WithParamInterface<std::tuple<unwritable_case, hello_run>> {};

TEST_P(UnwritableAnswer, IsReportedWithItsCause)
{
    const unwritable_case& c = std::get<0>(GetParam());
    const tool which = std::get<1>(GetParam()).which;
    set_working_file(valuable);
    for (const char* option : {"--help", "-h", "--version"}) {
        std::vector<std::string> argv = command_for(which);
        argv.push_back(option);
        run_options options;
        options.standard_output = c.standard_output;
        const run_result result = run_command(argv, dir_, options);
        EXPECT_EQ(result.signal, 0) << option;
        EXPECT_EQ(result.exit_status, 1) << option;
        EXPECT_EQ(result.err, native_lines(message_line(
                                  readme::failure(readme::step::answer, c.cause, c.number))))
            << option;
    }
    EXPECT_EQ(working_file(), valuable);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Stdout, UnwritableAnswer,
                         testing::Combine(testing::ValuesIn(unwritable_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<unwritable_case>);

}  // namespace
