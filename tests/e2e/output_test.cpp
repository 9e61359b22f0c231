// Writes that fail without any tracer: a file-size limit on the new file, and
// standard output that cannot take decrypt's text.
#include "harness.h"
#include "readme.h"

#include <tuple>

namespace {

using namespace readme;

// A file-size limit (RLIMIT_FSIZE) makes the write fail with EFBIG instead
// of ending the run by SIGXFSZ.
class SizeLimited : public NativeToolTest,
                    public testing::WithParamInterface<std::tuple<long, hello_run>> {};

TEST_P(SizeLimited, IsReportedAndKeepsTheFile)
{
    const auto& [limit, x] = GetParam();
    set_working_file(x.before);
    run_options options;
    options.file_size_limit = limit;
    // Standard error is a pipe, which the limit does not touch.
    const run_result result = run(x.which, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::write, why::too_large}));
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.before);
    expect_only_the_working_file();
}

std::string limit_and_tool(const testing::TestParamInfo<std::tuple<long, hello_run>>& info)
{
    return std::to_string(std::get<0>(info.param)) + "Bytes_" +
           tool_name(std::get<1>(info.param).which);
}

// No byte may be written; the first four bytes fit, the rest does not.
INSTANTIATE_TEST_SUITE_P(Rlimit, SizeLimited,
                         testing::Combine(testing::Values(0L, 4L), testing::ValuesIn(hello_runs)),
                         limit_and_tool);

struct output_case {
    const char* name;
    output standard_output;
    readme::failure_text message;  // none: no "text.txt", whose open failure is lost
};

const output_case output_cases[] = {
    {"FullDevice", output::full_device,
     {step::show, why::no_space}},
    // EBADF, named by its number (9 on Linux).
    {"Closed", output::closed, {step::show, why::other, 9}},
    // A pipe whose reader has gone: EPIPE (32), not death by SIGPIPE.
    {"BrokenPipe", output::broken_pipe,
     {step::show, why::other, 32}},
    // The open failure that nobody can read is no normal end: status 1.
    {"FullDeviceWithoutFile", output::full_device, {}},
    {"BrokenPipeWithoutFile", output::broken_pipe, {}},
};

class DecryptOutput : public NativeToolTest, public testing::WithParamInterface<output_case> {};

TEST_P(DecryptOutput, ThatCannotBeWrittenIsReported)
{
    const output_case& c = GetParam();
    if (c.message) {
        set_working_file("SGVsbG8=\n");
    }
    run_options options;
    options.standard_output = c.standard_output;
    const run_result result = run(tool::decrypt, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message ? message_line(c.message.text()) : "");
    if (c.message) {
        EXPECT_EQ(working_file(), "Hello\n");
        expect_only_the_working_file();
    } else {
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Stdout, DecryptOutput, testing::ValuesIn(output_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
