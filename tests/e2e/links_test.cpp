// Symbolic links as "text.txt": which are followed, and to where.
#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Each exception to that rule on its own, the run being root's: the link of
// the directory's owner, and the user's own link in someone else's directory.
struct shared_link {
    const char* name;
    uid_t directory_owner;
    uid_t link_owner;
    bool followed;
};

const shared_link shared_links[] = {
    {"AnotherUsersLinkIsRefused", 0, 65534, false},
    {"DirectoryOwnersLinkIsFollowed", 65534, 65534, true},
    {"OwnLinkInAnotherUsersDirectoryIsFollowed", 65534, 0, true},
};

class SharedDirectoryLink : public NativeToolTest,
                            public testing::WithParamInterface<shared_link> {};

TEST_P(SharedDirectoryLink, IsFollowedOnlyIfItsOwnerMayBeTrusted)
{
    const shared_link& c = GetParam();
    ASSERT_EQ(chown(dir_.c_str(), c.directory_owner, c.directory_owner), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    write_file(path("victim.txt"), "Hello\n");
    ASSERT_EQ(symlink("victim.txt", path("text.txt").c_str()), 0);
    ASSERT_EQ(lchown(path("text.txt").c_str(), c.link_owner, c.link_owner), 0);

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, c.followed ? "" : open_failure_message());
    EXPECT_EQ(read_file(path("victim.txt")), c.followed ? "SGVsbG8=\n" : "Hello\n");
    EXPECT_EQ(fs::read_symlink(path("text.txt")), "victim.txt");
}

INSTANTIATE_TEST_SUITE_P(Owners, SharedDirectoryLink, testing::ValuesIn(shared_links),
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
