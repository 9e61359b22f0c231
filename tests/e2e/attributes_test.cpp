// What the new file keeps of the old one: permission bits, owner and group,
// access control lists and extended attributes; and a file its user may not
// write is left alone.
#include "harness.h"
#include "readme.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace readme;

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
    // Group bits that others lack: a new file whose group were taken for
    // lost would be narrowed to 0600.
    {"OwnerAndGroupKept", 0640, 65534, 4242, false, 0640, 65534, 4242},
    // Root's own group: only the owner is to change, and must.
    {"OwnerKeptWhereOnlyItDiffers", 0600, 65534, 0, false, 0600, 65534, 0},
    // Nobody's own file of group 100: the new file would get nobody's group,
    // but nobody, a member of 100, may keep it.
    {"GroupKeptWhereOnlyItDiffersFromTheUsers", 0664, 65534, 100, true, 0664, 65534, 100},
    // Nobody's own file of a group nobody is not in: the new file gets
    // nobody's group, which must gain nothing, and the old group's members,
    // now others, must gain nothing either.
    {"GroupBitsNarrowedWhereTheGroupCannotBeKept", 0640, 65534, 4242, true, 0600, 65534, 65534},
    {"GroupWriteNarrowedToWhatOthersHad", 0664, 65534, 4242, true, 0644, 65534, 65534},
    {"OthersNarrowedToWhatTheOldGroupHad", 0604, 65534, 4242, true, 0600, 65534, 65534},
};

class Attributes : public NativeToolTest, public testing::WithParamInterface<attribute_case> {};

TEST_P(Attributes, OfTheOldFileGoToTheNew)
{
    const attribute_case& c = GetParam();
    const std::vector<std::string> command =
        c.as_nobody ? unprivileged_copy(tool::encrypt) : command_for(tool::encrypt);
    set_working_file("Hello\n");
    ASSERT_EQ(chown(path("text.txt").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path("text.txt").c_str(), c.mode), 0);

    const run_result result = run_command(command, dir_);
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

class ExtendedAttributes : public NativeToolTest {};

// An access control list that shuts a user out, and the user's own extended
// attributes, go to the new file: without the list, that user could read it.
TEST_F(ExtendedAttributes, AccessControlListAndUserAttributesAreKept)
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

// A default access control list on the directory would give the new file an
// access list of its own: a file with none, mode 0660, would become readable
// and writable by a user it shut out. The new file has exactly the old one's
// list, here none.
TEST_F(ExtendedAttributes, DirectorysDefaultListIsNotInherited)
{
    set_working_file("Hello\n");
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0660), 0);
    const run_result acl = run_command({"setfacl", "-d", "-m", "u:65534:rw", "."}, dir_);
    ASSERT_EQ(acl.exit_status, 0) << "setfacl (Debian package acl) failed: " << acl.err;

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), "SGVsbG8=\n");
    EXPECT_EQ(getxattr(path("text.txt").c_str(), "system.posix_acl_access", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
    struct stat status {};
    ASSERT_EQ(stat(path("text.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660U);
}

// Security attributes (capabilities, integrity hashes, labels) belong to the
// old content, as set-ID bits do, and trusted ones to whoever set them: the
// new file gets neither.
TEST_F(ExtendedAttributes, SecurityAndTrustedAttributesAreNotCopied)
{
    set_working_file("Hello\n");
    for (const char* name : {"security.base64test", "trusted.base64test", "user.base64test"}) {
        ASSERT_EQ(setxattr(path("text.txt").c_str(), name, "old", 3, 0), 0)
            << name << ": " << std::strerror(errno);
    }

    const run_result result = run(tool::encrypt);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), "SGVsbG8=\n");
    char value[8] = {};
    for (const char* name : {"security.base64test", "trusted.base64test"}) {
        EXPECT_EQ(getxattr(path("text.txt").c_str(), name, value, sizeof value), -1) << name;
        EXPECT_EQ(errno, ENODATA) << name;
    }
    EXPECT_EQ(getxattr(path("text.txt").c_str(), "user.base64test", value, sizeof value), 3);
}

// Where the group cannot be kept, the list's group entry would apply to
// another group: such a file is refused, not given a narrower list or none.
TEST_F(ExtendedAttributes, AccessListWhereTheGroupCannotBeKeptIsRefused)
{
    const std::vector<std::string> command = unprivileged_copy(tool::encrypt);
    set_working_file("Hello\n");
    ASSERT_EQ(chown(path("text.txt").c_str(), 65534, 4242), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0640), 0);
    const run_result acl = run_command({"setfacl", "-m", "u:4343:r", "text.txt"}, dir_);
    ASSERT_EQ(acl.exit_status, 0) << "setfacl (Debian package acl) failed: " << acl.err;

    const run_result result = run_command(command, dir_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::write, why::denied}));
    EXPECT_EQ(working_file(), "Hello\n");
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"encrypt", "text.txt"}));
}

class Permissions : public NativeToolTest {};

// Renaming over a file needs only a writable directory; a file made
// read-only must still be left alone.
TEST_F(Permissions, ReadOnlyFileIsNotReplaced)
{
    const std::vector<std::string> command = unprivileged_copy(tool::encrypt);
    set_working_file("Hello\n");
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0444), 0);

    const run_result result = run_command(command, dir_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::denied}));
    EXPECT_EQ(working_file(), "Hello\n");
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"encrypt", "text.txt"}));
}

}  // namespace
