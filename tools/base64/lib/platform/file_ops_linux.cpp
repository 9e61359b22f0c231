#include "file_ops.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/stat.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace file_ops {

namespace {

int descriptor(const handle& file)
{
    return static_cast<int>(file.get());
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

fault describe(const handle& file, file_info& info)
{
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return last_fault();
    }
    info = info_of(status);
    return {};
}

// Whether `name` leads to the file `expected` describes; false if it leads
// elsewhere or nowhere. A failure to look for another cause is its fault.
fault names_expected(int directory, const char* name, const file_info& expected, bool& same)
{
    struct stat named {};
    same = false;
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? fault{} : last_fault();
    }
    same = static_cast<std::uint64_t>(named.st_dev) == expected.device &&
           static_cast<std::uint64_t>(named.st_ino) == expected.index;
    return {};
}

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
// The flags come from the held descriptor (statx needs no read permission,
// so a drop box of mode 0733 is seen too); only a file system that has no
// such flags at all lets the run go on without knowing them.
fault refuse_unremovable(const place& where)
{
    constexpr std::uint64_t unremovable = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status {};
    if (statx(descriptor(where.directory), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE,
              &status) == 0 &&
        (status.stx_attributes_mask & unremovable) == unremovable) {
        return (status.stx_attributes & unremovable) != 0 ? fault{cause::permission_denied, EPERM}
                                                          : fault{};
    }
    const handle directory(open_directory(where));
    if (descriptor(directory) < 0) {
        // Unknown, and the temporary file will have a name at some point.
        return {cause::permission_denied, errno == EACCES ? EACCES : EPERM};
    }
    int flags = 0;
    if (ioctl(descriptor(directory), FS_IOC_GETFLAGS, &flags) != 0) {
        return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL ? fault{} : last_fault();
    }
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0 ? fault{cause::permission_denied, EPERM}
                                                           : fault{};
}

const char name_symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The temporary names: the old file's name (cut so that the whole fits the
// file system's limit) and the fixed suffix; or, where that name is taken,
// this marker and random letters or digits.
const char name_marker[] = ".~b64.";
constexpr std::size_t random_symbols = 12;

std::string fixed_name(const std::string& beside)
{
    return beside.substr(0, NAME_MAX - (sizeof temporary_fixed_suffix - 1)) +
           temporary_fixed_suffix;
}

// A name no other process can guess and take first.
std::string unique_name(const std::string& beside)
{
    const char* const symbols = name_symbols;
    unsigned char bytes[random_symbols] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Still unique by the exclusive create; only harder to guess.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix =
            static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 16);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix >> 56);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string name =
        beside.substr(0, NAME_MAX - (sizeof name_marker - 1) - random_symbols) + name_marker;
    for (const unsigned char byte : bytes) {
        name += symbols[byte % (sizeof name_symbols - 1)];
    }
    return name;
}

// Takes the lock that tells every other run that `fd` is a live run's file.
// A file system without locks leaves it unlocked: the run goes on.
void hold(int fd)
{
    static_cast<void>(flock(fd, LOCK_EX | LOCK_NB));
}

// A run killed, or a power cut, between naming its temporary file and the
// rename (or, after an exchange, before the old file's name went) leaves the
// fixed name behind. Removed if it is a leftover: a regular file with no
// other link that no live run holds (its lock can be taken), of this user
// or, for root, of `owner`, the owner root gives its copies; such a file
// holds nothing but a result this run makes again, or the old content the
// run replaced. Looked at through what was opened, and the name checked to
// still lead there just before it goes. Called under the working file's
// lock: no other run of these tools on that file is between those steps.
void remove_leftover(int directory, const std::string& name, std::uint32_t owner)
{
    const handle found(
        openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = descriptor(found);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return;
    }
    const uid_t user = geteuid();
    if (status.st_uid != user && !(user == 0 && status.st_uid == owner)) {
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    struct stat named {};
    if (fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
        unlinkat(directory, name.c_str(), 0);
    }
}

// A new file of the name `name`, for reading and writing, only if the name
// is free; -1 with errno if not.
int create_exclusive(int directory, const std::string& name)
{
    return openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
}

// Makes a new name for the temporary file by `make` (which returns 0, or -1
// with errno): first the fixed name, with what an earlier run left there
// removed, then random ones while each is taken. EEXIST if every one was.
template <class Make>
int make_named(int directory, const std::string& beside, std::uint32_t owner, std::string& made,
               Make make)
{
    std::string name = fixed_name(beside);
    if (make(name) == 0) {
        made = std::move(name);
        return 0;
    }
    if (errno != EEXIST) {
        return -1;
    }
    remove_leftover(directory, name, owner);
    for (int attempt = 0; attempt <= name_attempts; ++attempt) {
        if (attempt > 0) {
            name = unique_name(beside);
        }
        if (make(name) == 0) {
            made = std::move(name);
            return 0;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The extended attributes a new copy of a file keeps: its access control
// list, without which the copy could be open to users the old file shut out,
// and the user's own. Not security.* (capabilities and integrity hashes
// belong to the old content, as set-ID bits do) nor trusted.*.
bool kept_attribute(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "user.", 5) == 0;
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

fault copy_extended_attributes(int to, int from, bool group_kept)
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
        return out_of_memory_fault;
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
        // The list's owning-group entry would go to another group: refused
        // rather than widen access or drop the list.
        if (!group_kept && std::strcmp(name, "system.posix_acl_access") == 0) {
            return {cause::permission_denied, EPERM};
        }
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0) {
            return last_fault();
        }
        if (!value.reserve(static_cast<std::size_t>(length))) {
            return out_of_memory_fault;
        }
        const ssize_t got = fgetxattr(from, name, value.data(), static_cast<std::size_t>(length));
        if (got < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            return last_fault();
        }
    }
    return {};
}

}  // namespace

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

claim_result resolve(const path_char* name, place& found)
{
    handle directory(openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (descriptor(directory) < 0) {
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
        handle entry(openat(descriptor(directory), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (descriptor(entry) < 0 || fstat(descriptor(entry), &status) != 0) {
            return last_fault();
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > max_links) {
                return fault_from_errno(ELOOP);
            }
            if (!may_follow(status, descriptor(directory))) {
                return fault{cause::permission_denied, EACCES};
            }
            char target[PATH_MAX];
            const ssize_t length = readlinkat(descriptor(entry), "", target, sizeof target);
            if (length < 0) {
                return last_fault();
            }
            if (length == 0 || static_cast<std::size_t>(length) == sizeof target) {
                return fault_from_errno(length == 0 ? ENOENT : ENAMETOOLONG);
            }
            rest = rest.empty()
                       ? std::string(target, static_cast<std::size_t>(length))
                       : std::string(target, static_cast<std::size_t>(length)) + "/" + rest;
            if (target[0] == '/') {
                directory.reset(openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (descriptor(directory) < 0) {
                    return last_fault();
                }
            }
            continue;
        }
        if (rest.empty()) {
            found.directory = std::move(directory);
            found.name = part;
            return {};
        }
        if (!S_ISDIR(status.st_mode)) {
            return fault_from_errno(ENOTDIR);
        }
        directory = std::move(entry);
    }
}

fault query(const place& where, file_info& info)
{
    struct stat status {};
    if (fstatat(descriptor(where.directory), where.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return last_fault();
    }
    info = info_of(status);
    return {};
}

namespace {

// Another program's lease (as Samba and NFS servers hold for their clients)
// refuses a non-blocking open with EWOULDBLOCK, and that open has started
// the lease's break. Its holder is given this long to give it up, asked
// again at this interval: a holder that answers does so within a fraction
// of a second, and the kernel's own bound (lease-break-time, 45 s by
// default) is far longer than anyone waits for a silent console.
constexpr long lease_wait_milliseconds = 3000;
constexpr long lease_poll_milliseconds = 20;

int open_waiting_out_leases(int directory, const char* name, int flags)
{
    for (long waited = 0;; waited += lease_poll_milliseconds) {
        const int fd = openat(directory, name, flags);
        if (fd >= 0 || errno != EWOULDBLOCK || waited >= lease_wait_milliseconds) {
            return fd;
        }
        const timespec pause{0, lease_poll_milliseconds * 1000000};
        nanosleep(&pause, nullptr);
    }
}

// The one loop around a call that a signal may interrupt.
template <class Call>
fault read_retrying(std::size_t& got, Call call)
{
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            return last_fault();
        }
    }
}

}  // namespace

claim_result open_for_reading(const place& where, handle& file, file_info& info)
{
    // A FIFO or device put in the file's place after its type was checked:
    // O_NONBLOCK opens a FIFO at once instead of waiting for a writer,
    // O_NOFOLLOW refuses a link, and what was opened is checked again.
    const int directory = descriptor(where.directory);
    file.reset(open_waiting_out_leases(directory, where.name.c_str(),
                                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.is_open()) {
        return errno == EWOULDBLOCK ? fault{cause::in_use, EWOULDBLOCK} : last_fault();
    }
    if (const fault failed = describe(file, info)) {
        return failed;
    }
    if (!info.regular) {
        return claim::not_regular;
    }
    // Only a lock held by another run refuses; a file system without locks
    // leaves the checks before the rename as the only guard.
    if (flock(descriptor(file), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return claim::held_by_another_run;
    }
    // A file another run put in the name's place while this one opened the
    // old one: a lock on the old file keeps no run off the new.
    bool same = false;
    if (const fault failed = names_expected(directory, where.name.c_str(), info, same)) {
        return failed;
    }
    return same ? claim::taken : claim::moved;
}

fault read(const handle& file, char* buffer, std::size_t capacity, std::size_t& got)
{
    return read_retrying(got, [&] { return ::read(descriptor(file), buffer, capacity); });
}

fault read_at(const handle& file, std::uint64_t offset, char* buffer, std::size_t capacity,
              std::size_t& got)
{
    return read_retrying(
        got, [&] { return pread(descriptor(file), buffer, capacity, static_cast<off_t>(offset)); });
}

fault may_replace(const place& where)
{
    // renameat() needs only a writable directory, so a file made read-only
    // would be replaced all the same.
    // Another user's file would become this user's, and its owner could lose
    // it: only root (or the owner) keeps every owner. The copy's own change
    // of owner refuses as well where even root may not (an unmapped id).
    struct stat status {};
    if (fstatat(descriptor(where.directory), where.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return last_fault();
    }
    if (status.st_uid != geteuid() && geteuid() != 0) {
        return {cause::permission_denied, EPERM};
    }
    // The effective ids, as every other step uses: a run whose real user is
    // root must not replace what its effective user may not write. A
    // read-only file system is told by the step that meets it.
    if (faccessat(descriptor(where.directory), where.name.c_str(), W_OK, AT_EACCESS) == 0 ||
        errno == EROFS) {
        return {};
    }
    return last_fault();
}

fault temporary_file::create(const file_info& old)
{
    if (const fault refused = refuse_unremovable(place_)) {
        return refused;
    }
    leftover_owner_ = old.native.owner;
    const int directory = descriptor(place_.directory);
#ifdef O_TMPFILE
    // Unnamed: it vanishes with the process until the commit names it. What
    // an earlier run left at the fixed name goes now, not only if this run
    // gets as far as naming its own (a named file's creation below removes
    // it as it meets it).
    file_.reset(openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file_.is_open()) {
        hold(descriptor(file_));
        remove_leftover(directory, fixed_name(place_.name), leftover_owner_);
        return {};
    }
    // EISDIR: a kernel older than O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return last_fault();
    }
#endif
    std::string made;
    const int made_fd =
        make_named(directory, place_.name, leftover_owner_, made, [&](const std::string& name) {
            const int fd = create_exclusive(directory, name);
            if (fd < 0) {
                return -1;
            }
            file_.reset(fd);
            hold(fd);
            return 0;
        });
    if (made_fd != 0) {
        return last_fault();
    }
    name_ = std::move(made);
    return {};
}

fault temporary_file::write(const char* data, std::size_t size)
{
    return write_all(file_.get(), data, size);
}

// EPERM: the user may not set that id; EINVAL: it has no mapping in this
// user namespace. Either way it cannot be kept here.
static bool id_refused()
{
    return errno == EPERM || errno == EINVAL;
}

// Gives the file `fd` the owner `uid`, the group `gid` as far as the user
// may, and the permission bits `mode`, then the kept extended attributes of
// `from`. Access never widens: a file whose owner cannot be kept is refused
// (it would become the runner's, and its owner could lose it), and where the
// group cannot be kept, the group and other bits both become what the old
// group and others had in common, so that neither the new group nor the
// members of the old one, now others, gain anything.
static fault give_attributes(int fd, uid_t uid, gid_t gid, mode_t mode, int from)
{
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        return last_fault();
    }
    bool group_kept = now.st_gid == gid;
    if (now.st_uid != uid) {
        if (fchown(fd, uid, gid) != 0) {
            return id_refused() ? fault{cause::permission_denied, errno} : last_fault();
        }
        group_kept = true;
    } else if (!group_kept) {
        if (fchown(fd, static_cast<uid_t>(-1), gid) == 0) {
            group_kept = true;
        } else if (!id_refused()) {
            return last_fault();
        }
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
    mode &= 0777;
    if (!group_kept) {
        const mode_t common = (mode >> 3) & mode & 07;
        mode = (mode & 0700) | (common << 3) | common;
    }
    if (fchmod(fd, mode) != 0) {
        return last_fault();
    }
    return copy_extended_attributes(fd, from, group_kept);
}

fault temporary_file::copy_attributes(const file_info& old, const handle& from)
{
    return give_attributes(descriptor(file_), static_cast<uid_t>(old.native.owner),
                           static_cast<gid_t>(old.native.group),
                           static_cast<mode_t>(old.native.mode), descriptor(from));
}

fault temporary_file::sync()
{
    return fsync(descriptor(file_)) == 0 ? fault{} : last_fault();
}

namespace {

// Makes the directory entry that a rename changed durable.
fault sync_directory(const place& where)
{
    handle directory(open_directory(where));
    if (descriptor(directory) < 0) {
        if (errno != EACCES) {
            return last_fault();
        }
        // A directory the user may write but not read: the new file, opened
        // through it, leads to its file system, which is synced whole.
        directory.reset(openat(descriptor(where.directory), where.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (descriptor(directory) < 0 || syncfs(descriptor(directory)) != 0) {
            return last_fault();
        }
        return directory.close();
    }
    const fault synced = fsync(descriptor(directory)) == 0 ? fault{} : last_fault();
    const fault closed = directory.close();
    return synced ? synced : closed;
}

// Links the unnamed file `fd` under `name`: through the descriptor itself,
// else through its entry in /proc, which another mount can fake. EEXIST: the
// name is taken; any other failure: neither way works here.
int link_unnamed(int fd, int directory, const char* name)
{
    if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return -1;
    }
    const int first = errno;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, directory, name, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // No /proc, or another's: the first answer is the more telling.
    if (errno != EEXIST) {
        errno = first;
    }
    return -1;
}

// Whether `name` leads to the very file open as `fd`.
bool names_the_file(int directory, const char* name, int fd)
{
    struct stat named {};
    struct stat open {};
    return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Copies the whole of `from` into `to` from the start.
fault copy_content(int from, int to)
{
    char block[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, block, sizeof block, at);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_fault();
        }
        if (got == 0) {
            return {};
        }
        if (const fault failed = write_all(to, block, static_cast<std::size_t>(got))) {
            return failed;
        }
        at += got;
    }
}

}  // namespace

fault temporary_file::name()
{
    if (!name_.empty()) {
        return {};
    }
    const int directory = descriptor(place_.directory);
    const int fd = descriptor(file_);
    std::string made;
    bool faked = false;
    if (make_named(directory, place_.name, leftover_owner_, made, [&](const std::string& name) {
            if (link_unnamed(fd, directory, name.c_str()) != 0) {
                return -1;
            }
            if (!names_the_file(directory, name.c_str(), fd)) {
                // A faked /proc linked some other file: that name goes again.
                unlinkat(directory, name.c_str(), 0);
                faked = true;
            }
            return 0;
        }) == 0) {
        if (faked) {
            return {cause::io_error, EIO};
        }
        name_ = std::move(made);
        return {};
    }
    if (errno == EEXIST) {
        return last_fault();
    }
    // Neither way names it here (no /proc, and linking a descriptor not
    // permitted): the same content and attributes go to a named file.
    int named = -1;
    if (make_named(directory, place_.name, leftover_owner_, made, [&](const std::string& name) {
            named = create_exclusive(directory, name);
            return named < 0 ? -1 : 0;
        }) != 0) {
        return last_fault();
    }
    hold(named);
    name_ = std::move(made);
    struct stat old {};
    fault failed = fstat(fd, &old) == 0 ? fault{} : last_fault();
    if (!failed) {
        failed = copy_content(fd, named);
    }
    if (!failed) {
        failed = give_attributes(named, old.st_uid, old.st_gid, old.st_mode, fd);
    }
    if (!failed && fsync(named) != 0) {
        failed = last_fault();
    }
    file_.reset(named);
    return failed;
}

namespace {

// Whether `file` still shows the content `expected` had: the same size and
// time of last write. Its status-change time is left out: an exchange of
// names changes it.
bool same_content_status(const handle& file, const file_info& expected)
{
    file_info now;
    return !describe(file, now) && now.size == expected.size && now.modified == expected.modified;
}

// Both names' files swapped in one step; EINVAL, ENOSYS or EOPNOTSUPP where
// the kernel or the file system cannot.
int exchange(int directory, const char* first, const char* second)
{
    return static_cast<int>(
        syscall(SYS_renameat2, directory, first, directory, second, RENAME_EXCHANGE));
}

constexpr fault changed_fault{cause::changed, 0};

}  // namespace

fault temporary_file::rename_over(const handle& read, const file_info& expected)
{
    const int directory = descriptor(place_.directory);
    const char* const target = place_.name.c_str();
    // The last look, with nothing slow after it: the name still leads to the
    // file read, and that file's status is as it was.
    file_info now;
    bool same = false;
    if (const fault failed = names_expected(directory, target, expected, same)) {
        return failed;
    }
    if (const fault failed = describe(read, now)) {
        return failed;
    }
    if (!same || now != expected) {
        return changed_fault;
    }
    // Asked again: the file may have been made read-only meanwhile.
    if (const fault refused = may_replace(place_)) {
        return refused;
    }
    if (exchange(directory, name_.c_str(), target) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return last_fault();
        }
        // No exchange here: the plain rename, which a change made since the
        // last look cannot stop.
        if (renameat(directory, name_.c_str(), directory, target) != 0) {
            return last_fault();
        }
        kept_ = true;
        return {};
    }
    // The old name's file now stands at the temporary name. Another
    // program's file put there, or a write since the last look, goes back.
    // A failure to look is taken for a change: the other program's work
    // must not be lost to a question that went unanswered.
    if (names_expected(directory, name_.c_str(), expected, same) || !same ||
        !same_content_status(read, expected)) {
        if (exchange(directory, name_.c_str(), target) != 0) {
            // The other program's file stays under the temporary name, named
            // in the message, and is never removed.
            const fault failed = last_fault();
            kept_ = true;
            left_ = true;
            return failed;
        }
        return changed_fault;
    }
    kept_ = true;
    // A power cut before this leaves the old file under the temporary name,
    // a leftover the next run removes.
    unlinkat(directory, name_.c_str(), 0);
    return {};
}

commit_result temporary_file::prepare()
{
    if (const fault failed = name()) {
        return {commit_step::naming, failed};
    }
    return {};
}

commit_result temporary_file::put_in_place(handle& read, const file_info& expected)
{
    if (const fault failed = rename_over(read, expected)) {
        return {failed.why == cause::changed ? commit_step::checking : commit_step::renaming,
                failed};
    }
    // The locks end only now that the new file is in place.
    file_.reset();
    read.reset();
    // Only the directory's own sync makes the new entry durable.
    if (const fault failed = sync_directory(place_)) {
        return {commit_step::syncing_directory, failed};
    }
    return {};
}

bool temporary_file::discard()
{
    file_.reset();
    if (kept_ || name_.empty()) {
        return !left_;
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

void temporary_file::leftover_name(char (&out)[longest_temporary_name + 1]) const
{
    // Whole: the name fits a directory entry.
    std::snprintf(out, sizeof out, "%s", name_.c_str());
}

}  // namespace file_ops
