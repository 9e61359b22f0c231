// Runs that overlap or are killed part way: "text.txt" always ends holding
// its old bytes or one complete result, never nothing and never a mixture.
#include "harness.h"
#include "readme.h"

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
    // The directory's entries other than "text.txt" and the temporary files
    // that a killed run may leave ("text.txt." and six characters).
    std::vector<std::string> strangers() const
    {
        std::vector<std::string> names = list_directory(dir_);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) {
                                       return name == "text.txt" ||
                                              (name.size() == 15 && name.rfind("text.txt.", 0) == 0);
                                   }),
                    names.end());
        return names;
    }
};

// Each run reads either the original or the other run's complete result, so
// the text ends encoded once or twice, never mixed. A run that finds the file
// replaced by the other after it read it refuses, which reports the update it
// would have lost; when both pass that check before either renames, one
// update is still lost without a word.
TEST_F(Races, TwoEncryptsStartedTogetherLeaveOneCompleteResult)
{
    const std::string once = "SGVsbG8=\n";
    const std::string twice = "U0dWc2JHOD0=\n";
    const std::string changed = failure_line({step::replace, why::changed});
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        set_working_file("Hello\n");
        const std::vector<run_result> results =
            run_together({command_for(tool::encrypt), command_for(tool::encrypt)}, dir_);
        int failures = 0;
        for (const run_result& result : results) {
            ASSERT_EQ(result.signal, 0) << "round " << round;
            if (result.exit_status != 0) {
                ASSERT_EQ(result.exit_status, 1) << "round " << round;
                ASSERT_EQ(result.err, changed) << "round " << round;
                ++failures;
            }
        }
        const std::optional<std::string> after = working_file();
        ASSERT_TRUE(after == once || after == twice)
            << "round " << round << ": " << testing::PrintToString(after);
        // Encoded twice means both runs did their work; a refusal leaves the other's result.
        ASSERT_LE(failures, 1) << "round " << round;
        if (failures == 1) {
            ASSERT_EQ(after, once) << "round " << round;
        }
        refused += failures;
        ASSERT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"})
            << "round " << round;
    }
    std::cout << refused << " of 100 rounds refused the second update\n";
}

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
