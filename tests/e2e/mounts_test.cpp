// Real file-system faults, each made in a private mount namespace so that
// nothing outside the test sees them: a full disk and a read-only directory.
// The run is refused with exit status 1 and "text.txt" keeps its old bytes.
#include "harness.h"
#include "working_file.h"

#include <filesystem>

namespace {

struct mount_case {
    const char* name;
    // Run in the test directory, which holds "text.txt": makes the directory
    // "d", holding a copy of it, with the fault in place; exits 90 if it cannot.
    const char* prepare;
    outcome reported;
};

const mount_case mount_cases[] = {
    // Two pages: one for the old text, the filler takes the other.
    {"FullDisk",
     "mkdir d && mount -t tmpfs -o size=8k tmpfs d && cp text.txt d/ || exit 90\n"
     "dd if=/dev/zero of=d/filler bs=1024 2>/dev/null\n",
     outcome::write_failed},
    {"ReadOnlyDirectory",
     "mkdir d && cp text.txt d/ && mount --bind d d && mount -o remount,bind,ro d || exit 90\n",
     outcome::create_failed},
};

// Runs the tool in "d", then copies what it left out of the namespace (a
// tmpfs goes away with it).
const char* const run_in_d =
    "top=$PWD\n"
    "cd d && \"$@\"\n"
    "status=$?\n"
    "cat \"$top/d/text.txt\" > \"$top/after\"\n"
    "ls -A \"$top/d\" > \"$top/listing\"\n"
    "exit $status\n";

class Mounted : public tool_test, public testing::WithParamInterface<mount_case> {
protected:
    void SetUp() override
    {
        if (setup().windows) {
            GTEST_SKIP() << "mount namespaces are Linux's; the Windows programs run under Wine";
        }
        tool_test::SetUp();
    }
};

TEST_P(Mounted, RefusesAndKeepsTheFile)
{
    const run_result probe = run_command({"unshare", "-m", "true"}, dir_);
    ASSERT_EQ(probe.exit_status, 0)
        << "unshare -m is missing or cannot make a mount namespace (util-linux, run as root): "
        << probe.err;

    const mount_case& c = GetParam();
    for (const hello_run& x : hello_runs) {
        SCOPED_TRACE(x.which == tool::encrypt ? "encrypt" : "decrypt");
        set_working_file(x.before);
        std::vector<std::string> argv = {"unshare", "-m", "sh", "-c",
                                         std::string(c.prepare) + run_in_d, "sh"};
        const std::vector<std::string> command = command_for(x.which);
        argv.insert(argv.end(), command.begin(), command.end());

        const run_result result = run_command(argv, dir_);
        ASSERT_NE(result.exit_status, 90) << "could not make the fault: " << result.err;
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, diagnostic(c.reported));
        EXPECT_EQ(result.out, x.out);
        EXPECT_EQ(read_file(path("after")), x.before);
        // No temporary file is left in the faulty directory.
        const std::string listing = read_file(path("listing")).value_or("");
        EXPECT_EQ(listing.find("text.txt."), std::string::npos) << listing;

        for (const char* name : {"d", "after", "listing"}) {
            std::error_code ignored;
            std::filesystem::remove_all(path(name), ignored);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Namespace, Mounted, testing::ValuesIn(mount_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
