// Failures injected into a real run: whatever fails, "text.txt" keeps its
// old bytes, the failure is reported with its cause and exit status 1, and no
// temporary file is left behind. A run killed at a step leaves the old bytes
// or the whole result (and possibly its temporary file); an interrupt or a
// kill that waits leaves no temporary file.
#include "harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;

class Faults : public NativeToolTest {
protected:
    void SetUp() override
    {
        NativeToolTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        const run_result probe = run_command({"strace", "-o", "/dev/null", "true"}, dir_);
        ASSERT_EQ(probe.exit_status, 0) << "strace is missing or cannot trace here: " << probe.err;
    }

    void expect_only_the_working_file() const
    {
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
    }
};

// Which `call` of a run of `which` on a file holding `before`, counting from
// 1, is the first on the temporary file, found by a traced run in a scratch
// directory. Not a fixed number: the loader and a sanitizer runtime make
// such calls of their own before main.
int first_call_on_temporary(const char* call, tool which, const std::string& before)
{
    std::string pattern = (fs::temp_directory_path() / "base64-probe-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::string dir = pattern;
    write_file(dir + "/text.txt", before);
    run_options traced;
    // -y names each descriptor's file, so calls on the temporary file stand out.
    traced.wrapper = {"strace", "-f", "-y", "-o", dir + "/trace", "-e", std::string("trace=") + call,
                      "-E", "LSAN_OPTIONS=detect_leaks=0"};
    run_command(command_for(which), dir, traced);
    std::istringstream trace(read_file(dir + "/trace").value_or(""));
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    int count = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find(std::string(call) + "(") == std::string::npos) {
            continue;
        }
        ++count;
        if (line.find("/text.txt.") != std::string::npos) {
            return count;
        }
    }
    throw std::runtime_error(std::string("no ") + call + " on a temporary file in a traced run");
}

// Counts the call on the temporary file rather than a fixed one.
constexpr int on_temporary = 0;

// strace options that tamper with one call of a run of `which`.
std::vector<std::string> strace_injecting(const char* calls, const std::string& action, int when,
                                          tool which, const std::string& before)
{
    if (when == on_temporary) {
        when = first_call_on_temporary(calls, which, before);
    }
    // LeakSanitizer cannot work under a tracer; the sanitizer build checks
    // leaks in every other run.
    return {"strace", "-f", "-o", "/dev/null", "-E", "LSAN_OPTIONS=detect_leaks=0",
            "-e", std::string("trace=") + calls,
            "-e", std::string("inject=") + calls + ":" + action + ":when=" + std::to_string(when)};
}

const char* const renames = "rename,renameat,renameat2";

struct injection {
    const char* name;
    const char* calls;  // the system calls traced; only these count
    const char* action;
    int when;           // the call that fails, counting from 1, or on_temporary
    const char* message;
};

const injection injections[] = {
    {"CreateDenied", "openat", "error=EACCES", on_temporary,
     "无法创建临时文件（权限不足），文件未改动。"},
    {"WriteFindsDiskFull", "write", "error=ENOSPC", on_temporary,
     "写入临时文件失败（磁盘空间不足），文件未改动。"},
    {"WriteBeyondQuota", "write", "error=EDQUOT", on_temporary,
     "写入临时文件失败（磁盘空间不足），文件未改动。"},
    {"PermissionBitsFail", "fchmod", "error=EIO", 1,
     "写入临时文件失败（输入输出错误），文件未改动。"},
    {"CloseFails", "close", "error=EIO", on_temporary,
     "写入临时文件失败（输入输出错误），文件未改动。"},
    {"SyncFails", "fsync", "error=EIO", 1, "临时文件同步到磁盘失败（输入输出错误），文件未改动。"},
    {"RenameDenied", renames, "error=EACCES", 1, "无法替换文件（权限不足），文件未改动。"},
    {"RenameOnReadOnlyFileSystem", renames, "error=EROFS", 1,
     "无法替换文件（只读文件系统），文件未改动。"},
    {"RenameNameTooLong", renames, "error=ENAMETOOLONG", 1,
     "无法替换文件（文件名过长），文件未改动。"},
    {"RenameBusy", renames, "error=EBUSY", 1, "无法替换文件（文件正被其他程序使用），文件未改动。"},
    // Any other error is named by its number (EXDEV is 18 on Linux).
    {"RenameAcrossDevices", renames, "error=EXDEV", 1, "无法替换文件（系统错误码 18），文件未改动。"},
    {"DirectorySyncFails", "fsync", "error=EIO", 2,
     "文件已替换，但目录同步到磁盘失败（输入输出错误）。"},
};

class Injected : public Faults,
                 public testing::WithParamInterface<std::tuple<injection, hello_run>> {};

TEST_P(Injected, IsReportedWithItsCauseAndKeepsTheFile)
{
    const auto& [fault, x] = GetParam();
    // After a failed directory sync the file is already replaced.
    const bool replaced = std::strcmp(fault.name, "DirectorySyncFails") == 0;

    set_working_file(x.before);
    const run_result result = run(
        x.which, under(strace_injecting(fault.calls, fault.action, fault.when, x.which, x.before)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line(fault.message));
    // decrypt shows the text even when the file could not be replaced.
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), replaced ? x.after : x.before);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Strace, Injected,
                         testing::Combine(testing::ValuesIn(injections), testing::ValuesIn(hello_runs)),
                         row_and_tool<injection>);

struct kill_point {
    const char* name;
    const char* calls;
    int when;
    bool replaced;  // the new content is in place by then
};

const kill_point kill_points[] = {
    {"AtFirstWrite", "write", on_temporary, false},
    {"AtSync", "fsync", 1, false},
    {"AtRename", renames, 1, false},
    {"AtDirectorySync", "fsync", 2, true},
};

class Killed : public Faults,
               public testing::WithParamInterface<std::tuple<kill_point, hello_run>> {};

// SIGKILL just before each step of the replace: old bytes or the whole new
// content, never a part (the temporary file itself may stay behind).
TEST_P(Killed, LeavesOldOrNewContent)
{
    const auto& [point, x] = GetParam();
    set_working_file(x.before);
    const run_result result = run(
        x.which, under(strace_injecting(point.calls, "signal=SIGKILL", point.when, x.which, x.before)));
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(working_file(), point.replaced ? x.after : x.before);
    for (const std::string& name : list_directory(dir_)) {
        if (name != "text.txt") {
            EXPECT_EQ(name.rfind("text.txt.", 0), 0U) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, Killed,
                         testing::Combine(testing::ValuesIn(kill_points), testing::ValuesIn(hello_runs)),
                         row_and_tool<kill_point>);

// An interrupt or a plain kill while the temporary file exists waits until it
// is renamed, then ends the run: the whole result and no stray file.
// strace options that hold the first fsync, the temporary file's, back for
// two seconds: a run then waits with its temporary file open.
std::vector<std::string> strace_holding_the_sync()
{
    return {"strace", "-f", "-o", "/dev/null", "-E", "LSAN_OPTIONS=detect_leaks=0",
            "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=2000000:when=1"};
}

class Interrupted : public Faults,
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
        sent = wait_for_temporary_file(dir_) && kill(tool_pid, signal_number) == 0;
    };
    const run_result result = run(x.which, options);
    ASSERT_TRUE(sent) << "no temporary file appeared to interrupt";
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(working_file(), x.after);
    expect_only_the_working_file();
}

std::string signal_and_tool(const testing::TestParamInfo<std::tuple<int, hello_run>>& info)
{
    return std::string(sigabbrev_np(std::get<0>(info.param))) + "_" +
           tool_name(std::get<1>(info.param).which);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                                          SIGUSR1, SIGUSR2, SIGALRM),
                                          testing::ValuesIn(hello_runs)),
                         signal_and_tool);

// "text.txt" changed while a run holds its sync back. The run replaces the
// file it read, as it read it, or nothing; no other file is touched and no
// write made meanwhile is lost.
struct swap_case {
    const char* name;
    const char* link_target;  // nullptr: "text.txt" is a plain file
    // Run in the test directory while the run waits.
    const char* swap;
    const char* message;  // nullptr: the run succeeds
    bool appended;        // refused: the file holds its old bytes and the other's
};

const char* const changed_meanwhile = "无法替换文件（运行期间文件已被改动），文件未改动。";

const swap_case swap_cases[] = {
    // The result goes to the file that was read; the link's new target keeps its bytes.
    {"LinkMovedToAnotherFile", "data/read.txt",
     "ln -s data/other.txt link && mv -T link text.txt", nullptr, false},
    {"FileReplacedByAnother", nullptr, "cp data/other.txt new && mv -T new text.txt",
     changed_meanwhile, false},
    // The same file, written to in place: an editor's save, a log's append.
    {"FileRewrittenInPlace", nullptr, "cat data/other.txt > text.txt", changed_meanwhile, false},
    {"FileAppendedTo", nullptr, "cat data/other.txt >> text.txt", changed_meanwhile, true},
};

class Swapped : public Faults,
                public testing::WithParamInterface<std::tuple<swap_case, hello_run>> {};

TEST_P(Swapped, OnlyTheFileReadIsReplaced)
{
    // Named, not bound: a lambda below uses them.
    const swap_case& c = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    const std::string other = "Zm9vYmFy\n";
    fs::create_directory(path("data"));
    write_file(path("data/other.txt"), other);
    std::string read_path = path("text.txt");
    if (c.link_target != nullptr) {
        read_path = path(c.link_target);
        fs::create_symlink(c.link_target, path("text.txt"));
    }
    write_file(read_path, x.before);
    const std::string temporary_dir = fs::path(read_path).parent_path();

    run_options options = under(strace_holding_the_sync());
    int swapped = -1;
    options.meanwhile = [&](pid_t) {
        if (wait_for_temporary_file(temporary_dir)) {
            swapped = run_command({"sh", "-c", c.swap}, dir_).exit_status;
        }
    };
    const run_result result = run(x.which, options);
    ASSERT_EQ(swapped, 0) << "could not swap while the run waited";

    EXPECT_EQ(read_file(path("data/other.txt")), other);
    if (c.message == nullptr) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(read_path), x.after);
    } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, message_line(c.message));
        EXPECT_EQ(working_file(), c.appended ? x.before + other : other);
    }
    // No temporary file is left in either directory.
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"data", "text.txt"}));
    const std::vector<std::string> data_files =
        c.link_target ? std::vector<std::string>{"other.txt", "read.txt"}
                      : std::vector<std::string>{"other.txt"};
    EXPECT_EQ(list_directory(path("data")), data_files);
}

INSTANTIATE_TEST_SUITE_P(Strace, Swapped,
                         testing::Combine(testing::ValuesIn(swap_cases), testing::ValuesIn(hello_runs)),
                         row_and_tool<swap_case>);

// A file-size limit (RLIMIT_FSIZE) makes the write fail with EFBIG instead
// of ending the run by SIGXFSZ.
class SizeLimited : public Faults,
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
    EXPECT_EQ(result.err, message_line("写入临时文件失败（文件超出大小限制），文件未改动。"));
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
    const char* message;
};

const output_case output_cases[] = {
    {"FullDevice", output::full_device,
     "无法输出解码后的文本（磁盘空间不足），文本已写入文件。"},
    // EBADF, named by its number (9 on Linux).
    {"Closed", output::closed, "无法输出解码后的文本（系统错误码 9），文本已写入文件。"},
    // A pipe whose reader has gone: EPIPE (32), not death by SIGPIPE.
    {"BrokenPipe", output::broken_pipe,
     "无法输出解码后的文本（系统错误码 32），文本已写入文件。"},
};

class DecryptOutput : public Faults, public testing::WithParamInterface<output_case> {};

TEST_P(DecryptOutput, ThatCannotBeWrittenIsReported)
{
    set_working_file("SGVsbG8=\n");
    run_options options;
    options.standard_output = GetParam().standard_output;
    const run_result result = run(tool::decrypt, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line(GetParam().message));
    EXPECT_EQ(working_file(), "Hello\n");
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Stdout, DecryptOutput, testing::ValuesIn(output_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The tools as an unprivileged user: root may write anything and give files
// away, which hides what these runs must get right.
const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--groups=100"};

struct attribute_case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool as_nobody;
    mode_t mode_after;
    uid_t owner_after;
    gid_t group_after;
};

const attribute_case attribute_cases[] = {
    {"PrivateBitsKept", 0600, 0, 0, false, 0600, 0, 0},
    {"GroupReadableBitsKept", 0640, 0, 0, false, 0640, 0, 0},
    {"ExecutableBitsKept", 0755, 0, 0, false, 0755, 0, 0},
    {"ReadOnlyBitsKept", 0444, 0, 0, false, 0444, 0, 0},
    // As a write by an ordinary user would, the result drops these.
    {"SetIdBitsDropped", 06755, 0, 0, false, 0755, 0, 0},
    {"StickyBitDropped", 01644, 0, 0, false, 0644, 0, 0},
    {"OwnerAndGroupKept", 0644, 65534, 65534, false, 0644, 65534, 65534},
    // Nobody may not give the file to root, but may keep its group 100,
    // being a member.
    {"GroupKeptWhereTheOwnerCannotBe", 0664, 0, 100, true, 0664, 65534, 100},
};

class Attributes : public Faults, public testing::WithParamInterface<attribute_case> {};

TEST_P(Attributes, OfTheOldFileGoToTheNew)
{
    const attribute_case& c = GetParam();
    std::vector<std::string> command = command_for(tool::encrypt);
    run_options options;
    if (c.as_nobody) {
        const run_result probe = run_command({"setpriv", "--reuid=65534", "true"}, dir_);
        ASSERT_EQ(probe.exit_status, 0) << "setpriv (util-linux) cannot drop to nobody: " << probe.err;
        // A copy of the program that nobody can reach, in a directory it may write.
        command = setup().launcher;
        command.push_back(path("encrypt"));
        fs::copy_file(setup().encrypt, command.back());
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        options.wrapper = as_nobody;
    }
    set_working_file("Hello\n");
    ASSERT_EQ(chown(path("text.txt").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path("text.txt").c_str(), c.mode), 0);

    const run_result result = run_command(command, dir_, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), "SGVsbG8=\n");
    struct stat status {};
    ASSERT_EQ(stat(path("text.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode_after);
    EXPECT_EQ(status.st_uid, c.owner_after);
    EXPECT_EQ(status.st_gid, c.group_after);
}

INSTANTIATE_TEST_SUITE_P(Modes, Attributes, testing::ValuesIn(attribute_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The link stays a link, its target gets the result, the temporary file is
// made beside the target, and the target's directory is the one synced.
TEST_F(Faults, SymbolicLinkStaysALinkAndItsTargetChanges)
{
    ASSERT_EQ(mkdir(path("data").c_str(), 0755), 0);
    write_file(path("data/real.txt"), "Hello\n");
    ASSERT_EQ(symlink("data/real.txt", path("text.txt").c_str()), 0);

    run_options traced;
    traced.wrapper = {"strace", "-f", "-y", "-o", path("trace"), "-e", "trace=fsync",
                      "-E", "LSAN_OPTIONS=detect_leaks=0"};
    const run_result result = run(tool::encrypt, traced);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(lstat(path("text.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(path("data/real.txt")), "SGVsbG8=\n");
    EXPECT_EQ(list_directory(path("data")), std::vector<std::string>{"real.txt"});

    // The first sync is the temporary file's, in the target's directory; the last its directory's.
    const std::string trace = read_file(path("trace")).value_or("");
    const std::string data = fs::canonical(path("data")).string();
    EXPECT_NE(trace.find("<" + data + "/text.txt."), std::string::npos) << trace;
    EXPECT_NE(trace.find("<" + data + ">)"), std::string::npos) << trace;
}

// An access control list that shuts a user out, and the user's own extended
// attributes, go to the new file: without the list, that user could read it.
TEST_F(Faults, AccessControlListAndUserAttributesAreKept)
{
    set_working_file("Hello\n");
    const run_result acl = run_command({"setfacl", "-m", "u:65534:-", "text.txt"}, dir_);
    ASSERT_EQ(acl.exit_status, 0) << "setfacl (Debian package acl) failed: " << acl.err;
    ASSERT_EQ(setxattr(path("text.txt").c_str(), "user.note", "kept", 4, 0), 0)
        << std::strerror(errno);
    const std::vector<std::string> show_acl = {"getfacl", "--omit-header", "--numeric", "text.txt"};
    const std::string before = run_command(show_acl, dir_).out;
    ASSERT_NE(before.find("user:65534:---"), std::string::npos) << before;

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), "SGVsbG8=\n");
    EXPECT_EQ(run_command(show_acl, dir_).out, before);
    char note[8] = {};
    EXPECT_EQ(getxattr(path("text.txt").c_str(), "user.note", note, sizeof note), 4);
    EXPECT_EQ(std::string(note), "kept");
}

// In a world-writable sticky directory such as /tmp, a link that another
// user planted is not followed, as the kernel's protected_symlinks rule has
// it: it would aim root's run at any file. The directory owner's link is.
TEST_F(Faults, AnotherUsersLinkInASharedDirectoryIsNotFollowed)
{
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    write_file(path("victim.txt"), "Hello\n");
    ASSERT_EQ(symlink("victim.txt", path("text.txt").c_str()), 0);
    ASSERT_EQ(lchown(path("text.txt").c_str(), 65534, 65534), 0);

    const run_result refused = run(tool::encrypt);
    EXPECT_EQ(refused.exit_status, 0);
    EXPECT_EQ(refused.out, open_failure_message());
    EXPECT_EQ(read_file(path("victim.txt")), "Hello\n");

    ASSERT_EQ(lchown(path("text.txt").c_str(), 0, 0), 0);
    const run_result followed = run(tool::encrypt);
    EXPECT_EQ(followed.exit_status, 0) << followed.err;
    EXPECT_EQ(read_file(path("victim.txt")), "SGVsbG8=\n");
}

// The link's target lies in the root directory, whose name is "/" itself.
TEST_F(Faults, LinkToAFileInTheRootDirectory)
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
// read-only must still be left alone.
TEST_F(Faults, ReadOnlyFileIsNotReplaced)
{
    const std::string program = path("encrypt");
    fs::copy_file(setup().encrypt, program);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    set_working_file("Hello\n");
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0444), 0);
    const run_result probe = run_command({"setpriv", "--reuid=65534", "true"}, dir_);
    ASSERT_EQ(probe.exit_status, 0) << "setpriv (util-linux) cannot drop to nobody: " << probe.err;

    std::vector<std::string> argv = setup().launcher;
    argv.push_back(program);
    const run_result result = run_command(argv, dir_, under(as_nobody));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line("无法替换文件（权限不足），文件未改动。"));
    EXPECT_EQ(working_file(), "Hello\n");
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"encrypt", "text.txt"}));
}

}  // namespace
