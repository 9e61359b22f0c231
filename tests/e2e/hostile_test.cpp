// Runs set up as a careful attacker or an unlucky machine would: a faked or
// missing /proc, groups the user may not keep, another user's file, an
// unmapped id in a user namespace, a drop box directory, real and effective
// ids split, few descriptors left. Each run happens in a private mount
// namespace of its own, so that nothing outside the test sees what it
// mounts. The file is either replaced with nothing widened, or left as it
// was with the failure's message; no temporary file stays.
#include "harness.h"
#include "readme.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using namespace readme;

// Runs nobody's way: the unprivileged user 65534, with the supplementary group 100.
#define AS_NOBODY "setpriv --reuid=65534 --regid=65534 --groups=100"

struct hostile_case {
    const char* name;
    // Run in the test directory, which holds "text.txt" and is open to all;
    // exits 90 if it cannot set the scene.
    const char* prepare;
    const char* runner;            // the words before the program ("" for none)
    const char* file;              // the working file, from the test directory
    readme::failure_text message;  // none: the run succeeds
    // Run afterwards in the test directory; its output must be `expected`.
    const char* check;
    const char* expected;
};

// A tmpfs over /proc whose self/fd/N all lead to other.txt.
const char* const fake_proc =
    "echo Zm9vYmFy > other.txt && mount -t tmpfs tmpfs /proc && mkdir -p /proc/self/fd || exit 90\n"
    "for n in $(seq 0 63); do ln -s \"$PWD/other.txt\" /proc/self/fd/$n || exit 90; done\n";
const char* const other_untouched = "cat other.txt; stat -c %h other.txt";
// Run under strace with statx answering 0 and leaving its result empty: a
// file system whose statx reports no flags.
#define STATX_SHOWS_NO_FLAGS                                                                       \
    "strace -f -o /dev/null -E LSAN_OPTIONS=detect_leaks=0 -e inject=statx:retval=0 -e "           \
    "trace=statx"

// Rows whose runs have no /proc, few descriptors, or split real and
// effective ids (which shut a process out of its own /proc entries): a
// sanitizer's runtime needs those for itself (its shared library, the
// process's maps, its options), so these run with the programs of the builds
// without one.
const hostile_case bare_process_cases[] = {
    // Named through /proc, the other file, the user's own so that linking
    // it is allowed, would become "text.txt": the name that leads elsewhere
    // goes again, refused. Root may link the descriptor itself and never
    // asks /proc; a user goes there where the kernel lets only a privileged
    // process link a descriptor, as it answers here on every kernel (ENOENT).
    {"FakeProc",
     "echo Zm9vYmFy > other.txt && chown 65534 other.txt text.txt || exit 90\n"
     "mount -t tmpfs tmpfs /proc && mkdir -p /proc/self/fd || exit 90\n"
     "for n in $(seq 0 63); do ln -s \"$PWD/other.txt\" /proc/self/fd/$n || exit 90; done\n",
     AS_NOBODY " strace -f -o /dev/null -e inject=linkat:error=ENOENT:when=1 -e trace=linkat",
     "text.txt",
     {step::create, why::io},
     other_untouched,
     "Zm9vYmFy\n1\n"},
    // The same for root, made to ask /proc.
    {"FakeProcWhereTheDescriptorCannotBeLinked",
     fake_proc,
     "strace -f -o /dev/null -e inject=linkat:error=ENOENT:when=1 -e trace=linkat",
     "text.txt",
     {step::create, why::io},
     other_untouched,
     "Zm9vYmFy\n1\n"},
    // A chroot or container without /proc.
    {"NoProc", "mount -t tmpfs tmpfs /proc || exit 90\n", "", "text.txt", {}, "", ""},
    // Neither way names the unnamed file: a named one is written instead.
    {"NoProcWhereTheDescriptorCannotBeLinked",
     "mount -t tmpfs tmpfs /proc || exit 90\n",
     "strace -f -o /dev/null -e inject=linkat:error=ENOENT:when=1+ -e trace=linkat",
     "text.txt",
     {},
     "stat -c '%a %u %g' text.txt",
     "644 0 0\n"},
    // Real user root, effective user nobody: nobody's read-only file stays.
    {"RealRootEffectiveNobody",
     "chown 65534 text.txt && chmod 444 text.txt || exit 90\n",
     "setpriv --euid=65534",
     "text.txt",
     {step::replace, why::denied},
     "stat -c '%a %u' text.txt",
     "444 65534\n"},
    // Out of descriptors (EMFILE): told with its cause, not taken for a file
    // that cannot be opened.
    {"NoDescriptorLeft",
     "",
     "prlimit --nofile=0:0",
     "text.txt",
     {step::read, why::too_many_files},
     "",
     ""},
    {"ThreeDescriptors",
     "",
     "prlimit --nofile=3:3",
     "text.txt",
     {step::read, why::too_many_files},
     "",
     ""},
    {"FourDescriptors",
     "",
     "prlimit --nofile=4:4",
     "text.txt",
     {step::read, why::too_many_files},
     "",
     ""},
    {"FiveDescriptors",
     "",
     "prlimit --nofile=5:5",
     "text.txt",
     {step::create, why::too_many_files},
     "",
     ""},
};

const hostile_case hostile_cases[] = {
    // The directory's group 4343 may not gain what the old group 4242 had,
    // nor 4242's members, now others.
    {"SetGroupIdDirectoryOfAnotherGroup",
     "mkdir d && chgrp 4343 d && chmod 2777 d && mv text.txt d/ || exit 90\n"
     "chown 65534:4242 d/text.txt && chmod 640 d/text.txt || exit 90\n",
     AS_NOBODY,
     "d/text.txt",
     {},
     "stat -c '%a %u %g' d/text.txt",
     "600 65534 4343\n"},
    // Another user's group-writable file would become nobody's: refused.
    {"AnotherUsersFile",
     "chown 4242:100 text.txt && chmod 664 text.txt || exit 90\n",
     AS_NOBODY,
     "text.txt",
     {step::replace, why::denied},
     "stat -c '%a %u %g' text.txt",
     "664 4242 100\n"},
    // The group 4242 has no mapping in the namespace: it cannot be kept.
    {"UnmappedGroup",
     "chgrp 4242 text.txt && chmod 640 text.txt || exit 90\n",
     "unshare --user --map-root-user",
     "text.txt",
     {},
     "stat -c '%a %u %g' text.txt",
     "600 0 0\n"},
    // Writable and searchable but not readable, and append-only: seen
    // without reading it, refused before anything is made.
    {"AppendOnlyDropBox",
     "truncate -s 8M image && mkfs.ext4 -q image 2>/dev/null && mkdir d && mount -o loop image d"
     " || exit 90\n"
     "mv text.txt d/ && chown 65534 d/text.txt && chmod 733 d && chattr +a d || exit 90\n",
     AS_NOBODY,
     "d/text.txt",
     {step::create, why::denied},
     "",
     ""},
    // A directory that cannot be read is synced through the new file: its
    // file system, once (the trace goes to the test directory).
    {"DropBox",
     "mkdir d && mv text.txt d/ && chown 65534 d/text.txt && chmod 733 d || exit 90\n",
     AS_NOBODY " strace -f -o ../trace -E LSAN_OPTIONS=detect_leaks=0 -e trace=syncfs",
     "d/text.txt",
     {},
     "grep -c '^[0-9]* *syncfs(' trace",
     "1\n"},
    // Where statx shows no flags, the flags ioctl on the directory shows them.
    {"AppendOnlyDirectoryWhereStatxShowsNoFlags",
     "mkdir d && mv text.txt d/ && chattr +a d || exit 90\n",
     STATX_SHOWS_NO_FLAGS,
     "d/text.txt",
     {step::create, why::denied},
     "",
     ""},
    // And a directory that cannot be opened to ask is refused all the same.
    {"AppendOnlyDropBoxWhereStatxShowsNoFlags",
     "truncate -s 8M image && mkfs.ext4 -q image 2>/dev/null && mkdir d && mount -o loop image d"
     " || exit 90\n"
     "mv text.txt d/ && chown 65534 d/text.txt && chmod 733 d && chattr +a d || exit 90\n",
     AS_NOBODY " " STATX_SHOWS_NO_FLAGS,
     "d/text.txt",
     {step::create, why::denied},
     "",
     ""},
};

// $1: the program; copied where nobody may run it. Prepares, runs, then
// leaves in the test directory the working file ("after"), the listing of
// its directory and the check's output, and undoes the append-only flag.
const char* const run_and_check =
    "top=$PWD\n"
    "cp \"$1\" \"$top/tool\" && chmod 755 \"$top/tool\" && chmod 777 \"$top\" || exit 90\n"
    "shift\n"
    "file=$1 runner=$2 check=$3\n"
    "prepare=$4\n"
    "eval \"$prepare\"\n"
    // Descriptors that the test runner (ctest) leaves open would count
    // against the rows' descriptor limits.
    "cd \"$(dirname \"$file\")\" && $runner \"$top/tool\" 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-\n"
    "status=$?\n"
    "cd \"$top\"\n"
    "cat \"$file\" > after\n"
    "ls -A \"$(dirname \"$file\")\" > listing\n"
    "sh -c \"$check\" > checked 2>&1\n"
    "chattr -a d 2>/dev/null\n"
    "exit $status\n";

class Hostile : public NativeToolTest,
                public testing::WithParamInterface<std::tuple<hostile_case, hello_run>> {};

TEST_P(Hostile, NothingWidenedNothingLost)
{
    ASSERT_TRUE(can_make_mount_namespace());

    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    const std::string program = x.which == tool::encrypt ? setup().encrypt : setup().decrypt;
    const run_result result =
        run_command({"unshare", "-m", "--propagation", "private", "sh", "-c", run_and_check, "sh",
                     program, c.file, c.runner, c.check, c.prepare},
                    dir_);
    ASSERT_NE(result.exit_status, 90) << "could not set the scene: " << result.err;
    EXPECT_EQ(result.exit_status, c.message ? 1 : 0);
    EXPECT_EQ(result.err, c.message ? message_line(c.message.text()) : "");
    EXPECT_EQ(result.out, c.message && std::strcmp(c.message.step, step::read) == 0 ? "" : x.out);
    EXPECT_EQ(read_file(path("after")), c.message ? x.before : x.after);
    EXPECT_EQ(read_file(path("checked")), c.expected);
    const std::string listing = read_file(path("listing")).value_or("");
    EXPECT_EQ(listing.find("text.txt."), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Namespace, Hostile,
                         testing::Combine(testing::ValuesIn(hostile_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<hostile_case>);
#ifndef BASE64_E2E_SANITIZED
INSTANTIATE_TEST_SUITE_P(BareProcess, Hostile,
                         testing::Combine(testing::ValuesIn(bare_process_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<hostile_case>);
#endif

// Standard output left non-blocking by another program, its pipe full when
// the run writes: the run waits for the reader instead of losing the text.
class NonBlockingOutput : public NativeToolTest, public testing::WithParamInterface<hello_run> {};

TEST_P(NonBlockingOutput, FullPipeIsWaitedFor)
{
    const hello_run& x = GetParam();
    // decrypt's text, or the open-failure message where encrypt finds no file.
    const bool with_file = x.which == tool::decrypt;
    if (with_file) {
        set_working_file(x.before);
    }
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    std::string filler;
    for (;;) {
        const char block[512] = {'x'};
        const ssize_t n = write(ends[1], block, sizeof block);
        if (n < 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            break;
        }
        filler.append(block, static_cast<std::size_t>(n));
    }
    const std::string program = x.which == tool::encrypt ? setup().encrypt : setup().decrypt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    // Long enough for the run to meet the full pipe.
    usleep(500000);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, filler + (with_file ? x.out : open_failure_message()));
    EXPECT_EQ(working_file(), with_file ? std::optional<std::string>(x.after) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Pipe, NonBlockingOutput, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

}  // namespace

#ifdef BASE64_E2E_FAILING_ALLOCATOR
// Memory runs out at each allocation of a run in turn, the file reached
// through a link to a long name and holding an access control list and a
// user attribute, so that loading, the attribute list and the replace all
// allocate: every failure is reported with its cause, exit status 1, the
// file as it was and nothing left; an allocation the run can do without
// leaves the whole result, with both attributes.
class OutOfMemory : public NativeToolTest, public testing::WithParamInterface<hello_run> {};

TEST_P(OutOfMemory, AtEachAllocationIsReportedWithItsCause)
{
    const hello_run& x = GetParam();
    const std::string program =
        x.which == tool::encrypt ? BASE64_E2E_ENCRYPT_DYNAMIC : BASE64_E2E_DECRYPT_DYNAMIC;
    // Names too long to be kept inside a string: each step that makes one allocates.
    const std::string folder = "a-directory-with-a-long-name";
    const std::string real = "the-real-file-with-a-long-name.txt";
    const std::string file = path(folder + "/" + real);
    const std::string mark = path("failed");
    ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    ASSERT_EQ(symlink((folder + "/" + real).c_str(), path("text.txt").c_str()), 0);
    // The list as the system stores it, taken once from setfacl.
    write_file(file, x.before);
    const run_result acl = run_command({"setfacl", "-m", "u:4242:-", file}, dir_);
    ASSERT_EQ(acl.exit_status, 0) << "setfacl (Debian package acl) failed: " << acl.err;
    const char* const acl_name = "system.posix_acl_access";
    std::string list(256, '\0');
    const ssize_t list_size = getxattr(file.c_str(), acl_name, list.data(), list.size());
    ASSERT_GT(list_size, 0) << std::strerror(errno);
    list.resize(static_cast<std::size_t>(list_size));
    std::vector<std::string> steps_seen;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 5000) << "allocations never ran out";
        write_file(file, x.before);
        ASSERT_EQ(setxattr(file.c_str(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
        ASSERT_EQ(setxattr(file.c_str(), acl_name, list.data(), list.size(), 0), 0)
            << std::strerror(errno);
        unlink(mark.c_str());
        const run_result result = run_command(
            {"env", std::string("LD_PRELOAD=") + BASE64_E2E_FAILING_ALLOCATOR,
             "BASE64_FAIL_ALLOCATION=" + std::to_string(n), "BASE64_FAILED_MARK=" + mark, program},
            dir_);
        const bool failed = access(mark.c_str(), F_OK) == 0;
        ASSERT_EQ(result.signal, 0) << "allocation " << n;
        if (!failed || result.exit_status == 0) {
            EXPECT_EQ(result.exit_status, 0) << "allocation " << n << ": " << result.err;
            EXPECT_EQ(result.err, "") << "allocation " << n;
            EXPECT_EQ(result.out, x.out) << "allocation " << n;
            EXPECT_EQ(read_file(file), x.after) << "allocation " << n;
            std::string value(256, '\0');
            const ssize_t got = getxattr(file.c_str(), acl_name, value.data(), value.size());
            value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            EXPECT_EQ(value, list) << "allocation " << n << ": the access control list";
            char note[8] = {};
            EXPECT_EQ(getxattr(file.c_str(), "user.note", note, sizeof note), 4)
                << "allocation " << n;
            EXPECT_EQ(std::string(note), "kept") << "allocation " << n;
            if (!failed) {
                break;
            }
            continue;
        }
        EXPECT_EQ(result.exit_status, 1) << "allocation " << n;
        EXPECT_EQ(read_file(file), x.before) << "allocation " << n;
        EXPECT_EQ(list_directory(path(folder)), std::vector<std::string>{real})
            << "allocation " << n;
        bool known = false;
        for (const char* step : {step::read, step::create, step::write}) {
            if (result.err == failure_line({step, why::out_of_memory})) {
                known = true;
                steps_seen.push_back(step);
                EXPECT_EQ(result.out, step == step::read ? "" : x.out) << "allocation " << n;
            }
        }
        EXPECT_TRUE(known) << "allocation " << n << ": " << result.err;
    }
    for (const char* step : {step::read, step::create, step::write}) {
        EXPECT_NE(std::find(steps_seen.begin(), steps_seen.end(), step), steps_seen.end())
            << "no allocation failed at the step: " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Allocator, OutOfMemory, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });
#endif
