// Runs held by strace. Failures injected into a run: whatever fails,
// "text.txt" keeps its old bytes, the failure is reported with its cause and
// exit status 1, and no temporary file is left behind. A run killed at a step
// leaves the old bytes or the whole result (and possibly its temporary file);
// an interrupt or a kill that waits leaves no temporary file. A file changed
// while a run waits is replaced only as it was read, or not at all.
#include "strace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace {

using namespace readme;

namespace fs = std::filesystem;

class Traced : public TracedToolTest {};

// Count the call on the temporary file, or on the working file, rather than a fixed one.
constexpr int on_temporary = 0;
constexpr int on_working_file = -1;

// strace tampering with one call of a run of `which` on a file holding `before`.
std::vector<std::string> strace_injecting(const char* calls, const std::string& action, int when,
                                          tool which, const std::string& before)
{
    if (when == on_temporary) {
        when = first_call_marked(calls, temporary_file_mark, which, before);
    } else if (when == on_working_file) {
        when = first_call_marked(calls, working_file_descriptor_mark, which, before);
    }
    strace_request request;
    request.injections = {{calls, action, when}};
    return strace_command(request);
}

const char* const renames = "rename,renameat,renameat2";

struct injection {
    const char* name;
    const char* calls;  // the system calls traced; only these count
    const char* action;
    int when;  // the call that fails, counting from 1, or on_temporary, on_working_file
    readme::failure_text message;  // none: the open-failure outcome
};

const injection injections[] = {
    // Reading the file fails: its cause is told, not taken for an empty file
    // nor for one that cannot be opened.
    {"ReadFails", "read", "error=EIO", on_working_file, {step::read, why::io}},
    // The system's file table full (ENFILE) is told in words, as the
    // process's own limit (EMFILE) is.
    {"SystemFileTableFull",
     "openat",
     "error=ENFILE",
     on_working_file,
     {step::read, why::too_many_files}},
    {"CreateDenied", "openat", "error=EACCES", on_temporary, {step::create, why::denied}},
    {"WriteFindsDiskFull", "write", "error=ENOSPC", on_temporary, {step::write, why::no_space}},
    {"WriteBeyondQuota", "write", "error=EDQUOT", on_temporary, {step::write, why::no_space}},
    {"PermissionBitsFail", "fchmod", "error=EIO", 1, {step::write, why::io}},
    // The kernel, or an allocation of the tool's own, runs out of memory
    // while the attributes are copied: reported, no exception, no file left.
    {"AttributeListOutOfMemory",
     "flistxattr",
     "error=ENOMEM",
     1,
     {step::write, why::out_of_memory}},
    {"SyncFails", "fsync", "error=EIO", 1, {step::sync, why::io}},
    {"RenameDenied", renames, "error=EACCES", 1, {step::replace, why::denied}},
    // Not permitted: what a sticky directory answers a user who owns neither it nor the file.
    {"RenameNotPermitted", renames, "error=EPERM", 1, {step::replace, why::denied}},
    {"RenameOnReadOnlyFileSystem",
     renames,
     "error=EROFS",
     1,
     {step::replace, why::read_only_file_system}},
    {"RenameNameTooLong", renames, "error=ENAMETOOLONG", 1, {step::replace, why::name_too_long}},
    {"RenameBusy", renames, "error=EBUSY", 1, {step::replace, why::in_use}},
    // Any other error is named by its number (EXDEV is 18 on Linux).
    {"RenameAcrossDevices", renames, "error=EXDEV", 1, {step::replace, why::other, 18}},
    // Only a kernel or a file system without the exchange falls back to a
    // plain rename: any other refusal of the exchange is a failure.
    {"ExchangeFailsWithAnInputOutputError", "renameat2", "error=EIO", 1, {step::replace, why::io}},
    {"DirectorySyncFails", "fsync", "error=EIO", 2, {step::dir_sync, why::io}},
};

class Injected : public Traced,
                 public testing::WithParamInterface<std::tuple<injection, hello_run>> {};

TEST_P(Injected, IsReportedWithItsCauseAndKeepsTheFile)
{
    const auto& [fault, x] = GetParam();
    // After a failed directory sync the file is already replaced.
    const bool replaced = std::strcmp(fault.name, "DirectorySyncFails") == 0;

    set_working_file(x.before);
    const run_result result = run(
        x.which, under(strace_injecting(fault.calls, fault.action, fault.when, x.which, x.before)));
    if (!fault.message) {
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, open_failure_message());
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, message_line(fault.message.text()));
        // decrypt shows the text even when the file could not be replaced;
        // a file that could not be read gives no text.
        EXPECT_EQ(result.out, std::strcmp(fault.message.step, step::read) == 0 ? "" : x.out);
    }
    EXPECT_EQ(working_file(), replaced ? x.after : x.before);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Strace, Injected,
                         testing::Combine(testing::ValuesIn(injections),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<injection>);

// The rename fails and so does the removal of the temporary file: the
// message names it, so that the user can remove it by hand.
class Leftover : public Traced, public testing::WithParamInterface<hello_run> {};

TEST_P(Leftover, TemporaryFileThatCannotBeRemovedIsNamed)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    strace_request request;
    request.injections = {{renames, "error=EXDEV", 1}, {"unlink,unlinkat", "error=EPERM", 1}};
    const run_result result = run(x.which, under(strace_command(request)));

    std::vector<std::string> names = list_directory(dir_);
    ASSERT_EQ(names.size(), 2U) << "the temporary file should stay";
    const std::string left = names[0] == "text.txt" ? names[1] : names[0];
    EXPECT_EQ(left.rfind("text.txt.", 0), 0U) << left;
    EXPECT_EQ(read_file(path(left)), x.after);
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::other, 18}) +
                              message_line(readme::message(readme::text::leftover, left)));
}

INSTANTIATE_TEST_SUITE_P(Strace, Leftover, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

// A leftover of another user is never removed, and the next run does not
// stumble on it: its temporary file gets a name of its own.
TEST_P(Leftover, AnotherUsersLeftoverDoesNotStopTheNextRun)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    strace_request request;
    request.injections = {{renames, "error=EXDEV", 1}, {"unlink,unlinkat", "error=EPERM", 1}};
    run(x.which, under(strace_command(request)));
    std::vector<std::string> names = list_directory(dir_);
    ASSERT_EQ(names.size(), 2U) << "the first run should leave its temporary file";
    const std::string left = names[0] == "text.txt" ? names[1] : names[0];
    ASSERT_EQ(chown(path(left).c_str(), 65534, 65534), 0) << std::strerror(errno);

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.after);
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"text.txt", left}));
}

// What a run killed, or a power cut, between naming the temporary file and
// the rename, or after the exchange, leaves at the fixed name
// "text.txt.~b64~": the next run removes it only if it is a regular file
// (any number of links) that no live run holds, of
// the run's own user or, for root, of the working file's owner (the owner
// root gives its temporary files). Anything else stays, and the run takes a
// random name of its own. Other names are never looked at.
struct planted_leftover {
    const char* name;
    const char* kind;        // "file", "two links", "directory", "link"
    unsigned owner;          // of what is planted
    unsigned working_owner;  // of text.txt
    bool held;               // locked by a live process, as a run holds its own
    bool removed;
};

const planted_leftover planted_leftovers[] = {
    {"OwnLeftover", "file", 0, 0, false, true},
    {"AnotherUsersFile", "file", 65534, 0, false, false},
    {"RootsLeftoverOnAnotherUsersFile", "file", 65534, 65534, false, true},
    {"AThirdUsersFileBesideAnotherUsersFile", "file", 65533, 65534, false, false},
    {"HeldByALiveRun", "file", 0, 0, true, false},
    // Removing one of its names loses nothing: its other name keeps it.
    {"TwoLinks", "two links", 0, 0, false, true},
    {"Directory", "directory", 0, 0, false, false},
    {"SymbolicLink", "link", 0, 0, false, false},
};

// Each row also where no unnamed file can be made (the file system refuses
// O_TMPFILE; an older kernel takes it for a directory): the run's own file
// is then made at the fixed name, exclusively, so that nothing planted there
// is ever opened or written into.
const char* const unnamed_refusals[] = {nullptr, "EOPNOTSUPP", "EISDIR"};

class FixedNameLeftover
    : public Traced,
      public testing::WithParamInterface<std::tuple<planted_leftover, const char*>> {};

TEST_P(FixedNameLeftover, OnlyALeftoverIsRemoved)
{
    ASSERT_EQ(geteuid(), 0U) << "the owners planted need root";
    const planted_leftover& row = std::get<0>(GetParam());
    const char* const unnamed_refused = std::get<1>(GetParam());
    const std::string at = path("text.txt.~b64~");
    // Made again after a probe's run, which changes it.
    const auto plant = [&] {
        for (const std::string& name : list_directory(dir_)) {
            fs::remove_all(path(name));
        }
        ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
        // A random name of an earlier run: no run lists the directory for it.
        write_file(path("text.txt.~b64.AbCdEfGh1234"), "old\n");
        if (std::strcmp(row.kind, "directory") == 0) {
            ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        } else if (std::strcmp(row.kind, "link") == 0) {
            ASSERT_EQ(symlink("dir", at.c_str()), 0);
        } else {
            write_file(at, "SGVsbG8=\n");
        }
        if (std::strcmp(row.kind, "two links") == 0) {
            ASSERT_EQ(link(at.c_str(), path("dir/second").c_str()), 0);
        }
        ASSERT_EQ(lchown(at.c_str(), row.owner, row.owner), 0) << std::strerror(errno);
        set_working_file("Hello\n");
        ASSERT_EQ(chown(path("text.txt").c_str(), row.working_owner, row.working_owner), 0);
    };
    plant();
    ASSERT_FALSE(HasFatalFailure());
    run_options options;
    if (unnamed_refused != nullptr) {
        strace_request request;
        request.injections = {
            {"openat", std::string("error=") + unnamed_refused,
             first_call_marked_in(dir_, "openat", unnamed_file_open_mark, tool::encrypt)}};
        options = under(strace_command(request));
        plant();
        ASSERT_FALSE(HasFatalFailure());
    }
    int holder = -1;
    if (row.held) {
        holder = open(at.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }

    const run_result result = run(tool::encrypt, options);
    if (holder >= 0) {
        close(holder);
    }
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), "SGVsbG8=\n");
    std::vector<std::string> expected = {"dir", "text.txt", "text.txt.~b64.AbCdEfGh1234"};
    if (!row.removed) {
        expected.push_back("text.txt.~b64~");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_directory(dir_), expected);
    if (!row.removed && std::strcmp(row.kind, "file") == 0) {
        EXPECT_EQ(read_file(at), "SGVsbG8=\n");
    }
    if (std::strcmp(row.kind, "two links") == 0) {
        EXPECT_EQ(read_file(path("dir/second")), "SGVsbG8=\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Traced, FixedNameLeftover,
                         testing::Combine(testing::ValuesIn(planted_leftovers),
                                          testing::ValuesIn(unnamed_refusals)),
                         [](const auto& row) {
                             const char* refused = std::get<1>(row.param);
                             return std::string(std::get<0>(row.param).name) +
                                    (refused == nullptr ? "" : std::string("_No") + refused);
                         });

// Where no unnamed file can be made, the leftover at the fixed name goes at
// once and the run's own file takes that name, not a random one: killed at
// its rename, the run leaves its result there.
TEST_P(Leftover, LeftoverRemovedAndItsNameTaken)
{
    const hello_run& x = GetParam();
    const auto plant = [&] {
        set_working_file(x.before);
        write_file(path("text.txt.~b64~"), "an earlier run's\n");
    };
    plant();
    const int unnamed = first_call_marked_in(dir_, "openat", unnamed_file_open_mark, x.which);
    plant();
    const int exchange = first_call_marked_in(dir_, "renameat2", "RENAME_EXCHANGE", x.which);
    plant();
    strace_request request;
    request.injections = {{"openat", "error=EOPNOTSUPP", unnamed},
                          {"renameat2", "signal=SIGKILL", exchange}};
    const run_result result = run(x.which, under(strace_command(request)));
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"text.txt", "text.txt.~b64~"}));
    EXPECT_EQ(read_file(path("text.txt.~b64~")), x.after);
}

// Beside many other files a run lists no directory: its cost does not grow
// with the directory.
TEST_F(Traced, BesideManyFilesNoDirectoryIsListed)
{
    for (int i = 0; i < 2000; ++i) {
        write_file(path("text.txt.~b64." + std::to_string(100000000000 + i)), "x");
    }
    set_working_file("Hello\n");
    strace_request request;
    request.calls = "getdents,getdents64";
    const std::string trace_file = dir_ + ".trace";
    request.output = trace_file;
    const run_result result = run(tool::encrypt, under(strace_command(request)));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), "SGVsbG8=\n");
    const std::optional<std::string> traced = read_file(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_TRUE(traced) << "strace wrote no trace";
    EXPECT_EQ(traced->find("getdents"), std::string::npos) << *traced;
}

// A failure that names its step only where the file has attributes to
// copy: an access list and a user attribute that cannot be read or set fail
// the run rather than leave the new file without them.
const injection attribute_injections[] = {
    {"AttributeCannotBeRead", "fgetxattr", "error=EIO", 1, {step::write, why::io}},
    {"AccessListCannotBeSet", "fsetxattr", "error=EIO", 1, {step::write, why::io}},
};

class AttributeInjected : public Traced,
                          public testing::WithParamInterface<std::tuple<injection, hello_run>> {};

TEST_P(AttributeInjected, FailsTheRunAndKeepsTheFile)
{
    const auto& [fault, x] = GetParam();
    set_working_file(x.before);
    const run_result acl = run_command({"setfacl", "-m", "u:65534:-", "text.txt"}, dir_);
    ASSERT_EQ(acl.exit_status, 0) << "setfacl (Debian package acl) failed: " << acl.err;
    const run_result result = run(
        x.which, under(strace_injecting(fault.calls, fault.action, fault.when, x.which, x.before)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line(fault.message.text()));
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.before);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Strace, AttributeInjected,
                         testing::Combine(testing::ValuesIn(attribute_injections),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<injection>);

// Naming the unnamed file finds every name taken (EEXIST is 17): told as a
// failure to make the temporary file, not as one to write it.
TEST_P(Leftover, EveryNameTakenIsAFailureToCreate)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    strace_request request;
    request.injections = {{"linkat", "error=EEXIST", 1, true}};
    const run_result result = run(x.which, under(strace_command(request)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::create, why::other, 17}));
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.before);
    expect_only_the_working_file();
}

// The temporary file is gone by the time the run removes it (another
// program removed it): no leftover is named.
TEST_P(Leftover, TemporaryFileRemovedByAnotherIsNoLeftover)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    strace_request request;
    request.injections = {{renames, "error=EXDEV", 1}, {"unlink,unlinkat", "error=ENOENT", 1}};
    const run_result result = run(x.which, under(strace_command(request)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::other, 18}));
    EXPECT_EQ(working_file(), x.before);
}

// Where no exchange can be had (EINVAL), the plain rename that then fails is a
// failure with its cause, and the temporary file goes; one that cannot be
// removed either is named.
TEST_P(Leftover, PlainRenameThatFailsIsToldAndLeavesNothing)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    strace_request request;
    request.injections = {{"renameat2", "error=EINVAL", 1}, {"renameat", "error=EACCES", 1}};
    const run_result result = run(x.which, under(strace_command(request)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::denied}));
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.before);
    expect_only_the_working_file();
}

TEST_P(Leftover, PlainRenameThatFailsNamesTheFileItLeaves)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    strace_request request;
    request.injections = {{"renameat2", "error=EINVAL", 1},
                          {"renameat", "error=EACCES", 1},
                          {"unlink,unlinkat", "error=EPERM", 1}};
    const run_result result = run(x.which, under(strace_command(request)));
    std::vector<std::string> names = list_directory(dir_);
    ASSERT_EQ(names.size(), 2U) << "the temporary file should stay";
    const std::string left = names[0] == "text.txt" ? names[1] : names[0];
    EXPECT_EQ(read_file(path(left)), x.after);
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::denied}) +
                              message_line(readme::message(readme::text::leftover, left)));
}

// The last look at the name before the exchange fails: told with its cause,
// neither ignored nor taken for a change.
TEST_P(Leftover, LastLookThatFailsIsToldWithItsCause)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    // The first look at "text.txt" once the temporary file is named.
    strace_request request;
    request.injections = {
        {"newfstatat", "error=EIO",
         first_call_marked("newfstatat", working_file_path_mark, x.which, x.before, "linkat")}};
    const run_result result = run(x.which, under(strace_command(request)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::io}));
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.before);
    expect_only_the_working_file();
}

// Injected answers a run must get over: the same result as an undisturbed run.
struct tolerated_case {
    const char* name;
    const char* calls;
    const char* action;
    int when;
};

const tolerated_case tolerated_cases[] = {
    // What a file system without extended attributes answers.
    {"NoExtendedAttributes", "listxattr,flistxattr,llistxattr", "error=EOPNOTSUPP", 1},
    // A file system without access lists: there is none to remove.
    {"NoAccessLists", "fremovexattr", "error=EOPNOTSUPP", 1},
    // A file system without unnamed files: a named one is written instead.
    {"NoUnnamedFiles", "openat", "error=EOPNOTSUPP", on_temporary},
    // A kernel older than unnamed files takes O_TMPFILE for a directory.
    {"NoUnnamedFilesInThisKernel", "openat", "error=EISDIR", on_temporary},
    // The new file is synced and in place before it is closed: a close that
    // fails then (as NFS may report a write's error) loses nothing.
    {"TemporaryFileCloseFails", "close", "error=EIO", on_temporary},
    // A file system that cannot exchange two names in one step (NFS, vfat,
    // some FUSE ones), or a kernel without the call: a plain rename.
    {"NoExchange", "renameat2", "error=EINVAL", 1},
    {"NoExchangeOnThisFileSystem", "renameat2", "error=EOPNOTSUPP", 1},
    {"NoExchangeInTheKernel", "renameat2", "error=ENOSYS", 1},
};

class Tolerated : public Traced,
                  public testing::WithParamInterface<std::tuple<tolerated_case, hello_run>> {};

TEST_P(Tolerated, LeavesTheResult)
{
    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    const run_result result =
        run(x.which, under(strace_injecting(c.calls, c.action, c.when, x.which, x.before)));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.after);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Strace, Tolerated,
                         testing::Combine(testing::ValuesIn(tolerated_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<tolerated_case>);

struct kill_point {
    const char* name;
    const char* calls;
    int when;
    bool replaced;  // the new content is in place by then
    bool named;     // the temporary file has its name by then, and may stay
};

const kill_point kill_points[] = {
    // Unnamed until just before the rename: nothing is left.
    {"AtFirstWrite", "write", on_temporary, false, false},
    {"AtSync", "fsync", 1, false, false},
    {"AtRename", renames, 1, false, true},
    {"AtDirectorySync", "fsync", 2, true, false},
};

class Killed : public Traced,
               public testing::WithParamInterface<std::tuple<kill_point, hello_run>> {};

// SIGKILL just before each step of the replace: old bytes or the whole new
// content, never a part; only once named may the temporary file stay behind.
TEST_P(Killed, LeavesOldOrNewContent)
{
    const auto& [point, x] = GetParam();
    set_working_file(x.before);
    const run_result result =
        run(x.which,
            under(strace_injecting(point.calls, "signal=SIGKILL", point.when, x.which, x.before)));
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(working_file(), point.replaced ? x.after : x.before);
    for (const std::string& name : list_directory(dir_)) {
        if (name != "text.txt") {
            EXPECT_TRUE(point.named) << name;
            EXPECT_EQ(name.rfind("text.txt.", 0), 0U) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, Killed,
                         testing::Combine(testing::ValuesIn(kill_points),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<kill_point>);

// An interrupt or a plain kill while the temporary file exists waits until it
// is renamed, then ends the run: the whole result and no stray file.
class Interrupted : public Traced,
                    public testing::WithParamInterface<std::tuple<int, hello_run>> {};

TEST_P(Interrupted, WhileTheTemporaryFileExistsLeavesTheResult)
{
    // Named, not bound: a lambda below uses them.
    const int signal_number = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    set_working_file(x.before);
    run_options options = under(strace_holding_the_sync());
    bool sent = false;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command_for(x.which).back());
        sent = wait_for_temporary_file(dir_, tool_pid) && kill(tool_pid, signal_number) == 0;
    };
    const run_result result = run(x.which, options);
    ASSERT_TRUE(sent) << "no temporary file appeared to interrupt";
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(working_file(), x.after);
    expect_only_the_working_file();
}

// "TERM", or "RTMIN1" for the real-time signal SIGRTMIN+1, which has no abbreviation.
std::string signal_name(int signal_number)
{
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        return "RTMIN" + std::to_string(signal_number - SIGRTMIN);
    }
    return sigabbrev_np(signal_number);
}

std::string signal_and_tool(const testing::TestParamInfo<std::tuple<int, hello_run>>& info)
{
    return signal_name(std::get<0>(info.param)) + "_" + tool_name(std::get<1>(info.param).which);
}

// The profiling and virtual timers and a real-time signal end a run as the others do.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
                                                          SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM,
                                                          SIGRTMIN + 1),
                                          testing::ValuesIn(hello_runs)),
                         signal_and_tool);

// A signal sent while the temporary file exists, in other circumstances: the
// caller started the run with it blocked, or the rename then fails.
struct held_case {
    const char* name;
    int signal_number;
    bool blocked_by_caller;    // stays blocked: the run ends as if it never came
    const char* rename_fails;  // nullptr, or the error the rename meets
};

const held_case held_cases[] = {
    {"SignalTheCallerBlockedStaysBlocked", SIGUSR1, true, nullptr},
    // The temporary file is removed before the signal ends the run.
    {"RenameFailsWhileASignalWaits", SIGTERM, false, "error=EACCES"},
};

class Held : public Traced, public testing::WithParamInterface<std::tuple<held_case, hello_run>> {};

TEST_P(Held, WhileTheTemporaryFileExists)
{
    // Named, not bound: a lambda below uses them.
    const held_case& c = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    set_working_file(x.before);
    strace_request request;
    request.injections = {holding_the_sync};
    if (c.rename_fails != nullptr) {
        request.injections.push_back({renames, c.rename_fails, 1});
    }
    run_options options = under(strace_command(request));
    if (c.blocked_by_caller) {
        options.blocked_signals = {c.signal_number};
    }
    bool sent = false;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command_for(x.which).back());
        sent = wait_for_temporary_file(dir_, tool_pid) && kill(tool_pid, c.signal_number) == 0;
    };
    const run_result result = run(x.which, options);
    ASSERT_TRUE(sent) << "no temporary file appeared to signal";
    if (c.blocked_by_caller) {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, x.out);
        EXPECT_EQ(working_file(), x.after);
    } else {
        EXPECT_EQ(result.signal, c.signal_number);
        EXPECT_EQ(working_file(), x.before);
    }
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Signals, Held,
                         testing::Combine(testing::ValuesIn(held_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<held_case>);

// "text.txt" changed while a run holds its sync back. The run replaces the
// file it read, as it read it, or nothing; no other file is touched and no
// write made meanwhile is lost.
// What a refused run leaves in "text.txt": the other file's bytes, the old
// bytes followed by the other's, or the other's cut to the old size.
// Or nothing: the file was deleted.
// Or the old bytes with their last one changed to "X", or the old bytes.
enum class theirs { whole, appended, at_old_size, none, last_byte_changed, old };

struct swap_case {
    const char* name;
    const char* link_target;  // nullptr: "text.txt" is a plain file
    // Run in the test directory while the run waits.
    const char* swap;
    readme::failure_text message;  // none: the run succeeds
    theirs left;
    const char* read_now = nullptr;  // where the swap moved the file read, if it did
    // "data" is an ext4 file system whose 128-byte inodes keep time stamps
    // to the second only (mounted in a namespace of this test's own).
    bool coarse_times = false;
    // Line ends after the old text, so that the file reaches beyond what
    // the run reads to find the token.
    std::size_t tail = 0;
    // Run by the user nobody, whose file it is: root may replace any file.
    bool as_user = false;
    // The exchange refused (EINVAL, as NFS answers): a plain rename, which
    // only the look before it guards.
    bool no_exchange = false;
};

const readme::failure_text changed_meanwhile = {readme::step::replace, readme::why::changed};

const swap_case swap_cases[] = {
    // The result goes to the file that was read; the link's new target keeps its bytes.
    {"LinkMovedToAnotherFile",
     "data/read.txt",
     "ln -s data/other.txt link && mv -T link text.txt",
     {},
     theirs::whole},
    {"FileReplacedByAnother", nullptr, "cp data/other.txt new && mv -T new text.txt",
     changed_meanwhile, theirs::whole},
    // The same file, written to in place: an editor's save, a log's append.
    {"FileRewrittenInPlace", nullptr, "cat data/other.txt > text.txt", changed_meanwhile,
     theirs::whole},
    {"FileAppendedTo", nullptr, "cat data/other.txt >> text.txt", changed_meanwhile,
     theirs::appended},
    // Rewritten at the same size, its modification time then set back: only
    // the status change time shows it.
    {"SameSizeRewriteWithTimeSetBack", nullptr,
     "touch -r text.txt data/time && head -c \"$(wc -c < text.txt)\" data/other.txt > data/cut"
     " && cat data/cut > text.txt && touch -r data/time text.txt && rm data/time data/cut",
     changed_meanwhile, theirs::at_old_size},
    // Within the same second, only the bytes show the rewrite.
    {"SameSizeRewriteOnOneSecondTimeStamps", "data/read.txt",
     "head -c \"$(wc -c < data/read.txt)\" data/other.txt > data/cut"
     " && cat data/cut > data/read.txt && rm data/cut",
     changed_meanwhile, theirs::at_old_size, nullptr, true},
    // Another file of the same size and modification time put in its place:
    // the inode shows it (and the status change time, where the swap does
    // not fall within the second of the old file's last change).
    {"ReplacedBySameSizeAndTimesOnOneSecondTimeStamps", "data/read.txt",
     "head -c \"$(wc -c < data/read.txt)\" data/other.txt > data/new"
     " && touch -r data/read.txt data/new && mv -T data/new data/read.txt",
     changed_meanwhile, theirs::at_old_size, nullptr, true},
    // A byte far beyond the token rewritten in place, the time set back:
    // only the status change time shows it.
    {"SameSizeRewriteBeyondTheTokenWithTimeSetBack", nullptr,
     "touch -r text.txt data/time && printf X | dd of=text.txt bs=1 conv=notrunc"
     " seek=$(( $(wc -c < text.txt) - 1 )) 2>/dev/null && touch -r data/time text.txt"
     " && rm data/time",
     changed_meanwhile, theirs::last_byte_changed, nullptr, false, 1 << 20},
    // Made read-only within the second: the file's status is as it was
    // read, so only asking again whether the user may replace it shows it.
    {"MadeReadOnlyOnOneSecondTimeStamps",
     "data/read.txt",
     "chmod 444 data/read.txt",
     {readme::step::replace, readme::why::denied},
     theirs::old,
     nullptr,
     true,
     0,
     true},
    {"FileDeleted", nullptr, "rm text.txt", changed_meanwhile, theirs::none},
    {"FileReplacedByAnotherWhereNoExchange", nullptr, "cp data/other.txt new && mv -T new text.txt",
     changed_meanwhile, theirs::whole, nullptr, false, 0, false, true},
    {"FileDeletedWhereNoExchange", nullptr, "rm text.txt", changed_meanwhile, theirs::none, nullptr,
     false, 0, false, true},
    // Within the second, the old file's status shows nothing: only the name's
    // identity, looked at before the rename, shows the other file.
    {"ReplacedOnOneSecondTimeStampsWhereNoExchange", "data/read.txt",
     "cp data/other.txt data/new && mv -T data/new data/read.txt", changed_meanwhile, theirs::whole,
     nullptr, true, 0, false, true},
    // The run works in the directory it found, wherever that went: nothing
    // goes to the new "data", and no temporary file is stranded.
    {"DirectoryRenamed",
     "data/read.txt",
     "mv data moved && mkdir data && cp moved/other.txt data/other.txt",
     {},
     theirs::whole,
     "moved/read.txt"},
};

// Makes "data" in `dir` an ext4 file system whose 128-byte inodes keep time
// stamps to the second only, mounted in a namespace of the calling test's own.
void mount_coarse_times_on_data(const std::string& dir)
{
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "a mount namespace (root): " << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    const run_result made =
        run_command({"sh", "-c",
                     "truncate -s 40M image && mkfs.ext4 -q -I 128 image 2>/dev/null && mkdir data"
                     " && mount -o loop image data"},
                    dir);
    ASSERT_EQ(made.exit_status, 0)
        << "an ext4 image with 128-byte inodes (e2fsprogs, a loop device): " << made.err;
}

// Waits until a second has just begun on the clock that file systems take
// time stamps from (the coarse one, which runs up to a tick behind the
// precise one): a file written then and changed a moment later keeps one
// time stamp where they are whole seconds, so only the check meant can
// show the change.
void wait_for_the_next_second()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    usleep(static_cast<useconds_t>((1000000000 - now.tv_nsec) / 1000 + 20000));
}

// The whole seconds of a file's modification and status change times.
std::pair<time_t, time_t> time_stamps(const std::string& file)
{
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        return {-1, -1};
    }
    return {status.st_mtim.tv_sec, status.st_ctim.tv_sec};
}

const char* const later_second =
    "the change came in a later second than the file's writing (the run was slow to start): "
    "its time stamps, not the check meant, showed it";

class Swapped : public Traced,
                public testing::WithParamInterface<std::tuple<swap_case, hello_run>> {};

TEST_P(Swapped, OnlyTheFileReadIsReplaced)
{
    // Named, not bound: a lambda below uses them.
    const swap_case& c = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    const std::string other = "Zm9vYmFy\n";
    if (c.coarse_times) {
        mount_coarse_times_on_data(dir_);
        ASSERT_FALSE(HasFatalFailure());
    }
    fs::create_directory(path("data"));
    write_file(path("data/other.txt"), other);
    std::string read_path = path("text.txt");
    if (c.link_target != nullptr) {
        read_path = path(c.link_target);
        fs::create_symlink(c.link_target, path("text.txt"));
    }
    const std::string before = x.before + std::string(c.tail, '\n');
    const std::vector<std::string> command =
        c.as_user ? unprivileged_copy(x.which) : command_for(x.which);
    if (c.coarse_times) {
        wait_for_the_next_second();
    }
    write_file(read_path, before);
    if (c.as_user) {
        ASSERT_EQ(chown(read_path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(path("data").c_str(), 0777), 0) << std::strerror(errno);
    }
    const std::pair<time_t, time_t> written = time_stamps(read_path);
    const std::string temporary_dir = fs::path(read_path).parent_path();

    strace_request request;
    request.injections = {holding_the_sync};
    if (c.no_exchange) {
        request.injections.push_back({"renameat2", "error=EINVAL", 1});
    }
    run_options options = under(strace_command(request));
    int swapped = -1;
    bool within_the_second = false;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command.back());
        if (wait_for_temporary_file(temporary_dir, tool_pid)) {
            swapped = run_command({"sh", "-c", c.swap}, dir_).exit_status;
            within_the_second = time_stamps(read_path) == written;
        }
    };
    const run_result result = run_command(command, dir_, options);
    ASSERT_EQ(swapped, 0) << "could not swap while the run waited";
    if (c.coarse_times) {
        EXPECT_TRUE(within_the_second) << later_second;
    }

    EXPECT_EQ(read_file(path("data/other.txt")), other);
    if (!c.message) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(c.read_now ? path(c.read_now) : read_path), x.after);
    } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, message_line(c.message.text()));
        const std::optional<std::string> left =
            c.left == theirs::last_byte_changed ? before.substr(0, before.size() - 1) + "X"
            : c.left == theirs::appended        ? x.before + other
            : c.left == theirs::at_old_size     ? other.substr(0, x.before.size())
            : c.left == theirs::none            ? std::optional<std::string>{}
            : c.left == theirs::old             ? before
                                                : other;
        EXPECT_EQ(working_file(), left);
    }
    // No temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        EXPECT_NE(entry.path().filename().string().rfind("text.txt.", 0), 0U) << entry.path();
    }
    if (c.coarse_times) {
        umount2(path("data").c_str(), MNT_DETACH);
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, Swapped,
                         testing::Combine(testing::ValuesIn(swap_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<swap_case>);

// One space in a long run of leading whitespace becomes a tab while the run
// waits, within the second that the file system's time stamps keep: the
// file's status and its first word stay as they were, only its bytes show the
// change. The tools read in blocks of 128 KiB; the places are each block's
// first and last byte, and the last space, in the block that holds the word.
// Whitespace of 16 MiB is read again whole: a change near its start, past
// its middle and at its very end is seen. A word at the start of a long
// file: the block read holds far more than the word, and a change anywhere
// in it is seen.
struct space_change_case {
    const char* name;
    std::size_t spaces;    // before the word
    std::size_t at;        // the space changed, counted from the file's start
    std::size_t tail = 0;  // spaces after the word
};

constexpr std::size_t block = 128 * 1024;
constexpr std::size_t leading_spaces = 3 * block + 10;
constexpr std::size_t long_spaces = 16 * 1024 * 1024 + 10;

const space_change_case space_changes[] = {
    {"FirstByte", leading_spaces, 0},
    {"FirstBlocksLastByte", leading_spaces, block - 1},
    {"SecondBlocksFirstByte", leading_spaces, block},
    {"InTheMiddleBlock", leading_spaces, 2 * block - 1000},
    {"ThirdBlocksFirstByte", leading_spaces, 2 * block},
    {"LastSpace", leading_spaces, leading_spaces - 1},
    {"LongNearTheStart", long_spaces, 1000},
    {"LongPastTheMiddle", long_spaces, long_spaces / 2 + 1000},
    {"LongLastSpace", long_spaces, long_spaces - 1},
    {"AfterTheWord", 0, 1000, 1 << 20},
    {"LastOfTheBlockAfterTheWord", 0, block - 1, 1 << 20},
};

class SpaceChanged : public Traced,
                     public testing::WithParamInterface<std::tuple<space_change_case, hello_run>> {
};

TEST_P(SpaceChanged, SameSizeChangeInLeadingWhitespaceIsRefused)
{
    const space_change_case& c = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    mount_coarse_times_on_data(dir_);
    ASSERT_FALSE(HasFatalFailure());
    fs::create_symlink("data/read.txt", path("text.txt"));
    const std::string before = std::string(c.spaces, ' ') + x.before + std::string(c.tail, ' ');
    std::string changed = before;
    changed[c.at] = '\t';
    wait_for_the_next_second();
    write_file(path("data/read.txt"), before);
    const std::pair<time_t, time_t> written = time_stamps(path("data/read.txt"));

    run_options options = under(strace_holding_the_sync());
    int swapped = -1;
    bool within_the_second = false;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command_for(x.which).back());
        if (wait_for_temporary_file(path("data"), tool_pid)) {
            swapped = run_command({"sh", "-c",
                                   "printf '\\t' | dd of=data/read.txt bs=1 seek=" +
                                       std::to_string(c.at) + " conv=notrunc status=none"},
                                  dir_)
                          .exit_status;
            within_the_second = time_stamps(path("data/read.txt")) == written;
        }
    };
    const run_result result = run(x.which, options);
    ASSERT_EQ(swapped, 0) << "could not change the file while the run waited";
    EXPECT_TRUE(within_the_second) << later_second;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line(changed_meanwhile.text()));
    EXPECT_EQ(read_file(path("data/read.txt")), changed);
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind("text.txt.", 0), 0U) << entry.path();
        EXPECT_NE(name.rfind("read.txt.", 0), 0U) << entry.path();
    }
    umount2(path("data").c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Strace, SpaceChanged,
                         testing::Combine(testing::ValuesIn(space_changes),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<space_change_case>);

// A second run while the first holds the lock refuses at once, as in use,
// rather than wait for the lock and then find the file replaced.
TEST_P(Leftover, SecondRunWhileTheFirstHoldsTheLockRefusesAtOnce)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    run_options options = under(strace_holding_the_sync());
    run_result second;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command_for(x.which).back());
        if (wait_for_temporary_file(dir_, tool_pid)) {
            second = run(x.which);
        }
    };
    const run_result first = run(x.which, options);
    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.err, failure_line({step::replace, why::in_use}));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(working_file(), x.after);
    expect_only_the_working_file();
}

// A directory on the way to the file swapped for a link to a directory that
// holds a device of the same name, while the run waits to open the file: the
// run opens the file in the directory it found, never the device (inotify
// sees every open of it).
TEST_F(Traced, DirectorySwappedForALinkToADeviceIsNotFollowed)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write_file(path("sub/text.txt"), "Hello\n");
    ASSERT_EQ(symlink("sub/text.txt", path("text.txt").c_str()), 0);
    ASSERT_EQ(mkdir(path("devices").c_str(), 0755), 0);
    // The null device: harmless if the fault opens it after all.
    ASSERT_EQ(mknod(path("devices/text.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
        << std::strerror(errno);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_GE(inotify_add_watch(watch, path("devices/text.txt").c_str(), IN_OPEN), 0)
        << std::strerror(errno);

    // The open that reads the file waits a second; the swap comes meanwhile.
    // Which openat that is, a run on this very layout shows.
    strace_request probe;
    probe.calls = "openat";
    probe.output = path("trace");
    run(tool::encrypt, under(strace_command(probe)));
    std::istringstream trace(read_file(path("trace")).value_or(""));
    std::remove(path("trace").c_str());
    write_file(path("sub/text.txt"), "Hello\n");
    strace_injection delay{"openat", "delay_enter=1000000", 0};
    int count = 0;
    for (std::string line; delay.when == 0 && std::getline(trace, line);) {
        if (line.find("openat(") != std::string::npos) {
            ++count;
            if (line.find("O_NONBLOCK") != std::string::npos) {
                delay.when = count;
            }
        }
    }
    ASSERT_GT(delay.when, 0) << "no open of the file in a traced run";
    strace_request held;
    held.injections = {delay};
    run_options options = under(strace_command(held));
    int swapped = -1;
    options.meanwhile = [&](pid_t) {
        usleep(300000);
        swapped = run_command({"sh", "-c", "mv sub moved && ln -s devices sub"}, dir_).exit_status;
    };
    const run_result result = run(tool::encrypt, options);
    ASSERT_EQ(swapped, 0) << "could not swap while the run waited";

    char events[4096];
    const ssize_t seen = read(watch, events, sizeof events);
    close(watch);
    EXPECT_EQ(seen, -1) << "the device was opened";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(path("moved/text.txt")), "SGVsbG8=\n");
}

// Whether `pid` is stopped in an openat call on a path that ends in `name`,
// as /proc shows a traced process's current call and its memory, and one
// that opens the file itself, not an O_PATH step of finding it.
bool in_open_of(pid_t pid, const std::string& name)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream syscall(proc + "/syscall");
    long number = -1;
    std::string directory;
    std::string path_address;
    std::string flags;
    if (!(syscall >> number >> directory >> path_address >> flags) || number != SYS_openat ||
        (std::stoull(flags, nullptr, 16) & O_PATH) != 0) {
        return false;
    }
    const int memory = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return false;
    }
    char path[4096] = {};
    const ssize_t got = pread(memory, path, sizeof path - 1,
                              static_cast<off_t>(std::stoull(path_address, nullptr, 16)));
    close(memory);
    const std::string opened(path, got > 0 ? std::strlen(path) : 0);
    return opened.size() >= name.size() &&
           opened.compare(opened.size() - name.size(), name.size(), name) == 0;
}

// Something else put in place of "text.txt", a regular file when its type
// was checked, while the run is held just before it opens the file for
// reading: refused as a file that cannot be opened, at once, and left as it is.
struct late_swap {
    const char* name;
    // Makes, in the test directory, the entry "new" to put in place.
    void (*make)(const std::string& dir);
    fs::file_type type;
};

const late_swap late_swaps[] = {
    // Opening it could wait for a writer that never comes.
    {"FifoPutInPlace",
     [](const std::string& dir) {
         if (mkfifo((dir + "/new").c_str(), 0644) != 0) {
             throw std::runtime_error("mkfifo failed");
         }
     },
     fs::file_type::fifo},
    // Followed, it would aim the run at a file whose link was never checked.
    {"LinkPutInPlace",
     [](const std::string& dir) { fs::create_symlink("data/other.txt", dir + "/new"); },
     fs::file_type::symlink},
};

class SwappedBeforeOpen : public Traced,
                          public testing::WithParamInterface<std::tuple<late_swap, hello_run>> {};

TEST_P(SwappedBeforeOpen, IsRefusedAndLeftAlone)
{
    // Named, not bound: a lambda below uses them.
    const late_swap& c = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    const std::string other = "Zm9vYmFy\n";
    fs::create_directory(path("data"));
    write_file(path("data/other.txt"), other);
    set_working_file(x.before);
    c.make(dir_);

    strace_request request;
    request.injections = {{"openat", "delay_enter=2000000",
                           first_call_marked("openat", working_file_open_mark, x.which, x.before)}};
    run_options options = under(strace_command(request));
    options.timeout_seconds = 20;
    bool swapped = false;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command_for(x.which).back());
        for (int attempt = 0; attempt < 60000 && !swapped; ++attempt) {
            if (in_open_of(tool_pid, "text.txt")) {
                swapped = std::rename(path("new").c_str(), path("text.txt").c_str()) == 0;
                break;
            }
            usleep(1000);
        }
    };
    const run_result result = run(x.which, options);
    ASSERT_TRUE(swapped) << "the run was never seen opening text.txt";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, open_failure_message());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fs::symlink_status(path("text.txt")).type(), c.type);
    EXPECT_EQ(read_file(path("data/other.txt")), other);
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"data", "text.txt"}));
    EXPECT_EQ(list_directory(path("data")), std::vector<std::string>{"other.txt"});
}

INSTANTIATE_TEST_SUITE_P(Strace, SwappedBeforeOpen,
                         testing::Combine(testing::ValuesIn(late_swaps),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<late_swap>);

// The link stays a link, its target gets the result, the temporary file is
// made beside the target, and the target's directory is the one synced.
TEST_F(Traced, SymbolicLinkStaysALinkAndItsTargetChanges)
{
    ASSERT_EQ(mkdir(path("data").c_str(), 0755), 0);
    write_file(path("data/real.txt"), "Hello\n");
    ASSERT_EQ(symlink("data/real.txt", path("text.txt").c_str()), 0);

    strace_request syncs;
    syncs.calls = "fsync";
    syncs.output = path("trace");
    syncs.name_descriptors = true;
    const run_result result = run(tool::encrypt, under(strace_command(syncs)));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(lstat(path("text.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(path("data/real.txt")), "SGVsbG8=\n");
    EXPECT_EQ(list_directory(path("data")), std::vector<std::string>{"real.txt"});

    // The first sync is the temporary file's, in the target's directory; the last its directory's.
    const std::string trace = read_file(path("trace")).value_or("");
    const std::string data = fs::canonical(path("data")).string();
    // Unnamed there ("#" and a number) where the file system allows.
    EXPECT_TRUE(trace.find("<" + data + "/#") != std::string::npos ||
                trace.find("<" + data + "/text.txt.") != std::string::npos)
        << trace;
    EXPECT_NE(trace.find("<" + data + ">)"), std::string::npos) << trace;
}

}  // namespace
