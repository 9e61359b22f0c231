// Failures that exist only on Windows, run against the Windows programs.
#include "harness.h"
#include "readme.h"

#include <sys/stat.h>

namespace {

using namespace readme;

class WindowsOnly : public ToolTest, public testing::WithParamInterface<hello_run> {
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

// Another process holds "text.txt" open without delete sharing: the replace
// is refused, which must be reported with the file and directory unchanged.
TEST_P(WindowsOnly, FileHeldOpenByAnotherProcessIsNotReplaced)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const hello_run& x = GetParam();
    set_working_file(x.before);
    std::vector<std::string> holder = setup().launcher;
    holder.push_back(setup().holder);
    background_process held = start_background(holder, dir_);
    ASSERT_TRUE(wait_for_output(held, "held")) << "hold_file.exe did not start";

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(result.err,
              native_lines(failure_line({step::replace, why::in_use})));
    EXPECT_EQ(stop_background(held), 0);
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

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
    EXPECT_EQ(result.err, native_lines(failure_line({step::replace, why::read_only})));
    EXPECT_EQ(working_file(), x.before);
    struct stat status {};
    ASSERT_EQ(stat(path("text.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444U);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

INSTANTIATE_TEST_SUITE_P(Tools, WindowsOnly, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

}  // namespace
