// Symbolic links as "text.txt": which are followed, and to where.
#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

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
    EXPECT_EQ(refused.out, open_failure_message);
    EXPECT_EQ(read_file(path("victim.txt")), "Hello\n");

    ASSERT_EQ(lchown(path("text.txt").c_str(), 0, 0), 0);
    const run_result followed = run(tool::encrypt);
    EXPECT_EQ(followed.exit_status, 0) << followed.err;
    EXPECT_EQ(read_file(path("victim.txt")), "SGVsbG8=\n");
}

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
