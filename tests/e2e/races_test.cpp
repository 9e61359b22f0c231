// Runs that overlap or are killed part way: "text.txt" always ends holding
// its old bytes or one complete result, never nothing and never a mixture.
#include "harness.h"
#include "readme.h"
#include "strace.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <random>

namespace {

using namespace readme;

class Races : public NativeToolTest {
protected:
    // The directory's entries other than "text.txt" and the temporary file
    // that a killed run may leave ("text.txt.~b64~", or "text.txt.~b64." and
    // 12 letters or digits where that name was taken, or "text.txt.~b64-",
    // where a file the run removes goes first).
    std::vector<std::string> strangers() const
    {
        std::vector<std::string> names = list_directory(dir_);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) {
                                       return name == "text.txt" || name == "text.txt.~b64~" ||
                                              name == "text.txt.~b64-" ||
                                              (name.size() == 26 &&
                                               name.rfind("text.txt.~b64.", 0) == 0);
                                   }),
                    names.end());
        return names;
    }
};

// Runs started together on one file: each run that ends with status 0 did
// its whole update on the result of the one before, so the file holds
// "Hello" encoded once per such run, in turn; every other run refused,
// saying why (another run held the file, or replaced it after this one read
// it), and lost nothing unannounced. Holding each rename back lets all runs
// read and check the file before any replaces it.
struct together_case {
    const char* name;
    int runs;
    bool hold_rename;  // each run's rename waits 0.3 s (strace)
    int rounds;
};

const together_case together_cases[] = {
    {"TwoEncrypts", 2, false, 100},
    {"ThreeEncryptsWithTheRenameHeldBack", 3, true, 5},
};

class Together : public Races, public testing::WithParamInterface<together_case> {};

TEST_P(Together, TheFileEqualsTheSuccessfulRunsInTurn)
{
    const together_case& c = GetParam();
    // "Hello" encoded 0, 1, 2 and 3 times.
    const std::string encoded[] = {"Hello\n", "SGVsbG8=\n", "U0dWc2JHOD0=\n", "VTBkV2MySkhPRDA9\n"};
    const std::string refusals[] = {failure_line({step::replace, why::changed}),
                                    failure_line({step::replace, why::in_use})};
    std::vector<std::string> command = command_for(tool::encrypt);
    if (c.hold_rename) {
        const run_result probe = run_command({"strace", "-o", "/dev/null", "true"}, dir_);
        ASSERT_EQ(probe.exit_status, 0) << "strace is missing or cannot trace here: " << probe.err;
        strace_request held;
        held.injections = {{"rename,renameat,renameat2", "delay_enter=300000", 1}};
        command = strace_command(held);
        const std::vector<std::string> program = command_for(tool::encrypt);
        command.insert(command.end(), program.begin(), program.end());
    }
    int refused = 0;
    for (int round = 0; round < c.rounds; ++round) {
        set_working_file(encoded[0]);
        const std::vector<run_result> results = run_together(
            std::vector<std::vector<std::string>>(static_cast<std::size_t>(c.runs), command), dir_);
        int succeeded = 0;
        for (const run_result& result : results) {
            ASSERT_EQ(result.signal, 0) << "round " << round;
            if (result.exit_status == 0) {
                ++succeeded;
                continue;
            }
            ASSERT_EQ(result.exit_status, 1) << "round " << round;
            ASSERT_TRUE(result.err == refusals[0] || result.err == refusals[1])
                << "round " << round << ": " << result.err;
            ++refused;
        }
        ASSERT_EQ(working_file(), encoded[succeeded]) << "round " << round;
        ASSERT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"}) << "round " << round;
    }
    std::cout << refused << " of " << c.runs * c.rounds << " runs refused\n";
}

INSTANTIATE_TEST_SUITE_P(Races, Together, testing::ValuesIn(together_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Another program's lock on the file, shared or exclusive (flock(1) as a
// script takes it), is met as a run's: the file is in use, the replace
// refused before anything is read, the file unchanged.
class LockedByAnotherProgram
    : public Races,
      public testing::WithParamInterface<std::tuple<const char*, hello_run>> {};

TEST_P(LockedByAnotherProgram, IsNotReplaced)
{
    const char* mode = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    set_working_file(x.before);
    background_process holder =
        start_background({"flock", mode, "text.txt", "sh", "-c", "echo held; cat"}, dir_);
    ASSERT_TRUE(wait_for_output(holder, "held")) << "flock (util-linux) did not take the lock";
    const run_result result = run(x.which);
    EXPECT_EQ(stop_background(holder), 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, failure_line({step::replace, why::in_use}));
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

INSTANTIATE_TEST_SUITE_P(Flock, LockedByAnotherProgram,
                         testing::Combine(testing::Values("--shared", "--exclusive"),
                                          testing::ValuesIn(hello_runs)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param) + 2) + "_" +
                                    tool_name(std::get<1>(row.param).which);
                         });

// SIGKILL at random moments over a whole run, from its start to past its end.
TEST_F(Races, KilledAtAnyMomentLeavesOldOrNewContent)
{
    // The longest token encrypt takes: 255 'a', encoded as "YWFh" 85 times.
    std::string encoded;
    for (int i = 0; i < 85; ++i) {
        encoded += "YWFh";
    }
    struct change {
        tool which;
        std::string before, after;
    };
    const change changes[] = {
        {tool::encrypt, std::string(255, 'a') + "\n", encoded + "\n"},
        {tool::decrypt, "SGVsbG8gV29ybGQ=\n", "Hello World\n"},
    };

    // How long an undisturbed run takes on this machine and build.
    double longest = 0;
    for (const change& c : changes) {
        for (int i = 0; i < 3; ++i) {
            set_working_file(c.before);
            const auto start = std::chrono::steady_clock::now();
            const run_result result = run(c.which);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            ASSERT_EQ(result.exit_status, 0) << result.err;
            ASSERT_EQ(working_file(), c.after);
            longest = std::max(longest, took.count());
        }
    }

    std::mt19937 random(20240);
    std::uniform_real_distribution<double> moment(1e-6, longest * 1.2);
    int killed = 0;
    for (int round = 0; round < 100; ++round) {
        const change& c = changes[round % 2];
        set_working_file(c.before);
        run_options options;
        options.kill_after_seconds = moment(random);
        const run_result result = run(c.which, options);
        const std::optional<std::string> after = working_file();
        if (result.signal == SIGKILL) {
            ++killed;
            ASSERT_TRUE(after == c.before || after == c.after)
                << "round " << round << ", killed after " << options.kill_after_seconds
                << " s: " << testing::PrintToString(after);
        } else {
            ASSERT_EQ(result.exit_status, 0) << "round " << round << ": " << result.err;
            ASSERT_EQ(after, c.after) << "round " << round;
        }
        ASSERT_EQ(strangers(), std::vector<std::string>{}) << "round " << round;
        // A stray temporary file is expected after a kill; clear it for the next round.
        for (const std::string& name : list_directory(dir_)) {
            if (name != "text.txt") {
                std::remove(path(name).c_str());
            }
        }
    }
    std::cout << "killed " << killed << " of 100 runs, within " << longest * 1.2
              << " s of their start\n";
    // Else the rounds proved nothing about a killed run.
    EXPECT_GT(killed, 0);
}

}  // namespace
