// Both programs under valgrind's memcheck on the inputs that take each of
// their paths: no invalid access, no use of uninitialised bytes, no leak.
#include "harness.h"
#include "working_file.h"

namespace {

// valgrind's status when it found an error, distinct from the tools' own.
constexpr int memcheck_error = 99;

struct memcheck_case {
    const char* name;
    tool which;
    std::optional<std::string> before;  // nullopt: no working file
    int status;
    outcome reported;  // `done`: nothing on standard error
};

const tool e = tool::encrypt;
const tool d = tool::decrypt;

const memcheck_case memcheck_cases[] = {
    {"EncryptToken", e, "Hello\n", 0, outcome::done},
    {"EncryptEmptyFile", e, "", 0, outcome::done},
    {"EncryptMissingFile", e, std::nullopt, 0, outcome::done},
    {"EncryptTooLong", e, std::string(256, 'a'), 1, outcome::token_too_long},
    {"DecryptToken", d, "SGVsbG8=\n", 0, outcome::done},
    {"DecryptEmptyFile", d, "", 0, outcome::done},
    {"DecryptMissingFile", d, std::nullopt, 0, outcome::done},
    {"DecryptTooLong", d, std::string(341, 'A'), 1, outcome::token_too_long},
    {"DecryptBadBase64", d, "S!VsbG8=\n", 1, outcome::not_base64},
    {"DecryptBadLength", d, "SGVsbG8\n", 1, outcome::not_base64},
};

class Memcheck : public tool_test, public testing::WithParamInterface<memcheck_case> {
protected:
    void SetUp() override
    {
        if (setup().windows) {
            GTEST_SKIP() << "valgrind runs Linux programs; the Windows ones run under Wine";
        }
        tool_test::SetUp();
    }
};

TEST_P(Memcheck, ReportsNoError)
{
    const run_result probe = run_command({"valgrind", "--version"}, dir_);
    ASSERT_EQ(probe.exit_status, 0) << "valgrind is missing: " << probe.err;

    const memcheck_case& c = GetParam();
    if (c.before) {
        set_working_file(*c.before);
    }
    run_options options;
    // Quiet: valgrind writes only what it finds, so standard error shows it.
    options.wrapper = {"valgrind", "-q", "--error-exitcode=" + std::to_string(memcheck_error),
                       "--leak-check=full", "--errors-for-leak-kinds=all",
                       "--track-origins=yes"};
    const run_result result = run(c.which, options);
    EXPECT_NE(result.exit_status, memcheck_error) << result.err;
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_EQ(result.err, c.reported == outcome::done ? std::string() : diagnostic(c.reported));
}

INSTANTIATE_TEST_SUITE_P(Valgrind, Memcheck, testing::ValuesIn(memcheck_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
