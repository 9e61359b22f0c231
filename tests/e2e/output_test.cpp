// Runs that meet a limit or an output that cannot take their text, without
// any tracer: a file-size limit on the new file, a descriptor limit, and
// standard output full, closed or a pipe without reader.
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
    {"FullDevice", output::full_device, {step::show, why::no_space}},
    // EBADF.
    {"Closed", output::closed, {step::show, why::no_stream}},
    // A pipe whose reader has gone: EPIPE, not death by SIGPIPE.
    {"BrokenPipe", output::broken_pipe, {step::show, why::closed_pipe}},
    // The open failure that nobody can read is no normal end: status 1.
    {"FullDeviceWithoutFile", output::full_device, {}},
    {"BrokenPipeWithoutFile", output::broken_pipe, {}},
};

// On every platform the programs run: under Wine the same causes come of
// Wine's own errors (a closed descriptor, a pipe without reader).
class DecryptOutput : public ToolTest, public testing::WithParamInterface<output_case> {};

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
    EXPECT_EQ(result.err, c.message ? native_lines(message_line(c.message.text())) : "");
    if (c.message) {
        EXPECT_EQ(working_file(), native_lines("Hello\n"));
        expect_only_the_working_file();
    } else {
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Stdout, DecryptOutput, testing::ValuesIn(output_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Fewer descriptors (on Windows, for Wine, which holds its own) than a run
// needs, from none up, in turn: each run that starts ends with the cause in
// words, at the step that found it, the file as it was and nothing left; or,
// once there are enough, with the whole result. Under a launcher, or for a
// program linked to shared libraries, the smallest limits leave the launcher
// or the loader unable to start the program, which then says nothing and
// leaves the file alone.
class DescriptorLimit : public ToolTest, public testing::WithParamInterface<hello_run> {};

TEST_P(DescriptorLimit, IsToldInWords)
{
#ifdef BASE64_E2E_SANITIZED
    GTEST_SKIP()
        << "a sanitizer's runtime needs descriptors of its own: the builds without one run this";
#else
    const hello_run& x = GetParam();
    const std::vector<std::string> program = command_for(x.which);
    std::vector<std::string> argv = {"sh", "-c", "ulimit -n \"$0\" && exec \"$@\"", ""};
    argv.insert(argv.end(), program.begin(), program.end());
    bool told = false;
    for (int limit = 0;; ++limit) {
        ASSERT_LT(limit, 64) << "no descriptor limit let the run end with its result";
        set_working_file(x.before);
        argv[3] = std::to_string(limit);
        const run_result result = run_command(argv, dir_);
        ASSERT_EQ(result.signal, 0) << limit;
        if (result.exit_status == 0 && result.err.empty()) {
            EXPECT_EQ(result.out, native_lines(x.out)) << limit;
            EXPECT_EQ(working_file(), native_lines(x.after)) << limit;
            expect_only_the_working_file();
            break;
        }
        EXPECT_EQ(working_file(), x.before) << limit;
        expect_only_the_working_file();
        const std::string at_read = native_lines(failure_line({step::read, why::too_many_files}));
        const std::string at_create =
            native_lines(failure_line({step::create, why::too_many_files}));
        const std::string at_replace =
            native_lines(failure_line({step::replace, why::too_many_files}));
        if (result.err == at_read || result.err == at_create || result.err == at_replace) {
            told = true;
            EXPECT_EQ(result.exit_status, 1) << limit;
            EXPECT_EQ(result.out, result.err == at_read ? "" : native_lines(x.out)) << limit;
            continue;
        }
        // Only a launcher, or the dynamic loader of a program linked to
        // shared libraries (as distributions build it), may fail to start;
        // the program itself always tells.
        const bool loader_failed =
            result.err.find("error while loading shared libraries") != std::string::npos;
        EXPECT_TRUE(!setup().launcher.empty() || loader_failed) << limit << ": " << result.err;
        EXPECT_NE(result.exit_status, 0) << limit;
        EXPECT_EQ(result.out, "") << limit;
        EXPECT_FALSE(told) << limit << ": more descriptors, and the program no longer started: "
                           << result.err;
    }
    EXPECT_TRUE(told) << "no limit made a run want descriptors";
#endif
}

INSTANTIATE_TEST_SUITE_P(Ulimit, DescriptorLimit, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

}  // namespace
