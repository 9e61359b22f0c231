// The Linux steps that give the temporary file the old one's attributes
// (temporary_steps.h): owner and group, permission bits, access control list
// and the user's own extended attributes; and the digest of those kept, by
// which the look after the exchange tells whether any changed. Its
// divisions: 1. the extended attributes kept, copied and digested; 2. owner,
// group and mode.
#include "temporary_steps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace file_ops {

// ---- 1. Extended attributes ----------------------------------------------

namespace {

// The extended attributes a new copy of a file gets: its access control
// list, without which the copy could be open to users the old file shut out,
// and the user's own. Not security.* (capabilities and integrity hashes
// belong to the old content, as set-ID bits do) nor trusted.*.
bool copied_attribute(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "user.", 5) == 0;
}

// A heap area, freed with its scope. malloc rather than a container: a
// failure is reported as such, never thrown.
struct free_area {
    void operator()(char* data) const { std::free(data); }
};
using area = std::unique_ptr<char[], free_area>;

area allocate(std::size_t size)
{
    return area(static_cast<char*>(std::malloc(size > 0 ? size : 1)));
}

// A digest of the kept attributes' names and values (FNV-1a; never 0, which
// stands for none taken), to tell whether any changed since they were copied.
constexpr std::uint64_t no_attributes = 14695981039346656037ULL;

void mix(std::uint64_t& digest, const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        digest = (digest ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
    }
    // The length too, so that where one ends and the next begins counts.
    digest = ((digest ^ size) * 1099511628211ULL) | 1;
}

fault copy_extended_attributes(int to, int from, bool same_group, std::uint64_t& digest)
{
    digest = no_attributes;
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) {
        return errno == ENOTSUP ? fault{} : last_fault();
    }
    if (size == 0) {
        return {};
    }
    const area names = allocate(static_cast<std::size_t>(size));
    if (!names) {
        return out_of_memory_fault;
    }
    // A list that grew meanwhile fails (ERANGE) rather than lose a name.
    size = flistxattr(from, names.get(), static_cast<std::size_t>(size));
    if (size < 0) {
        return last_fault();
    }
    const char* const end = names.get() + size;
    for (const char* name = names.get(); name < end; name += std::strlen(name) + 1) {
        if (!copied_attribute(name)) {
            continue;
        }
        // The list's owning-group entry would go to another group: refused
        // rather than widen access or drop the list.
        if (!same_group && std::strcmp(name, "system.posix_acl_access") == 0) {
            return {cause::permission_denied, EPERM};
        }
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0) {
            return last_fault();
        }
        const area value = allocate(static_cast<std::size_t>(length));
        if (!value) {
            return out_of_memory_fault;
        }
        const ssize_t got = fgetxattr(from, name, value.get(), static_cast<std::size_t>(length));
        if (got < 0 || fsetxattr(to, name, value.get(), static_cast<std::size_t>(got), 0) != 0) {
            return last_fault();
        }
        mix(digest, name, std::strlen(name));
        mix(digest, value.get(), static_cast<std::size_t>(got));
    }
    return {};
}

}  // namespace

// Its areas are static, as large as the kernel lets a list and a value be:
// after the exchange nothing may fail for want of memory (one process, one
// thread).
fault steps::attributes_digest(const handle& file, std::uint64_t& digest)
{
    static char names[XATTR_LIST_MAX];
    static char value[XATTR_SIZE_MAX];
    const int fd = static_cast<int>(file.get());
    digest = no_attributes;
    const ssize_t size = flistxattr(fd, names, sizeof names);
    if (size < 0) {
        return errno == ENOTSUP ? fault{} : last_fault();
    }
    const char* const end = names + size;
    for (const char* name = names; name < end; name += std::strlen(name) + 1) {
        if (!copied_attribute(name)) {
            continue;
        }
        const ssize_t got = fgetxattr(fd, name, value, sizeof value);
        if (got < 0) {
            return last_fault();
        }
        mix(digest, name, std::strlen(name));
        mix(digest, value, static_cast<std::size_t>(got));
    }
    return {};
}

// ---- 2. Owner, group and mode ---------------------------------------------

namespace {

// EPERM: the user may not set that id; EINVAL: it has no mapping in this
// user namespace. Either way it cannot be kept here.
bool id_refused()
{
    return errno == EPERM || errno == EINVAL;
}

// The owner `uid` and, as far as the user may, the group `gid`;
// `same_group` tells whether the group is `gid` now.
fault give_owner(int fd, uid_t uid, gid_t gid, bool& same_group)
{
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        return last_fault();
    }
    same_group = now.st_gid == gid;
    if (now.st_uid != uid) {
        if (fchown(fd, uid, gid) != 0) {
            return id_refused() ? fault{cause::permission_denied, errno} : last_fault();
        }
        same_group = true;
    } else if (!same_group) {
        if (fchown(fd, static_cast<uid_t>(-1), gid) == 0) {
            same_group = true;
        } else if (!id_refused()) {
            return last_fault();
        }
    }
    return {};
}

}  // namespace

// Access never widens: a file whose owner cannot be kept is refused (it
// would become the runner's, and its owner could lose it), and where the
// group cannot be kept, the group and other bits both become what the old
// group and others had in common, so that neither the new group nor the
// members of the old one, now others, gain anything.
fault steps::copy_attributes(const handle& to, const file_info& old, const handle& from,
                             std::uint64_t& copied)
{
    const int fd = static_cast<int>(to.get());
    bool same_group = false;
    if (const fault failed = give_owner(fd, static_cast<uid_t>(old.native.owner),
                                        static_cast<gid_t>(old.native.group), same_group)) {
        return failed;
    }
    // An access control list inherited from the directory's default would
    // open the file to users the old one shut out: the new file has exactly
    // the old one's, copied below, or none.
    if (fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) {
        return last_fault();
    }
    // The permission bits only: a write by an ordinary user would clear the
    // set-user-ID and set-group-ID bits too. The access control list comes
    // after them, as it sets the group bits itself.
    auto mode = static_cast<mode_t>(old.native.mode & 0777);
    if (!same_group) {
        const mode_t common = (mode >> 3) & mode & 07;
        mode = (mode & 0700) | (common << 3) | common;
    }
    if (fchmod(fd, mode) != 0) {
        return last_fault();
    }
    return copy_extended_attributes(fd, static_cast<int>(from.get()), same_group, copied);
}

}  // namespace file_ops
