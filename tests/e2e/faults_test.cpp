// Failures injected into a real run: whatever fails, "text.txt" keeps its
// old bytes, the failure is reported with exit status 1, and no temporary
// file is left behind. A run killed at a step leaves the old bytes or the
// whole result (and possibly its temporary file).
#include "harness.h"
#include "working_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

const char* const linux_only =
    "injects faults into a Linux process (strace, rlimit, links, modes); the Windows "
    "replace failure has its own test";

class faults : public tool_test {
protected:
    void SetUp() override
    {
        if (setup().windows) {
            GTEST_SKIP() << linux_only;
        }
        tool_test::SetUp();
    }
};

// Which call of the traced ones fails: a fixed number, or the first write to
// the temporary file, whose number depends on the build.
constexpr int temporary_write = 0;

struct injection {
    const char* name;
    const char* calls;  // the system calls traced; only these count
    const char* action;
    int when;           // the call that fails, counting from 1
    outcome reported;
};

const injection injections[] = {
    {"WriteFails", "write", "error=ENOSPC", temporary_write, outcome::write_failed},
    {"SyncFails", "fsync", "error=EIO", 1, outcome::sync_failed},
    {"RenameFails", "rename,renameat,renameat2", "error=EXDEV", 1, outcome::replace_failed},
    {"DirectorySyncFails", "fsync", "error=EIO", 2, outcome::dir_sync_failed},
};

// strace options that tamper with one call of a run of `which`.
std::vector<std::string> strace_injecting(const char* calls, const char* action, int when,
                                          tool which, const std::string& before)
{
    if (when == temporary_write) {
        when = first_temporary_write(which, before);
    }
    // LeakSanitizer cannot work under a tracer; the sanitizer build checks
    // leaks in every other run.
    return {"strace", "-f", "-o", "/dev/null", "-E", "LSAN_OPTIONS=detect_leaks=0",
            "-e", std::string("trace=") + calls,
            "-e", std::string("inject=") + calls + ":" + action + ":when=" + std::to_string(when)};
}

void expect_strace_works(const std::string& dir)
{
    const run_result probe = run_command({"strace", "-o", "/dev/null", "true"}, dir);
    ASSERT_EQ(probe.exit_status, 0) << "strace is missing or cannot trace here: " << probe.err;
}

class Injected : public faults, public testing::WithParamInterface<injection> {};

TEST_P(Injected, IsReportedAndKeepsTheFile)
{
    ASSERT_NO_FATAL_FAILURE(expect_strace_works(dir_));
    const injection& fault = GetParam();
    // After a failed directory sync the file is already replaced.
    const bool replaced = fault.reported == outcome::dir_sync_failed;

    for (const hello_run& x : hello_runs) {
        set_working_file(x.before);
        const run_result result =
            run(x.which, {strace_injecting(fault.calls, fault.action, fault.when, x.which, x.before)});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, diagnostic(fault.reported));
        // decrypt shows the text even when the file could not be replaced.
        EXPECT_EQ(result.out, x.out);
        EXPECT_EQ(working_file(), replaced ? x.after : x.before);
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, Injected, testing::ValuesIn(injections),
                         [](const auto& row) { return std::string(row.param.name); });

struct kill_point {
    const char* name;
    const char* calls;
    int when;
    bool replaced;  // the new content is in place by then
};

const kill_point kill_points[] = {
    {"AtFirstWrite", "write", temporary_write, false},
    {"AtSync", "fsync", 1, false},
    {"AtRename", "rename,renameat,renameat2", 1, false},
    {"AtDirectorySync", "fsync", 2, true},
};

class Killed : public faults, public testing::WithParamInterface<kill_point> {};

// SIGKILL just before each step of the replace: old bytes or the whole new
// content, never a part (the temporary file itself may stay behind).
TEST_P(Killed, LeavesOldOrNewContent)
{
    ASSERT_NO_FATAL_FAILURE(expect_strace_works(dir_));
    const kill_point& point = GetParam();
    for (const hello_run& x : hello_runs) {
        set_working_file(x.before);
        const run_result result = run(
            x.which, {strace_injecting(point.calls, "signal=SIGKILL", point.when, x.which, x.before)});
        EXPECT_NE(result.exit_status, 0);
        EXPECT_EQ(working_file(), point.replaced ? x.after : x.before);
        for (const std::string& name : list_directory(dir_)) {
            if (name != "text.txt") {
                EXPECT_EQ(name.rfind("text.txt.", 0), 0U) << name;
                unlink(path(name).c_str());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, Killed, testing::ValuesIn(kill_points),
                         [](const auto& row) { return std::string(row.param.name); });

// A file-size limit of 0 stops the first write (SIGXFSZ): the old bytes stay.
TEST_F(faults, FileSizeLimitKeepsOldBytes)
{
    for (const tool which : {tool::encrypt, tool::decrypt}) {
        set_working_file("SGVsbG8=\n");
        run_options options;
        options.zero_file_size_limit = true;
        const run_result result = run(which, options);
        EXPECT_TRUE(result.signal != 0 || result.exit_status == 1);
        EXPECT_EQ(working_file(), "SGVsbG8=\n");
    }
}

TEST_F(faults, SymbolicLinkStaysALinkAndItsTargetChanges)
{
    ASSERT_EQ(mkdir(path("data").c_str(), 0755), 0);
    write_file(path("data/real.txt"), "Hello\n");
    ASSERT_EQ(symlink("data/real.txt", path("text.txt").c_str()), 0);

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(lstat(path("text.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(path("data/real.txt")), "SGVsbG8=\n");
    EXPECT_EQ(list_directory(path("data")), std::vector<std::string>{"real.txt"});
}

TEST_F(faults, PermissionBitsAreKept)
{
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
        set_working_file("Hello\n");
        ASSERT_EQ(chmod(path("text.txt").c_str(), mode), 0);
        const run_result result = run(tool::encrypt);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        struct stat status {};
        ASSERT_EQ(stat(path("text.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(working_file(), "SGVsbG8=\n");
        ASSERT_EQ(chmod(path("text.txt").c_str(), 0644), 0);
    }
}

// The link's target lies in the root directory, whose name is "/" itself.
TEST_F(faults, LinkToAFileInTheRootDirectory)
{
    char target[] = "/base64-e2e-XXXXXX";
    const int fd = mkstemp(target);
    ASSERT_GE(fd, 0) << "needs write access to / (run as root): " << std::strerror(errno);
    close(fd);
    write_file(target, "Hello\n");
    ASSERT_EQ(symlink(target, path("text.txt").c_str()), 0);

    const run_result result = run(tool::encrypt);
    const std::optional<std::string> after = read_file(target);
    unlink(target);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(after, "SGVsbG8=\n");
}

// Renaming over a file needs only a writable directory; a file made
// read-only must still be left alone. Root may write anything, so the run
// drops to an unprivileged user, on a copy of the program it can reach.
TEST_F(faults, ReadOnlyFileIsNotReplaced)
{
    const std::string program = path("encrypt");
    std::filesystem::copy_file(setup().encrypt, program);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    set_working_file("Hello\n");
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0444), 0);
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
    const run_result probe = run_command({"setpriv", "--reuid=65534", "true"}, dir_);
    ASSERT_EQ(probe.exit_status, 0) << "setpriv (util-linux) cannot drop to nobody: " << probe.err;

    std::vector<std::string> argv = setup().launcher;
    argv.push_back(program);
    const run_result result = run_command(argv, dir_, {nobody});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, diagnostic(outcome::replace_failed));
    EXPECT_EQ(working_file(), "Hello\n");
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"encrypt", "text.txt"}));
}

}  // namespace
