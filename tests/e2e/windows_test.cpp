// Failures that exist only on Windows, run against the Windows programs.
#include "harness.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

class WindowsTest : public ToolTest {
protected:
    void SetUp() override
    {
        if (!setup().windows) {
            GTEST_SKIP() << "Windows refuses to replace a file another process holds open, and "
                            "has the read-only attribute; Linux has tests of its own";
        }
        ToolTest::SetUp();
    }
};

class WindowsOnly : public WindowsTest, public testing::WithParamInterface<hello_run> {
};

// How another program holds "text.txt" (hold_file.exe's arguments), as an
// editor, a virus scanner, a `cmd` redirection or a second run may. While it
// does, the replace is refused, the cause is that the file is in use, and
// the file and directory are unchanged.
struct holder_row {
    const char* name;
    std::vector<std::string> arguments;
    bool before_reading;  // refused before the file is read: decrypt shows nothing
};

const holder_row holder_rows[] = {
    {"ReadSharingRead", {"--access=r", "--share=r"}, false},
    // Sharing delete lets a probe that asks for delete access through.
    {"ReadSharingDelete", {"--access=r", "--share=rd"}, false},
    // Opened by the tools only if they share delete themselves.
    {"DeleteAccessSharingAll", {"--access=rd", "--share=rwd"}, false},
    {"ByteRangeLock", {"--access=rw", "--share=rwd", "--lock"}, false},
    // How `cmd` opens the file of `>>text.txt`.
    {"Redirection", {"--access=w", "--share=rw"}, false},
    // The lock a run holds from before it reads until after it renames.
    {"SecondRun", {"--run"}, true},
};

class WindowsHeld : public WindowsTest,
                    public testing::WithParamInterface<std::tuple<holder_row, hello_run>> {
};

TEST_P(WindowsHeld, FileHeldByAnotherProgramIsNotReplaced)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const holder_row& holding = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    set_working_file(x.before);
    std::vector<std::string> holder = setup().launcher;
    holder.push_back(setup().holder);
    holder.insert(holder.end(), holding.arguments.begin(), holding.arguments.end());
    background_process held = start_background(holder, dir_);
    ASSERT_TRUE(wait_for_output(held, "held")) << "hold_file.exe did not start";

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, holding.before_reading ? "" : native_lines(x.out));
    EXPECT_EQ(result.err,
              native_lines(message_line("无法替换文件（文件正被其他程序使用），文件未改动。")));
    EXPECT_EQ(stop_background(held), 0);
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

INSTANTIATE_TEST_SUITE_P(Holders, WindowsHeld,
                         testing::Combine(testing::ValuesIn(holder_rows), testing::ValuesIn(hello_runs)),
                         row_and_tool<holder_row>);

// A file without write permission has the read-only attribute for Windows
// programs; it is refused, not replaced and stripped of the attribute.
TEST_P(WindowsOnly, ReadOnlyFileIsNotReplaced)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0444), 0);
    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(result.err, native_lines(message_line("无法替换文件（文件为只读），文件未改动。")));
    EXPECT_EQ(working_file(), x.before);
    struct stat status {};
    ASSERT_EQ(stat(path("text.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444U);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

INSTANTIATE_TEST_SUITE_P(Tools, WindowsOnly, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

// "text.txt" as a link: Wine shows a link of the host as a plain file,
// without the reparse-point attribute, so only the name of the opened file
// tells where the content is. The target
// gets the result and the link stays a link.
struct link_row {
    const char* name;
    bool absolute;  // else relative, into a subdirectory
};

const link_row link_rows[] = {{"Relative", false}, {"Absolute", true}};

class WindowsLink : public WindowsTest,
                    public testing::WithParamInterface<std::tuple<link_row, hello_run>> {
};

TEST_P(WindowsLink, TargetIsReplacedAndLinkKept)
{
    namespace fs = std::filesystem;
    const link_row& link = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    fs::create_directory(path("data"));
    write_file(path("data/target.txt"), x.before);
    fs::create_symlink(link.absolute ? path("data/target.txt") : "data/target.txt",
                       path("text.txt"));

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(read_file(path("data/target.txt")), native_lines(x.after));
    EXPECT_TRUE(fs::is_symlink(path("text.txt")));
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"data", "text.txt"}));
    EXPECT_EQ(list_directory(path("data")), std::vector<std::string>{"target.txt"});
}

INSTANTIATE_TEST_SUITE_P(Links, WindowsLink,
                         testing::Combine(testing::ValuesIn(link_rows), testing::ValuesIn(hello_runs)),
                         row_and_tool<link_row>);

}  // namespace
