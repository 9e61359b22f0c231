#include "file_ops.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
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

file_info info_of(const struct stat& status)
{
    file_info info;
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.index = static_cast<std::uint64_t>(status.st_ino);
    info.regular = S_ISREG(status.st_mode);
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    info.native.changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    info.native.mode = static_cast<std::uint32_t>(status.st_mode);
    info.native.owner = static_cast<std::uint32_t>(status.st_uid);
    info.native.group = static_cast<std::uint32_t>(status.st_gid);
    return info;
}

// Closes a descriptor when it goes out of scope, unless released.
class descriptor_owner {
public:
    explicit descriptor_owner(int fd) : fd_(fd) {}
    ~descriptor_owner()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    descriptor_owner(const descriptor_owner&) = delete;
    descriptor_owner& operator=(const descriptor_owner&) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// The kernel's own limit on links followed in one lookup.
constexpr int max_links = 40;

// The kernel's protected_symlinks rule: in a sticky, world-writable
// directory only the follower's own links and the directory owner's are
// followed. Anyone may plant a link there, and it would aim this run,
// perhaps root's, at any file.
bool may_follow(const struct stat& link, int directory)
{
    struct stat status {};
    if (fstat(directory, &status) != 0) {
        return false;
    }
    const bool shared = (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

// Takes the first component off `rest`. A final separator leaves "." behind,
// so that a name ending in one must be a directory, as the kernel has it.
std::string next_component(std::string& rest)
{
    const std::size_t slash = rest.find('/');
    std::string part = rest.substr(0, slash);
    if (slash == std::string::npos) {
        rest.clear();
    } else {
        rest.erase(0, slash + 1);
        if (rest.empty()) {
            rest = ".";
        }
    }
    return part;
}

// The directory opened for what an O_PATH descriptor cannot do (fsync, ioctl).
int open_directory(const place& where)
{
    return openat(descriptor(where.directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A directory whose entries cannot be renamed over or removed (append-only
// or immutable) would keep the temporary file: refused before one is made.
// Where the flags cannot be read the rename itself decides.
fault refuse_unremovable(const place& where)
{
    const descriptor_owner directory(open_directory(where));
    int flags = 0;
    if (directory.get() >= 0 && ioctl(directory.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return {cause::permission_denied, EPERM};
    }
    return {};
}

// A name no other process can guess and take first: the old file's name, a
// dot and six random letters or digits.
std::string unique_name(const std::string& beside)
{
    static const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Still unique by the exclusive create; only harder to guess.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(getpid()) << 16);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix >> 56);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    // Short enough that the name fits the file system's limit.
    std::string name = beside.substr(0, NAME_MAX - 1 - sizeof bytes);
    name += '.';
    for (const unsigned char byte : bytes) {
        name += symbols[byte % (sizeof symbols - 1)];
    }
    return name;
}

constexpr int name_attempts = 100;

// The extended attributes a new copy of a file keeps: its access control
// list, without which the copy could be open to users the old file shut out,
// and the user's own. Not security.* (capabilities and integrity hashes
// belong to the old content, as set-ID bits do) nor trusted.*.
bool kept_attribute(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strncmp(name, "user.", 5) == 0;
}

// A heap area freed when it goes out of scope. malloc rather than a
// container: a failure is reported as such, never thrown.
class buffer {
public:
    buffer() = default;
    ~buffer() { std::free(data_); }
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;

    // At least `size` bytes; false if memory ran out.
    bool reserve(std::size_t size)
    {
        if (size <= size_ && data_ != nullptr) {
            return true;
        }
        void* bigger = std::malloc(size > 0 ? size : 1);
        if (bigger == nullptr) {
            return false;
        }
        std::free(data_);
        data_ = static_cast<char*>(bigger);
        size_ = size;
        return true;
    }
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

const fault out_of_memory{cause::out_of_memory, ENOMEM};

fault copy_extended_attributes(int to, int from)
{
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) {
        return errno == ENOTSUP ? fault{} : last_fault();
    }
    if (size == 0) {
        return {};
    }
    buffer names;
    if (!names.reserve(static_cast<std::size_t>(size))) {
        return out_of_memory;
    }
    // A list that grew meanwhile fails (ERANGE) rather than lose a name.
    size = flistxattr(from, names.data(), static_cast<std::size_t>(size));
    if (size < 0) {
        return last_fault();
    }
    buffer value;
    const char* const end = names.data() + size;
    for (const char* name = names.data(); name < end; name += std::strlen(name) + 1) {
        if (!kept_attribute(name)) {
            continue;
        }
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0) {
            return last_fault();
        }
        if (!value.reserve(static_cast<std::size_t>(length))) {
            return out_of_memory;
        }
        const ssize_t got = fgetxattr(from, name, value.data(), static_cast<std::size_t>(length));
        if (got < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            return last_fault();
        }
    }
    return {};
}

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

}  // namespace

const bool slash_options = false;
const char newline[] = "\n";

place::~place()
{
    if (directory != no_handle) {
        ::close(descriptor(directory));
    }
}

bool is_file_condition(const fault& failed)
{
    switch (failed.number) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
        return true;
    default:
        return false;
    }
}

fault resolve(const path_char* name, place& found)
{
    descriptor_owner directory(openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return last_fault();
    }
    std::string rest = name;
    int links = 0;
    // Each component is opened as it is, a link included (O_PATH |
    // O_NOFOLLOW), and its type read from what was opened: nothing is looked
    // up twice, so nothing can be swapped in between.
    for (;;) {
        const std::string part = next_component(rest);
        if (part.empty()) {
            continue;  // "a//b"
        }
        descriptor_owner entry(openat(directory.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (entry.get() < 0 || fstat(entry.get(), &status) != 0) {
            return last_fault();
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > max_links) {
                return fault_from_errno(ELOOP);
            }
            if (!may_follow(status, directory.get())) {
                return {cause::permission_denied, EACCES};
            }
            char target[PATH_MAX];
            const ssize_t length = readlinkat(entry.get(), "", target, sizeof target);
            if (length < 0) {
                return last_fault();
            }
            if (length == 0 || static_cast<std::size_t>(length) == sizeof target) {
                return fault_from_errno(length == 0 ? ENOENT : ENAMETOOLONG);
            }
            rest = rest.empty() ? std::string(target, static_cast<std::size_t>(length))
                                : std::string(target, static_cast<std::size_t>(length)) + "/" + rest;
            if (target[0] == '/') {
                directory.reset(openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory.get() < 0) {
                    return last_fault();
                }
            }
            continue;
        }
        if (rest.empty()) {
            found.directory = directory.release();
            found.name = part;
            return {};
        }
        if (!S_ISDIR(status.st_mode)) {
            return fault_from_errno(ENOTDIR);
        }
        directory.reset(entry.release());
    }
}

fault query(const place& where, file_info& info)
{
    struct stat status {};
    if (fstatat(descriptor(where.directory), where.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return last_fault();
    }
    info = info_of(status);
    return {};
}

fault open_for_reading(const place& where, handle& file, file_info& info)
{
    // A FIFO or device put in the file's place after its type was checked:
    // O_NONBLOCK opens a FIFO at once instead of waiting for a writer,
    // O_NOFOLLOW refuses a link, and the caller refuses what was opened.
    const int fd = openat(descriptor(where.directory), where.name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return last_fault();
    }
    file = fd;
    return describe(file, info);
}

fault lock(handle file)
{
    if (flock(descriptor(file), LOCK_EX | LOCK_NB) == 0) {
        return {};
    }
    // Only a lock held by another run refuses; a file system without locks
    // leaves the identity check before the rename as the only guard.
    return errno == EWOULDBLOCK ? fault{cause::in_use, EWOULDBLOCK} : fault{};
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

fault read_at(handle file, std::uint64_t offset, char* buffer, std::size_t capacity,
              std::size_t& got)
{
    for (;;) {
        const ssize_t n = pread(descriptor(file), buffer, capacity, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            return last_fault();
        }
    }
}

fault describe(handle file, file_info& info)
{
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return last_fault();
    }
    info = info_of(status);
    return {};
}

fault close(handle file)
{
    return ::close(descriptor(file)) == 0 ? fault{} : last_fault();
}

void release_before_rename(handle&)
{
    // Nothing to do: the rename takes the name from the open file.
}

fault may_replace(const place& where)
{
    // renameat() needs only a writable directory, so a file made read-only
    // would be replaced all the same.
    return faccessat(descriptor(where.directory), where.name.c_str(), W_OK, 0) == 0 ? fault{}
                                                                                   : last_fault();
}

fault sync_directory(const place& where)
{
    descriptor_owner directory(open_directory(where));
    if (directory.get() < 0) {
        return last_fault();
    }
    const fault synced = fsync(directory.get()) == 0 ? fault{} : last_fault();
    const fault closed = ::close(directory.release()) == 0 ? fault{} : last_fault();
    return synced ? synced : closed;
}

fault temporary_file::create()
{
    if (const fault refused = refuse_unremovable(place_)) {
        return refused;
    }
    const int directory = descriptor(place_.directory);
#ifdef O_TMPFILE
    // Unnamed: it vanishes with the process until prepare_rename names it.
    const int unnamed = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        file_ = unnamed;
        return {};
    }
    // EISDIR: a kernel older than O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return last_fault();
    }
#endif
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = unique_name(place_.name);
        const int fd = openat(directory, name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = fd;
            name_ = std::move(name);
            return {};
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return last_fault();
}

fault temporary_file::write(const char* data, std::size_t size)
{
    return file_ops::write(file_, data, size);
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

fault temporary_file::copy_attributes(const file_info& old, handle from)
{
    const int fd = descriptor(file_);
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        return last_fault();
    }
    const auto uid = static_cast<uid_t>(old.native.owner);
    const auto gid = static_cast<gid_t>(old.native.group);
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
    // An access control list inherited from the directory's default would
    // open the file to users the old one shut out: the new file has exactly
    // the old one's, copied below, or none.
    if (fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        return last_fault();
    }
    // The permission bits only: a write by an ordinary user would clear the
    // set-user-ID and set-group-ID bits too. The access control list comes
    // after them, as it sets the group bits itself.
    if (fchmod(fd, static_cast<mode_t>(old.native.mode & 0777)) != 0) {
        return last_fault();
    }
    return copy_extended_attributes(fd, descriptor(from));
}

fault temporary_file::sync()
{
    return fsync(descriptor(file_)) == 0 ? fault{} : last_fault();
}

fault temporary_file::prepare_rename()
{
    if (!name_.empty()) {
        return {};
    }
    // The unnamed file gets its name through its descriptor's entry in /proc.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor(file_));
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = unique_name(place_.name);
        if (linkat(AT_FDCWD, self, descriptor(place_.directory), name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            name_ = std::move(name);
            return {};
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return last_fault();
}

fault temporary_file::finish_writing()
{
    const int fd = descriptor(file_);
    file_ = no_handle;
    return ::close(fd) == 0 ? fault{} : last_fault();
}

fault temporary_file::rename_over()
{
    const int directory = descriptor(place_.directory);
    if (renameat(directory, name_.c_str(), directory, place_.name.c_str()) != 0) {
        return last_fault();
    }
    kept_ = true;
    return {};
}

bool temporary_file::discard()
{
    if (file_ != no_handle) {
        ::close(descriptor(file_));
        file_ = no_handle;
    }
    if (kept_ || name_.empty()) {
        return true;
    }
    if (unlinkat(descriptor(place_.directory), name_.c_str(), 0) == 0 || errno == ENOENT) {
        name_.clear();
        return true;
    }
    // Left for good: the message that names it must stay true, so the
    // destructor does not try again.
    kept_ = true;
    return false;
}

void temporary_file::leftover_name(char* out, std::size_t size) const
{
    std::snprintf(out, size, "%s", name_.c_str());
}

interrupt_guard::interrupt_guard()
{
    const sigset_t set = interrupts();
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

interrupt_guard::~interrupt_guard()
{
    // A signal that came meanwhile is delivered here and ends the run as it would have.
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void ignore_write_signals()
{
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace file_ops
