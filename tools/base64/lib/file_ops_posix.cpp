#include "file_ops.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
    info.mode = static_cast<std::uint32_t>(status.st_mode);
    info.owner = static_cast<std::uint32_t>(status.st_uid);
    info.group = static_cast<std::uint32_t>(status.st_gid);
    return info;
}

// The mask before hold_interrupts, restored after: a signal the caller
// blocked stays blocked.
sigset_t saved_mask;

sigset_t interrupts()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

const char newline[] = "\n";
const char working_file_name[] = "text.txt";

fault resolve(path_string& target)
{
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
    // O_NONBLOCK: a FIFO put in the file's place after its type was checked
    // opens at once instead of waiting for a writer; the check below refuses it.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

fault copy_attributes(handle file, const file_info& old)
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
    // set-user-ID and set-group-ID bits too.
    return fchmod(fd, static_cast<mode_t>(old.mode & 0777)) == 0 ? fault{} : last_fault();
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

void hold_interrupts()
{
    // Ignored for good: the decoded text written afterwards meets the same limit.
    signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = interrupts();
    sigprocmask(SIG_BLOCK, &set, &saved_mask);
}

void release_interrupts()
{
    // A signal that came meanwhile is delivered here and ends the run as it would have.
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

}  // namespace file_ops
