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

class CommandLine
    : public ToolTest,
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
    EXPECT_EQ(text.find(tool_name(other)), std::string::npos) << "the usage text names " << tool_name(other);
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

// --help and --version onto a standard output that cannot take them: the
// cause on standard error and status 1, never a silent status or a death by
// SIGPIPE.
struct unwritable_case {
    const char* name;
    output standard_output;
    const char* cause;
    int number;  // the system's error number, for why::other
};

const unwritable_case unwritable_cases[] = {
    {"FullDevice", output::full_device, readme::why::no_space, -1},
    // EPIPE (32 on Linux).
    {"BrokenPipe", output::broken_pipe, readme::why::other, 32},
    // EBADF (9).
    {"Closed", output::closed, readme::why::other, 9},
};

class UnwritableAnswer
    : public NativeToolTest,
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
        EXPECT_EQ(result.err, message_line(readme::failure(readme::step::answer, c.cause, c.number)))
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
