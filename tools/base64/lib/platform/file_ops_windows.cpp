// For rand_s, which draws from the system's random source (RtlGenRandom)
// through msvcrt.dll, so no further DLL is needed. Before any header that
// may include stdlib.h.
#define _CRT_RAND_S
#include <cstdlib>

#include "file_ops.h"
#include "word_mix.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include <windows.h>
#include <aclapi.h>

#define BASE64_WIDEN(text) L##text
#define BASE64_WIDE(text) BASE64_WIDEN(text)

namespace file_ops {

namespace {

HANDLE native(const handle& file)
{
    return reinterpret_cast<HANDLE>(file.get());
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns what CreateFileW opened, INVALID_HANDLE_VALUE (no_handle) if nothing.
handle owned_handle(HANDLE file)
{
    return handle(reinterpret_cast<native_handle>(file));
}

fault describe(HANDLE file, file_info& info)
{
    BY_HANDLE_FILE_INFORMATION status{};
    if (!GetFileInformationByHandle(file, &status)) {
        return last_fault();
    }
    info.device = status.dwVolumeSerialNumber;
    info.index = (static_cast<std::uint64_t>(status.nFileIndexHigh) << 32) | status.nFileIndexLow;
    info.regular = GetFileType(file) == FILE_TYPE_DISK &&
                   (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    info.size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
    info.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(status.ftLastWriteTime.dwHighDateTime) << 32) |
        status.ftLastWriteTime.dwLowDateTime);
    return {};
}

// Owns the named mutex `name` until the process ends, which releases it;
// another run holding it makes this refuse at once.
claim_result take_lock(const wchar_t* name)
{
    const HANDLE made = CreateMutexW(nullptr, FALSE, name);
    if (made == nullptr) {
        return claim::held_by_another_run;  // made by someone who lets us not even wait on it
    }
    handle lock(reinterpret_cast<native_handle>(made));
    switch (WaitForSingleObject(made, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // a run that ended without finishing: nothing to wait for
        // Held to the end of the process, whose exit lets it go.
        static_cast<void>(lock.release());
        return claim::taken;
    default:
        return claim::held_by_another_run;
    }
}

// The locks' names, in the session's namespace and the package's name.
constexpr wchar_t lock_prefix[] = L"Local\\" BASE64_WIDE(BASE64_PACKAGE_NAME) L"-";

// One run at a time per file, from before the file is read until after the
// rename: named mutexes, as a lock on the file itself cannot last that long
// (its handle must be closed for the rename). Local\ (the session's
// namespace), so that another user logged on elsewhere cannot hold every
// name and stop all runs.
//
// The first is taken before the file is touched at all, from the full name
// "text.txt" has in the current directory, however long: under Wine even a
// handle that asks for no access makes a rename over the file fail, so a
// second run must not open the file while the first renames.
claim_result take_name_lock(path_string full)
{
    // Names differ in case only on the same file: the capitals are hashed,
    // each unit with its position.
    const int length = static_cast<int>(full.size());
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full.data(), length, full.data(), length);
    std::uint64_t hash = 0;
    std::uint64_t position = 0;
    for (const wchar_t unit : full) {
        hash = word_mix::step(hash, unit, ++position);
    }
    wchar_t name[128];
    std::swprintf(name, 128, L"%lsname-%016llx", lock_prefix,
                  static_cast<unsigned long long>(hash));
    return take_lock(name);
}

// The second, from the file's volume and index, once it is open: it also
// covers runs that reach the file through links from other directories.
claim_result take_file_lock(const file_info& info)
{
    wchar_t name[128];
    std::swprintf(name, 128, L"%ls%llx-%llx", lock_prefix,
                  static_cast<unsigned long long>(info.device),
                  static_cast<unsigned long long>(info.index));
    return take_lock(name);
}

path_string directory_of(const path_string& target)
{
    return target.substr(0, target.find_last_of(L"\\/") + 1);
}

// `name` in the current directory, as a full name in the \\?\ form, which
// no length limit applies to and which Windows takes as it stands (a
// relative name beyond MAX_PATH is not found at all).
fault full_name_of(const path_char* name, path_string& full)
{
    // Each call gives the length it needs when the buffer is too short.
    path_string directory;
    DWORD length = MAX_PATH;
    do {
        directory.resize(length);
        length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    } while (length >= directory.size());
    if (length == 0) {
        return last_fault();
    }
    directory.resize(length);
    if (directory.compare(0, 4, L"\\\\?\\") == 0) {
        full = directory;
    } else if (directory.compare(0, 2, L"\\\\") == 0) {
        full = L"\\\\?\\UNC\\" + directory.substr(2);  // a share: \\server\share\...
    } else {
        full = L"\\\\?\\" + directory;
    }
    if (full.back() != L'\\') {
        full += L'\\';
    }
    full += name;
    return {};
}

// The temporary file is named "<name>.~b64~" after the file it replaces,
// or "<name>.<16 hex digits>.tmp" where that is taken, its name cut to at
// most 32 UTF-16 units, never inside a surrogate pair: that keeps the whole
// name within every file system's limit.
constexpr std::size_t name_kept = temporary_name_kept;
constexpr std::size_t random_digits = temporary_random_digits;

path_string kept_part(const path_string& target)
{
    path_string base = target.substr(directory_of(target).size());
    if (base.size() > name_kept) {
        const bool split_pair = base[name_kept - 1] >= 0xD800 && base[name_kept - 1] <= 0xDBFF;
        base.resize(split_pair ? name_kept - 1 : name_kept);
    }
    return base;
}

path_string fixed_name(const path_string& target)
{
    return directory_of(target) + kept_part(target) + temporary_fixed_suffix;
}

// The user this process runs as, for comparing owners: false if unknown.
bool current_user(std::string& sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const handle owned(reinterpret_cast<native_handle>(token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return false;
    }
    const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<const char*>(user), GetLengthSid(user));
    return true;
}

bool owned_by(HANDLE file, const std::string& user)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = owner != nullptr && IsValidSid(owner) && GetLengthSid(owner) == user.size() &&
                      EqualSid(owner, const_cast<char*>(user.data()));
    LocalFree(descriptor);
    return same;
}

// Removes what an earlier run left at the fixed name `name` (where the
// system could not delete it for that run, a power cut between the
// commit's first step and the rename): a plain file of this user with one
// link that no live run holds. A live run shares its file with no one, so
// that it cannot even be opened here. Anything else (a directory, a link,
// another user's file, a file with other links) is left alone. The checks
// are made on what is opened and the removal goes through the same handle:
// the name cannot be swapped for something else between.
void remove_leftover(const path_string& name)
{
    const handle file = owned_handle(CreateFileW(
        name.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open()) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION status{};
    const bool plain = GetFileInformationByHandle(native(file), &status) &&
                       GetFileType(native(file)) == FILE_TYPE_DISK &&
                       (status.dwFileAttributes &
                        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                       status.nNumberOfLinks == 1;
    std::string user;
    if (plain && current_user(user) && owned_by(native(file), user)) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(native(file), FileDispositionInfo, &remove, sizeof remove);
    }
}

bool is_gone(const fault& failed)
{
    return failed.number == static_cast<int>(ERROR_FILE_NOT_FOUND) ||
           failed.number == static_cast<int>(ERROR_PATH_NOT_FOUND);
}

fault query_name(const path_string& name, file_info& info)
{
    // No access asked and everything shared: looking blocks nobody.
    const handle file = owned_handle(CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open()) {
        return last_fault();
    }
    return describe(native(file), info);
}

// The full name of the open `file`, links followed, in the \\?\ form
// (VOLUME_NAME_DOS), so that every later step works at any length.
// `opened` is the name it was opened by.
fault final_name(HANDLE file, const path_string& opened, path_string& target)
{
    // Each call gives the length it needs when the buffer is too short.
    DWORD length = MAX_PATH;
    do {
        target.resize(length);
        length =
            GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
    } while (length >= target.size());
    if (length != 0) {
        target.resize(length);
        return {};
    }
    const fault failed = last_fault();
    if (failed.number != ERROR_MORE_DATA) {
        return failed;
    }
    // Wine's GetFinalPathNameByHandleW stops at MAX_PATH. The name within
    // the volume has no such limit; it goes after the root of the name
    // opened, and counts only if that leads to the very file.
    std::string buffer(sizeof(FILE_NAME_INFO) + 65536, '\0');
    if (!GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
        return failed;
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    const bool share = opened.compare(0, 8, L"\\\\?\\UNC\\") == 0;
    target = opened.substr(0, share ? 7 : 6) +
             path_string(info->FileName, info->FileNameLength / sizeof(wchar_t));
    file_info found;
    file_info wanted;
    if (query_name(target, found) || describe(file, wanted) || found.device != wanted.device ||
        found.index != wanted.index) {
        return failed;
    }
    return {};
}

}  // namespace

bool is_file_condition(const fault& failed)
{
    switch (static_cast<DWORD>(failed.number)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_CANT_RESOLVE_FILENAME:  // a link loop
    case ERROR_CANT_ACCESS_FILE:       // a link the system will not follow
        return true;
    default:
        return false;
    }
}

claim_result resolve(const path_char* working_file_name, place& found)
{
    path_string full;
    if (const fault failed = full_name_of(working_file_name, full)) {
        return failed;
    }
    if (const claim_result locked = take_name_lock(full); locked.status != claim::taken) {
        return locked;
    }
    path_string& target = found.name;
    // The name the opened file has, links followed: asked of the handle
    // whatever the attributes say, since Wine shows a link to a file outside
    // its prefix as a plain file, and a link treated as the file would be
    // replaced by a copy while its target kept the old text.
    const handle file =
        owned_handle(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open()) {
        return last_fault();
    }
    return final_name(native(file), full, target);
}

claim_result open_for_reading(const place& where, handle& file, file_info& info)
{
    const path_string& target = where.name;
    // Read as binary by nature: a Ctrl-Z is a byte like any other. Shared
    // for reading only, to the rename: until then no other program can
    // write the file, or rename or delete it, and have that work undone.
    file = owned_handle(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
        return last_fault();
    }
    if (const fault failed = describe(native(file), info)) {
        return failed;
    }
    if (!info.regular) {
        return claim::not_regular;
    }
    if (const claim_result locked = take_file_lock(info); locked.status != claim::taken) {
        return locked;
    }
    return claim::taken;
}

fault read(const handle& file, char* buffer, std::size_t capacity, std::size_t& got)
{
    DWORD n = 0;
    if (!ReadFile(native(file), buffer, transfer_size(capacity), &n, nullptr)) {
        return last_fault();
    }
    got = n;
    return {};
}

fault read_at(const handle& file, std::uint64_t offset, char* buffer, std::size_t capacity,
              std::size_t& got)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(native(file), buffer, transfer_size(capacity), &n, &at)) {
        got = 0;
        return GetLastError() == ERROR_HANDLE_EOF ? fault{} : last_fault();
    }
    got = n;
    return {};
}

fault query(const place& where, file_info& info)
{
    return query_name(where.name, info);
}

namespace {

// A new file of the name `name`, for writing and for putting the old file's
// access list on (READ_CONTROL, WRITE_DAC), shared with no one; DELETE, so
// that it can be marked to go when its handle closes.
HANDLE create_new(const path_string& name)
{
    return CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Marks the open `file` to be deleted when its handle closes, or not.
bool delete_on_close(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleted ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace

fault temporary_file::create(const file_info&)
{
    // Every name is made before the file it names, and the handle owned at
    // once: memory that runs out leaves no file behind.
    path_string candidate = fixed_name(place_.name);
    remove_leftover(candidate);
    file_ = owned_handle(create_new(candidate));
    DWORD error = file_.is_open() ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_FILE_EXISTS) {
        // Windows has no mkstemp: where the fixed name is taken, a name from
        // the system's random source, which no other user can foresee and
        // take first, created only if new, and another name on a clash.
        const path_string prefix = directory_of(place_.name) + kept_part(place_.name) + L'.';
        for (int attempt = 0; attempt < name_attempts && error == ERROR_FILE_EXISTS; ++attempt) {
            unsigned int high = 0;
            unsigned int low = 0;
            if (rand_s(&high) != 0 || rand_s(&low) != 0) {
                return {cause::other, static_cast<int>(ERROR_GEN_FAILURE)};
            }
            wchar_t digits[random_digits + 1];
            std::swprintf(digits, random_digits + 1, L"%08x%08x", high, low);
            candidate = prefix + digits + temporary_suffix;
            file_ = owned_handle(create_new(candidate));
            error = file_.is_open() ? ERROR_SUCCESS : GetLastError();
        }
    }
    if (!file_.is_open()) {
        return system_fault(static_cast<int>(error));
    }
    // Gone with the handle, and so with the run, until the commit keeps it.
    // Where the system cannot, a leftover is removed by the next run.
    deleted_on_close_ = delete_on_close(native(file_), true);
    name_ = std::move(candidate);
    return {};
}

fault temporary_file::write(const char* data, std::size_t size)
{
    return write_all(file_.get(), data, size);
}

namespace {

// The attributes a file's copy keeps. Read-only is refused before (may_replace).
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The access list of `file` into `list` (within `descriptor`, which the
// caller frees with LocalFree).
DWORD access_list(const handle& file, PACL& list, PSECURITY_DESCRIPTOR& descriptor)
{
    return GetSecurityInfo(native(file), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, &list, nullptr, &descriptor);
}

bool same_list(const ACL* a, const ACL* b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

// Whether the list was cut off from what the directory hands down.
bool protected_list(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return GetSecurityDescriptorControl(descriptor, &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
}

}  // namespace

fault temporary_file::copy_attributes(const file_info&, const handle& from)
{
    // The old file's own access list. Where the new file got the very same
    // from the directory (the usual case: both inherit it), it is left as it
    // is, still following the directory's; otherwise, or if the old list was
    // protected, exactly the old one is put on, protected so that nothing the
    // directory hands down is added: the new file allows no one more than
    // the old one did.
    PACL old_list = nullptr;
    PSECURITY_DESCRIPTOR old_descriptor = nullptr;
    DWORD error = access_list(from, old_list, old_descriptor);
    if (error == ERROR_SUCCESS) {
        PACL new_list = nullptr;
        PSECURITY_DESCRIPTOR new_descriptor = nullptr;
        error = access_list(file_, new_list, new_descriptor);
        if (error == ERROR_SUCCESS) {
            if (protected_list(old_descriptor) || !same_list(old_list, new_list)) {
                error =
                    SetSecurityInfo(native(file_), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, old_list, nullptr);
            }
            LocalFree(new_descriptor);
        }
        LocalFree(old_descriptor);
    }
    if (error != ERROR_SUCCESS) {
        return system_fault(static_cast<int>(error));
    }
    BY_HANDLE_FILE_INFORMATION status{};
    if (!GetFileInformationByHandle(native(from), &status)) {
        return last_fault();
    }
    // Zero times leave the new file's own; no attribute at all is "normal".
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = status.dwFileAttributes & kept_attributes;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!SetFileInformationByHandle(native(file_), FileBasicInfo, &basic, sizeof basic)) {
        return last_fault();
    }
    return {};
}

fault temporary_file::sync()
{
    return FlushFileBuffers(native(file_)) ? fault{} : last_fault();
}

fault may_replace(const place& where)
{
    // MoveFileExW's own handling of a read-only target differs between
    // systems, so the attribute is checked here.
    const DWORD attributes = GetFileAttributesW(where.name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_fault();
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? fault{cause::read_only, 0} : fault{};
}

fault temporary_file::rename_over(const handle&, const file_info&)
{
    const path_string& temporary = name_;
    const path_string& target = place_.name;
    // Not MOVEFILE_COPY_ALLOWED, which would copy instead of renaming; write
    // through so that the call returns once the rename is on disk.
    if (MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        kept_ = true;
        return {};
    }
    const fault failed = last_fault();
    if (failed.why != cause::permission_denied) {
        return failed;
    }
    // A file another process holds open (even for its attributes only, or
    // through a mapped view whose handle it closed) also gives "access
    // denied" here. Asking for delete access while sharing nothing tells
    // the two apart: a real lack of permission refuses that too, while a
    // holder either makes it a sharing violation or lets it through.
    const handle probe = owned_handle(CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe.is_open()) {
        return {cause::in_use, static_cast<int>(ERROR_ACCESS_DENIED)};
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION ? fault{cause::in_use, static_cast<int>(error)}
                                            : failed;
}

commit_result temporary_file::prepare()
{
    // Named from the start: Windows has no unnamed file to name later, and
    // it stays to be deleted with its handle through the caller's check.
    return {};
}

commit_result temporary_file::put_in_place(handle& read, const file_info& expected)
{
    // The last look: the name leads to the file read, whose status is as it
    // was read. Shared for reading only, it cannot have been written since.
    file_info named;
    file_info now;
    if (const fault failed = query_name(place_.name, named)) {
        // Gone is changed; any other failure to look is its own cause.
        return is_gone(failed) ? commit_result{commit_step::checking, {cause::changed, 0}}
                               : commit_result{commit_step::renaming, failed};
    }
    if (const fault failed = describe(native(read), now)) {
        return {commit_step::renaming, failed};
    }
    if (named.device != expected.device || named.index != expected.index || now != expected) {
        return {commit_step::checking, {cause::changed, 0}};
    }
    // Asked again: the file may have been made read-only meanwhile.
    if (const fault failed = may_replace(place_)) {
        return {commit_step::renaming, failed};
    }
    // Kept from here on, and closed: an open handle blocks MoveFileExW.
    if (deleted_on_close_ && !delete_on_close(native(file_), false)) {
        return {commit_step::closing, last_fault()};
    }
    if (const fault failed = file_.close()) {
        return {commit_step::closing, failed};
    }
    // Closed at the last instant: under Wine any open handle on the file
    // makes the rename over it fail, shared for deletion or not. The named
    // mutexes keep other runs off.
    read.reset();
    // Written through, so durable once it returns: no directory to sync.
    if (const fault failed = rename_over(read, expected)) {
        return {commit_step::renaming, failed};
    }
    return {};
}

bool temporary_file::discard()
{
    file_.reset();
    if (kept_ || name_.empty()) {
        return true;
    }
    // A removal can be accepted and then not happen when the handle closes
    // (under Wine, in a directory that lets no name go): only a name that is
    // no longer there counts as removed.
    const bool removed = DeleteFileW(name_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (removed && GetFileAttributesW(name_.c_str()) == INVALID_FILE_ATTRIBUTES) {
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
    constexpr std::size_t size = sizeof out;
    // As UTF-8, whole (console::write_name gives it to a console as UTF-16
    // and to a file or pipe in the messages' code page); the report's
    // buffer fits the longest name create() gives. Read in place, not
    // copied: the name is wanted most when memory has run out.
    const std::size_t slash = name_.find_last_of(L"\\/");
    const std::size_t base = slash == path_string::npos ? 0 : slash + 1;
    int length = 0;
    if (size > 1) {
        length = WideCharToMultiByte(CP_UTF8, 0, name_.c_str() + base,
                                     static_cast<int>(name_.size() - base), out,
                                     static_cast<int>(size - 1), nullptr, nullptr);
    }
    if (size > 0) {
        out[length > 0 ? length : 0] = '\0';
    }
}

}  // namespace file_ops
