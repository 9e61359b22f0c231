// The message path allocates nothing: with each allocation after start-up
// failing in turn, every kind of run still ends with its own message (or, for
// a step that needed the memory, the failure for want of it) and status 0, 1
// or 2, never a signal or an abort, the file old or new. On Linux the
// dynamically linked builds run with a preloaded allocator that fails the
// chosen allocation; the Windows programs' test copies (beside hold_file.exe)
// fail every operator new from the chosen one on.
#include "harness.h"
#include "readme.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace readme;

enum class scene { word, blank, missing };

struct memory_case {
    const char* name;
    std::vector<std::string> arguments;
    scene file;
    // A refused argument as its message shows it (escaped); none: answered.
    const char* refused = nullptr;
};

const memory_case memory_cases[] = {
    {"Help", {"--help"}, scene::word},
    {"Version", {"--version"}, scene::word},
    // Longer than a string keeps in itself, with a byte that is escaped.
    {"RefusedArgument",
     {"--an-option-nobody-knows\x1b[31m"},
     scene::word,
     "--an-option-nobody-knows\\033[31m"},
    {"Ordinary", {}, scene::word},
    {"BlankFile", {}, scene::blank},
    {"MissingFile", {}, scene::missing},
};

class MessagePath : public ToolTest,
                    public testing::WithParamInterface<std::tuple<memory_case, hello_run>> {};

TEST_P(MessagePath, NeedsNoMemory)
{
    const memory_case& c = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    std::vector<std::string> program;
    std::string variable;
    if (setup().windows) {
#ifndef BASE64_E2E_WINDOWS_TESTS
        FAIL() << "the runner was built without the Windows install tree: configure the ci preset, "
                  "which names it";
#else
        program = setup().launcher;
        program.push_back(std::string(BASE64_E2E_WINDOWS_TESTS) + "/" + tool_name(x.which) +
                          "_out_of_memory.exe");
        ASSERT_TRUE(std::filesystem::exists(program.back()))
            << program.back() << " is missing: run the workflow preset windows first";
        variable = "BASE64_FAIL_ALLOCATIONS_FROM";
#endif
    } else if (!setup().launcher.empty()) {
        GTEST_SKIP() << "the failing allocator is preloaded into the native programs only";
    } else {
#if defined(BASE64_E2E_FAILING_ALLOCATOR)
        program = {std::string("env"), std::string("LD_PRELOAD=") + BASE64_E2E_FAILING_ALLOCATOR,
                   x.which == tool::encrypt ? BASE64_E2E_ENCRYPT_DYNAMIC
                                            : BASE64_E2E_DECRYPT_DYNAMIC};
        variable = "BASE64_FAIL_ALLOCATION";
#else
        GTEST_SKIP()
            << "a sanitizer brings an allocator of its own: the builds without one run this";
#endif
    }
    program.insert(program.end(), c.arguments.begin(), c.arguments.end());
    const std::string blank = " \n\t\n";
    const std::string before = c.file == scene::blank ? blank : x.before;

    // What the run shows when nothing fails, and what it may show instead
    // when a step needed memory.
    std::vector<std::string> failures;
    for (const char* step : {step::read, step::create, step::write}) {
        failures.push_back(native_lines(failure_line({step, why::out_of_memory})));
    }
    const std::string version = native_lines(std::string(tool_name(x.which)) + " (base64-tools) " +
                                             BASE64_VERSION + "\nLicense: MIT\n");
    std::string usage;
    if (c.arguments == std::vector<std::string>{"--help"}) {
        std::vector<std::string> plain = command_for(x.which);
        plain.push_back("--help");
        usage = run_command(plain, dir_).out;
        ASSERT_FALSE(usage.empty());
    }

    const std::string run_dir = path("run");
    const std::string mark = path("failed");
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 5000) << "allocations never ran out";
        std::filesystem::remove_all(run_dir);
        std::filesystem::create_directory(run_dir);
        if (c.file != scene::missing) {
            write_file(run_dir + "/text.txt", before);
        }
        unlink(mark.c_str());
        run_options options;
        options.environment = {{variable, std::to_string(n)}, {"BASE64_FAILED_MARK", "../failed"}};
        const run_result result = run_command(program, run_dir, options);
        const bool failed = access(mark.c_str(), F_OK) == 0;
        const std::optional<std::string> file = read_file(run_dir + "/text.txt");
        const std::string at = "allocation " + std::to_string(n) + ": ";
        ASSERT_EQ(result.signal, 0) << at << result.err;
        ASSERT_TRUE(result.exit_status >= 0 && result.exit_status <= 2)
            << at << "status " << result.exit_status << ", " << result.err;
        EXPECT_EQ(list_directory(run_dir), c.file == scene::missing
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{"text.txt"})
            << at;
        const auto known_failure = std::find(failures.begin(), failures.end(), result.err);
        if (c.refused != nullptr) {
            EXPECT_EQ(result.exit_status, 2) << at << result.err;
            EXPECT_EQ(result.out, "") << at;
            EXPECT_EQ(result.err,
                      native_lines(message_line(message(text::unknown_argument, c.refused))))
                << at;
            EXPECT_EQ(file, before) << at;
        } else if (!c.arguments.empty()) {
            EXPECT_EQ(result.exit_status, 0) << at << result.err;
            EXPECT_EQ(result.out, usage.empty() ? version : usage) << at;
            EXPECT_EQ(result.err, "") << at;
            EXPECT_EQ(file, before) << at;
        } else if (known_failure != failures.end()) {
            // Only a step that needed memory fails for want of it.
            EXPECT_EQ(result.exit_status, 1) << at;
            EXPECT_EQ(result.out, known_failure == failures.begin() || c.file != scene::word
                                      ? ""
                                      : native_lines(x.out))
                << at;
            EXPECT_EQ(file,
                      c.file == scene::missing ? std::nullopt : std::optional<std::string>(before))
                << at;
        } else if (c.file == scene::missing) {
            EXPECT_EQ(result.exit_status, 0) << at << result.err;
            EXPECT_EQ(result.out, native_lines(open_failure_message())) << at;
            EXPECT_EQ(result.err, "") << at;
        } else if (c.file == scene::blank) {
            EXPECT_EQ(result.exit_status, 1) << at;
            EXPECT_EQ(result.out, "") << at;
            EXPECT_EQ(result.err, native_lines(message_line(message(text::no_word)))) << at;
            EXPECT_EQ(file, blank) << at;
        } else {
            EXPECT_EQ(result.exit_status, 0) << at << result.err;
            EXPECT_EQ(result.out, native_lines(x.out)) << at;
            EXPECT_EQ(result.err, "") << at;
            EXPECT_EQ(file, native_lines(x.after)) << at;
        }
        if (!failed || HasFailure()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Allocator, MessagePath,
                         testing::Combine(testing::ValuesIn(memory_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<memory_case>);

}  // namespace
