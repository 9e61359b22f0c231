// Symbolic links as "text.txt": which are followed, and to where.
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Links : public NativeToolTest {};

// In a world-writable sticky directory such as /tmp, a link that another
// user planted is not followed, as the kernel's protected_symlinks rule has
// it: it would aim root's run at any file. The directory owner's link is.
TEST_F(Links, AnotherUsersLinkInASharedDirectoryIsNotFollowed)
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

// Another user swaps a plain file and their link to root's file back and
// forth (renameat2 with RENAME_EXCHANGE) while root runs the tool again and
// again: whichever the run meets, it never follows the link.
TEST_F(Links, AnotherUsersLinkSwappedWithAFileIsNeverFollowed)
{
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    write_file(path("victim.txt"), "Hello\n");
    ASSERT_EQ(chmod(path("victim.txt").c_str(), 0600), 0);
    write_file(path("text.txt"), "Hello\n");
    ASSERT_EQ(chown(path("text.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("victim.txt", path("swap").c_str()), 0);
    ASSERT_EQ(lchown(path("swap").c_str(), 65534, 65534), 0);

    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        const std::string a = path("text.txt");
        const std::string b = path("swap");
        for (;;) {
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
                _exit(1);
            }
        }
    }
    for (int round = 0; round < 500; ++round) {
        run(tool::encrypt);
    }
    kill(swapper, SIGKILL);
    int status = 0;
    waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapping helper stopped: renameat2 failed";
    EXPECT_EQ(read_file(path("victim.txt")), "Hello\n");
}

// Each exception to that rule on its own, the run being root's: the link of
// the directory's owner, and the user's own link in someone else's directory.
// The rule holds for every link on the way, not only "text.txt" itself.
struct shared_link {
    const char* name;
    uid_t directory_owner;
    uid_t link_owner;
    bool followed;
    bool chained = false;  // "text.txt" is root's own link to "hop", the link of link_owner
    mode_t directory_mode = 01777;
};

const shared_link shared_links[] = {
    {"AnotherUsersLinkIsRefused", 0, 65534, false},
    {"DirectoryOwnersLinkIsFollowed", 65534, 65534, true},
    {"OwnLinkInAnotherUsersDirectoryIsFollowed", 65534, 0, true},
    {"OwnLinkToAnotherUsersLinkIsRefused", 0, 65534, false, true},
    // The rule is for directories both sticky and world-writable, as the
    // kernel's: elsewhere another user's link is followed as the kernel would.
    {"AnotherUsersLinkInAGroupWritableStickyDirectoryIsFollowed", 0, 65534, true, false, 01775},
    {"AnotherUsersLinkInAWorldWritableDirectoryIsFollowed", 0, 65534, true, false, 0777},
};

class SharedDirectoryLink : public NativeToolTest,
                            public testing::WithParamInterface<shared_link> {};

TEST_P(SharedDirectoryLink, IsFollowedOnlyIfItsOwnerMayBeTrusted)
{
    const shared_link& c = GetParam();
    ASSERT_EQ(chown(dir_.c_str(), c.directory_owner, c.directory_owner), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.directory_mode), 0);
    write_file(path("victim.txt"), "Hello\n");
    const std::string link = c.chained ? "hop" : "text.txt";
    ASSERT_EQ(symlink("victim.txt", path(link).c_str()), 0);
    ASSERT_EQ(lchown(path(link).c_str(), c.link_owner, c.link_owner), 0);
    if (c.chained) {
        ASSERT_EQ(symlink("hop", path("text.txt").c_str()), 0);
    }

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, c.followed ? "" : open_failure_message());
    EXPECT_EQ(read_file(path("victim.txt")), c.followed ? "SGVsbG8=\n" : "Hello\n");
    EXPECT_EQ(fs::read_symlink(path("text.txt")), c.chained ? "hop" : "victim.txt");
}

INSTANTIATE_TEST_SUITE_P(Owners, SharedDirectoryLink, testing::ValuesIn(shared_links),
                         [](const auto& row) { return std::string(row.param.name); });

// Chains of links as the kernel resolves them: a loop ends, at most 40
// links are followed, a directory on the way may be a link, and a final
// slash asks for a directory.
struct chain_case {
    const char* name;
    // Run in the test directory: makes "text.txt" and the file "Hello" is in.
    const char* make;
    const char* file;  // that file
    bool followed;     // else: the open-failure message, the file as it was
};

const chain_case chain_cases[] = {
    {"LoopEnds", "printf 'Hello\\n' > real.txt && ln -s text.txt text.txt", "real.txt", false},
    {"FortyLinksAreFollowed",
     "printf 'Hello\\n' > real.txt && ln -s real.txt l39 &&"
     " for i in $(seq 38 -1 1); do ln -s l$((i + 1)) l$i; done && ln -s l1 text.txt",
     "real.txt", true},
    {"FortyOneLinksAreNot",
     "printf 'Hello\\n' > real.txt && ln -s real.txt l40 &&"
     " for i in $(seq 39 -1 1); do ln -s l$((i + 1)) l$i; done && ln -s l1 text.txt",
     "real.txt", false},
    {"ThroughALinkedDirectory",
     "mkdir data && printf 'Hello\\n' > data/real.txt && ln -s data ld && ln -s ld/real.txt "
     "text.txt",
     "data/real.txt", true},
    {"LinkToTheNameWithASlashIsNoFile", "printf 'Hello\\n' > real.txt && ln -s real.txt/ text.txt",
     "real.txt", false},
};

class Chain : public NativeToolTest, public testing::WithParamInterface<chain_case> {};

TEST_P(Chain, IsResolvedAsTheKernelWould)
{
    const chain_case& c = GetParam();
    const run_result made = run_command({"sh", "-c", c.make}, dir_);
    ASSERT_EQ(made.exit_status, 0) << made.err;

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, c.followed ? "" : open_failure_message());
    EXPECT_EQ(read_file(path(c.file)), c.followed ? "SGVsbG8=\n" : "Hello\n");
    EXPECT_TRUE(fs::is_symlink(path("text.txt")));
}

INSTANTIATE_TEST_SUITE_P(Links, Chain, testing::ValuesIn(chain_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The file is found from the current directory one component at a time,
// never by its absolute path: a path longer than PATH_MAX, or an ancestor
// the user may no longer search, is no reason not to open it.
struct reach_case {
    const char* name;
    bool as_nobody;
    // Run by bash (which, unlike dash, enters a directory whose path is
    // longer than PATH_MAX) in the test directory, the tool's command as "$@": makes the
    // file holding "Hello", runs the tool beside it, copies the file to
    // "after" in the test directory and removes what it made; exits 90 if it
    // cannot make the place.
    const char* script;
};

const reach_case reach_cases[] = {
    {"PathLongerThanPathMax", false,
     "top=$PWD n=$(printf '%0250d' 0) i=0\n"
     "while [ $i -lt 20 ]; do mkdir $n && cd $n || exit 90; i=$((i + 1)); done\n"
     "printf 'Hello\\n' > text.txt || exit 90\n"
     "\"$@\"; status=$?\n"
     "cat text.txt > \"$top/after\"; cd \"$top\" && rm -rf $n\n"
     "exit $status\n"},
    {"UnsearchableAncestor", true,
     "top=$PWD\n"
     "mkdir -p a/b && cd a/b && printf 'Hello\\n' > text.txt && chmod 0 \"$top/a\" || exit 90\n"
     "\"$@\"; status=$?\n"
     "chmod 700 \"$top/a\" && cat \"$top/a/b/text.txt\" > \"$top/after\"\n"
     "exit $status\n"},
};

class Reach : public NativeToolTest, public testing::WithParamInterface<reach_case> {};

TEST_P(Reach, TheFileIsReplaced)
{
    const reach_case& c = GetParam();
    std::vector<std::string> argv =
        c.as_nobody ? unprivileged_copy(tool::encrypt) : command_for(tool::encrypt);
    // The program stays last; the shell goes before it, after setpriv.
    const auto program = argv.end() - 1 - static_cast<long>(setup().launcher.size());
    argv.insert(program, {"bash", "-c", c.script, "bash"});
    const run_result result = run_command(argv, dir_);
    ASSERT_NE(result.exit_status, 90) << "could not make the place: " << result.err;
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(path("after")), "SGVsbG8=\n");
}

INSTANTIATE_TEST_SUITE_P(Places, Reach, testing::ValuesIn(reach_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The link's target lies in the root directory, whose name is "/" itself.
TEST_F(Links, ToAFileInTheRootDirectory)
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

}  // namespace
