// The Linux file steps. Every step after resolve() goes through the directory
// it holds open (the *at calls), never through a path again, so a directory
// renamed or swapped for a link meanwhile redirects nothing. Its divisions:
// 1. status; 2. finding the file, one component and one link at a time;
// 3. opening, locking and reading; 4. the temporary file's steps
// (temporary_steps.h); 5. owner, mode and extended attributes, in
// file_ops_attributes_linux.inc, included at the end.
#include "file_ops.h"
#include "temporary_steps.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <linux/stat.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace file_ops {

// ---- 1. Status -------------------------------------------------------------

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
    info.changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    info.native.mode = static_cast<std::uint32_t>(status.st_mode);
    info.native.owner = static_cast<std::uint32_t>(status.st_uid);
    info.native.group = static_cast<std::uint32_t>(status.st_gid);
    return info;
}

// The directory opened for what an O_PATH descriptor cannot do (fsync, ioctl).
int open_directory(const place& where)
{
    return openat(descriptor(where.directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

fault steps::describe_open(const handle& file, file_info& info)
{
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return last_fault();
    }
    info = info_of(status);
    return {};
}

fault describe_by_name(const place& where, file_info& info)
{
    struct stat status {};
    if (fstatat(descriptor(where.directory), where.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return last_fault();
    }
    info = info_of(status);
    return {};
}

fault steps::leads_to(const place& where, const path_string& name, const file_info& expected,
                      bool& same)
{
    struct stat named {};
    same = false;
    if (fstatat(descriptor(where.directory), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? fault{} : last_fault();
    }
    same = static_cast<std::uint64_t>(named.st_dev) == expected.device &&
           static_cast<std::uint64_t>(named.st_ino) == expected.index;
    return {};
}

bool is_file_condition(const fault& failed)
{
    const int n = failed.number;
    return n == ENOENT || n == ENOTDIR || n == EACCES || n == EPERM || n == ELOOP;
}

// ---- 2. Finding the file ---------------------------------------------------

namespace {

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
    } else if (rest.erase(0, slash + 1).empty()) {
        rest = ".";
    }
    return part;
}

// Where the link `entry` (with `status`, in `directory`) leads: its target
// goes before what is `rest` of the name, and an absolute one starts again
// from the root directory.
fault follow_link(const handle& entry, const struct stat& status, handle& directory,
                  std::string& rest, int& links)
{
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
    rest = rest.empty() ? std::string(target, static_cast<std::size_t>(length))
                        : std::string(target, static_cast<std::size_t>(length)) + "/" + rest;
    if (target[0] == '/') {
        directory.reset(openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (descriptor(directory) < 0) {
            return last_fault();
        }
    }
    return {};
}

}  // namespace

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
            if (const fault failed = follow_link(entry, status, directory, rest, links)) {
                return failed;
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

// ---- 3. Opening and reading ------------------------------------------------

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

// Takes the lock that tells every other run that `fd` is a live run's file:
// false only where another run holds it. A file system without locks leaves
// it unlocked, the checks before the rename then the only guard.
bool take_lock(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Reads, again where a signal interrupted the call.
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
    if (const fault failed = steps::describe_open(file, info)) {
        return failed;
    }
    if (!info.regular) {
        return claim::not_regular;
    }
    if (!take_lock(descriptor(file))) {
        return claim::held_by_another_run;
    }
    // A file another run put in the name's place while this one opened the
    // old one: a lock on the old file keeps no run off the new.
    bool same = false;
    if (const fault failed = steps::leads_to(where, where.name, info, same)) {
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
    file_info status;
    if (const fault failed = describe_by_name(where, status)) {
        return failed;
    }
    if (status.native.owner != geteuid() && geteuid() != 0) {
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

// ---- 4. The temporary file's steps -----------------------------------------

path_string steps::name_beside(const place& where, const path_string& suffix)
{
    return where.name.substr(0, NAME_MAX - suffix.size()) + suffix;
}

fault steps::random_bytes(unsigned char* bytes, std::size_t size)
{
    if (getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size)) {
        return {};
    }
    // Still unique by the exclusive create; only harder to guess.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 16);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(mix >> 56);
        mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    return {};
}

// A directory whose entries cannot be renamed over or removed (append-only
// or immutable) would keep the temporary file: refused before one is made.
// The flags come from the held descriptor (statx needs no read permission,
// so a drop box of mode 0733 is seen too); only a file system that has no
// such flags at all lets the run go on without knowing them.
fault steps::refuse_unremovable(const place& where)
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

steps::attempt_result steps::create_unnamed(const place& where, handle& file)
{
#ifdef O_TMPFILE
    // Unnamed: it vanishes with the process until the commit names it.
    file.reset(openat(descriptor(where.directory), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.is_open()) {
        static_cast<void>(take_lock(descriptor(file)));  // a file no other run can see
        return {};
    }
    // EISDIR: a kernel older than O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return {attempt::failed, last_fault()};
    }
#endif
    return {attempt::impossible, {}};
}

steps::attempt_result steps::create_named(const place& where, const path_string& name, handle& file,
                                          deletion&)
{
    const int fd = openat(descriptor(where.directory), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {errno == EEXIST ? attempt::name_taken : attempt::failed, last_fault()};
    }
    // Locked at once: a clean-up that took its lock first is about to remove
    // it, and the name counts as taken.
    if (!take_lock(fd)) {
        close(fd);
        return {attempt::name_taken, fault_from_errno(EEXIST)};
    }
    file.reset(fd);
    return {};
}

// Through the descriptor itself, else through its entry in /proc, which
// another mount can fake: the name is then checked to lead to the file.
steps::attempt_result steps::link_unnamed(const place& where, const handle& file,
                                          const path_string& name)
{
    const int directory = descriptor(where.directory);
    const int fd = descriptor(file);
    if (linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) != 0) {
        if (errno == EEXIST) {
            return {attempt::name_taken, last_fault()};
        }
        const fault first = last_fault();
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // No /proc, or another's: the first answer is the more telling.
            return errno == EEXIST ? attempt_result{attempt::name_taken, last_fault()}
                                   : attempt_result{attempt::impossible, first};
        }
    }
    struct stat linked {};
    bool same = false;
    if (fstat(fd, &linked) != 0 || leads_to(where, name, info_of(linked), same) || !same) {
        // A faked /proc linked some other file: that name goes again.
        unlinkat(directory, name.c_str(), 0);
        return {attempt::failed, {cause::io_error, EIO}};
    }
    return {};
}

namespace {

steps::leftover_facts facts_of(const struct stat& status, const file_info& old)
{
    steps::leftover_facts facts;
    facts.regular = S_ISREG(status.st_mode);
    const uid_t user = geteuid();
    if (status.st_uid == user) {
        facts.owner = steps::owner_kind::runner;
    } else if (user == 0 && status.st_uid == old.native.owner) {
        facts.owner = steps::owner_kind::old_files_owner;  // the owner root gives its copies
    }
    return facts;
}

// Another program's file that an undo could not move off the fixed name (an
// immutable directory) is named by its inode in this attribute of the result
// left in place, which later results keep as they keep every user attribute.
const char theirs_marker[] = "user.base64-tools.theirs";

bool marked_as_theirs(const handle& working, const struct stat& status)
{
    char marked[24] = {};
    const ssize_t got = fgetxattr(descriptor(working), theirs_marker, marked, sizeof marked - 1);
    return got > 0 && std::strtoull(marked, nullptr, 10) == status.st_ino;
}

int rename_flagged(int directory, const char* from, const char* to, unsigned flags)
{
    return static_cast<int>(syscall(SYS_renameat2, directory, from, directory, to, flags));
}

bool unsupported(int number)
{
    return number == EINVAL || number == ENOSYS || number == EOPNOTSUPP;
}

// Another run holds the directory's lock for a few system calls (longer only
// when a debugger or strace holds it back): waited for, as a lease is.
constexpr long directory_wait_milliseconds = 3000;
constexpr long directory_poll_milliseconds = 2;

}  // namespace

bool steps::look_at_leftover(const place& where, const path_string& name, const file_info& old,
                             const handle& working, leftover_facts& facts)
{
    struct stat status {};
    if (fstatat(descriptor(where.directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    facts = facts_of(status, old);
    facts.theirs = facts.regular && marked_as_theirs(working, status);
    return true;
}

// Opened only after look_at_leftover() found a regular file (O_NONBLOCK
// still, for a FIFO put there since).
bool steps::open_leftover(const place& where, const path_string& name, const file_info& old,
                          handle& opened, leftover_facts& facts)
{
    opened.reset(openat(descriptor(where.directory), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!opened.is_open() || fstat(descriptor(opened), &status) != 0) {
        return false;
    }
    facts = facts_of(status, old);
    return true;
}

bool steps::held_by_live_run(const handle& opened)
{
    return flock(descriptor(opened), LOCK_EX | LOCK_NB) != 0;
}

// Without RENAME_NOREPLACE, or where `aside` is taken: a look, then the
// unlink by name.
steps::removal steps::remove_if_same(const place& where, const path_string& name,
                                     const path_string& aside, const file_info& expected)
{
    const int directory = descriptor(where.directory);
    const char* at = name.c_str();
    if (name != aside) {
        if (rename_flagged(directory, name.c_str(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            at = aside.c_str();
        } else if (errno == ENOENT) {
            return removal::not_the_file;
        } else if (errno != EEXIST && !unsupported(errno)) {
            return removal::stays;
        }
    }
    // Looked at here rather than through leads_to(), which costs every run
    // some instructions more; nothing here allocates, as it comes after the
    // exchange.
    struct stat named {};
    if (fstatat(directory, at, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(named.st_dev) != expected.device ||
        static_cast<std::uint64_t>(named.st_ino) != expected.index) {
        if (at != name.c_str()) {  // another's, where it was moved: put back, never removed
            rename_flagged(directory, at, name.c_str(), RENAME_NOREPLACE);
        }
        return removal::not_the_file;
    }
    if (unlinkat(directory, at, 0) == 0 || errno == ENOENT) {
        return removal::removed;
    }
    return at == name.c_str() ? removal::stays : removal::stays_aside;
}

steps::attempt_result steps::move_to_free_name(const place& where, const path_string& from,
                                               const path_string& to)
{
    const int directory = descriptor(where.directory);
    if (rename_flagged(directory, from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EEXIST) {
        return {attempt::name_taken, last_fault()};
    }
    return {unsupported(errno) ? attempt::impossible : attempt::failed, last_fault()};
}

void steps::mark_theirs(const place& where, const path_string& name, const handle& result)
{
    struct stat parked {};
    if (fstatat(descriptor(where.directory), name.c_str(), &parked, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    char number[24];
    const int length = std::snprintf(number, sizeof number, "%llu",
                                     static_cast<unsigned long long>(parked.st_ino));
    static_cast<void>(
        fsetxattr(descriptor(result), theirs_marker, number, static_cast<std::size_t>(length), 0));
}

// A flock on the directory opened for reading. A directory that cannot be
// opened so (a drop box) or has no locks (NFS) stays unlocked.
fault steps::lock_directory(const place& where, handle& lock, bool& locked)
{
    locked = false;
    lock.reset(open_directory(where));
    if (!lock.is_open()) {
        return errno == EACCES ? fault{} : last_fault();
    }
    for (long waited = 0;; waited += directory_poll_milliseconds) {
        if (flock(descriptor(lock), LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            return {};
        }
        if (errno != EWOULDBLOCK) {
            return {};
        }
        if (waited >= directory_wait_milliseconds) {
            return {cause::in_use, EWOULDBLOCK};
        }
        const timespec pause{0, directory_poll_milliseconds * 1000000};
        nanosleep(&pause, nullptr);
    }
}

fault steps::sync(const handle& file)
{
    return fsync(descriptor(file)) == 0 ? fault{} : last_fault();
}

fault steps::close_for_rename(handle&, deletion, handle&)
{
    return {};  // both stay open and locked until the new file is in place
}

fault steps::exchange_names(const place& where, const path_string& name)
{
    return rename_flagged(descriptor(where.directory), name.c_str(), where.name.c_str(),
                          RENAME_EXCHANGE) == 0
               ? fault{}
               : last_fault();
}

// EINVAL, ENOSYS or EOPNOTSUPP where the kernel or the file system cannot.
bool steps::cannot_exchange(const fault& failed)
{
    return unsupported(failed.number);
}

bool steps::is_gone(const fault& failed)
{
    return failed.number == ENOENT;
}

fault steps::rename_over(const place& where, const path_string& name, handle&, handle&,
                         const file_info&)
{
    const int directory = descriptor(where.directory);
    return renameat(directory, name.c_str(), directory, where.name.c_str()) == 0 ? fault{}
                                                                                 : last_fault();
}

// By the checked removal: the run's own file, as it describes itself.
steps::removal steps::remove_own(const place& where, const path_string& name,
                                 const path_string& aside, handle& file)
{
    file_info own;
    const fault failed = describe_open(file, own);
    file.reset();
    return failed ? removal::stays : remove_if_same(where, name, aside, own);
}

// Only the directory's own sync makes the new entry durable.
fault steps::sync_rename(const place& where, handle& directory)
{
    if (!directory.is_open()) {
        directory.reset(open_directory(where));
    }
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

void steps::name_for_message(const path_string& name, char (&out)[longest_temporary_name + 1])
{
    // Whole: the name fits a directory entry.
    std::snprintf(out, sizeof out, "%s", name.c_str());
}

}  // namespace file_ops

#include "file_ops_attributes_linux.inc"
