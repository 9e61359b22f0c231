#include "file_ops.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace file_ops {

namespace {

fault last_fault()
{
    return fault_from_errno(errno);
}

int descriptor(handle file)
{
    return static_cast<int>(file);
}

file_info describe(const struct stat& status)
{
    file_info info;
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.index = static_cast<std::uint64_t>(status.st_ino);
    info.regular = S_ISREG(status.st_mode);
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    info.changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    info.mode = static_cast<std::uint32_t>(status.st_mode);
    info.owner = static_cast<std::uint32_t>(status.st_uid);
    info.group = static_cast<std::uint32_t>(status.st_gid);
    return info;
}

// The mask before hold_interrupts, restored after: a signal the caller
// blocked stays blocked.
sigset_t saved_mask;

// Every signal but those a fault of the process itself raises, which cannot
// wait (SIGKILL and SIGSTOP cannot be blocked at all).
sigset_t interrupts()
{
    sigset_t set;
    sigfillset(&set);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&set, signal);
    }
    return set;
}

// The extended attributes a new copy of a file keeps: its access control
// list, without which the copy could be open to users the old file shut out,
// and the user's own. Not security.* (capabilities and integrity hashes
// belong to the old content, as set-ID bits do) nor trusted.*.
bool kept_attribute(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strncmp(name, "user.", 5) == 0;
}

fault copy_extended_attributes(int fd, const path_string& from)
{
    ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size < 0) {
        return errno == ENOTSUP ? fault{} : last_fault();
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    // A list that grew meanwhile fails (ERANGE) rather than lose a name.
    size = listxattr(from.c_str(), names.data(), names.size());
    if (size < 0) {
        return last_fault();
    }
    names.resize(static_cast<std::size_t>(size));
    std::string value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (!kept_attribute(name)) {
            continue;
        }
        const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
        value.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        const ssize_t got = getxattr(from.c_str(), name, value.data(), value.size());
        if (length < 0 || got < 0 ||
            fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            return last_fault();
        }
    }
    return {};
}

}  // namespace

const char newline[] = "\n";
const bool slash_options = false;
const char working_file_name[] = "text.txt";

fault resolve(path_string& target)
{
    struct stat link {};
    struct stat directory {};
    if (lstat(working_file_name, &link) == 0 && S_ISLNK(link.st_mode) &&
        stat(".", &directory) == 0 && (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
        link.st_uid != directory.st_uid && link.st_uid != geteuid()) {
        // Someone else's link in a shared directory would let them aim this
        // run, perhaps root's, at any file.
        return {cause::permission_denied, EACCES};
    }
    char* resolved = realpath(working_file_name, nullptr);
    if (resolved == nullptr) {
        return last_fault();
    }
    target = resolved;
    std::free(resolved);
    return {};
}

path_string directory_of(const path_string& target)
{
    // Absolute, so there is always a separator; the root keeps its own.
    return target.substr(0, target.rfind('/') + 1);
}

fault open_for_reading(const path_string& target, handle& file, file_info& info)
{
    // A FIFO or device put in the file's place after its type was checked:
    // O_NONBLOCK opens a FIFO at once instead of waiting for a writer,
    // O_NOFOLLOW refuses a link to elsewhere, and the check below refuses
    // what was opened.
    const int fd =
        ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return last_fault();
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const fault failed = last_fault();
        ::close(fd);
        return failed;
    }
    file = fd;
    info = describe(status);
    return {};
}

fault read(handle file, char* buffer, std::size_t capacity, std::size_t& got)
{
    for (;;) {
        const ssize_t n = ::read(descriptor(file), buffer, capacity);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            return last_fault();
        }
    }
}

fault close(handle file)
{
    return ::close(descriptor(file)) == 0 ? fault{} : last_fault();
}

fault query(const path_string& target, file_info& info)
{
    struct stat status {};
    if (stat(target.c_str(), &status) != 0) {
        return last_fault();
    }
    info = describe(status);
    return {};
}

fault create_temporary(const path_string& directory, path_string& temporary, handle& file)
{
    std::string name = directory + working_file_name + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return last_fault();
    }
    temporary = std::move(name);
    file = fd;
    return {};
}

fault write(handle file, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor(file), data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_fault();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

fault copy_attributes(handle file, const file_info& old, const path_string& from)
{
    const int fd = descriptor(file);
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        return last_fault();
    }
    const auto uid = static_cast<uid_t>(old.owner);
    const auto gid = static_cast<gid_t>(old.group);
    // Only root may give a file away; a member of the old group may still
    // give it that group. EPERM means the user may do neither, as expected.
    if ((now.st_uid != uid || now.st_gid != gid) && fchown(fd, uid, gid) != 0) {
        if (errno != EPERM) {
            return last_fault();
        }
        if (now.st_gid != gid && fchown(fd, static_cast<uid_t>(-1), gid) != 0 && errno != EPERM) {
            return last_fault();
        }
    }
    // The permission bits only: a write by an ordinary user would clear the
    // set-user-ID and set-group-ID bits too. The access control list comes
    // after them, as it sets the group bits itself.
    if (fchmod(fd, static_cast<mode_t>(old.mode & 0777)) != 0) {
        return last_fault();
    }
    return copy_extended_attributes(fd, from);
}

fault sync(handle file)
{
    return fsync(descriptor(file)) == 0 ? fault{} : last_fault();
}

fault may_replace(const path_string& target)
{
    // rename() needs only a writable directory, so a file made read-only
    // would be replaced all the same.
    return access(target.c_str(), W_OK) == 0 ? fault{} : last_fault();
}

fault rename(const path_string& temporary, const path_string& target)
{
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? fault{} : last_fault();
}

void remove(const path_string& temporary)
{
    ::unlink(temporary.c_str());
}

fault sync_directory(const path_string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return last_fault();
    }
    const fault synced = fsync(fd) == 0 ? fault{} : last_fault();
    const fault closed = ::close(fd) == 0 ? fault{} : last_fault();
    return synced ? synced : closed;
}

void ignore_write_signals()
{
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

void hold_interrupts()
{
    const sigset_t set = interrupts();
    sigprocmask(SIG_BLOCK, &set, &saved_mask);
}

void release_interrupts()
{
    // A signal that came meanwhile is delivered here and ends the run as it would have.
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

}  // namespace file_ops
