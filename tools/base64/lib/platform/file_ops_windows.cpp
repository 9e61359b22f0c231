// The Windows file steps. Every step after resolve() names the file by the
// full \\?\ path that resolve() found, links followed, and two named mutexes
// keep other runs off it from before it is opened until after the rename;
// the temporary file is renamed and removed through its own handle, and
// the working file held as long as its volume lets the rename succeed.
// Its divisions: 1. handles, status and the locks; 2. finding the file;
// 3. opening and reading; 4. the temporary file's steps (temporary_steps.h);
// 5. the access list and the basic attributes.
// For rand_s, which draws from the system's random source (RtlGenRandom)
// through msvcrt.dll, so no further DLL is needed. Before any header that
// may include stdlib.h.
#define _CRT_RAND_S
#include <cstdlib>

#include "file_ops.h"
#include "temporary_steps.h"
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

// ---- 1. Handles and status -------------------------------------------------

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

fault describe_open(HANDLE file, file_info& info)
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
    // The change time moves with a rename, an attribute or an access list
    // set, which the write time does not show.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return last_fault();
    }
    info.native.changed = basic.ChangeTime.QuadPart;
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

bool is_gone(const fault& failed)
{
    return failed.number == static_cast<int>(ERROR_FILE_NOT_FOUND) ||
           failed.number == static_cast<int>(ERROR_PATH_NOT_FOUND);
}

fault describe_path(const path_string& name, file_info& info)
{
    // No access asked and everything shared: looking blocks nobody.
    const handle file = owned_handle(CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open()) {
        return last_fault();
    }
    return describe_open(native(file), info);
}

}  // namespace

fault steps::describe_open(const handle& file, file_info& info)
{
    return file_ops::describe_open(native(file), info);
}

// Gone is elsewhere; any other failure to look is its own cause.
fault steps::leads_to(const place&, const path_string& name, const file_info& expected, bool& same)
{
    file_info named;
    same = false;
    if (const fault failed = describe_path(name, named)) {
        return is_gone(failed) ? fault{} : failed;
    }
    same = named.device == expected.device && named.index == expected.index;
    return {};
}

fault describe_by_name(const place& where, file_info& info)
{
    return describe_path(where.name, info);
}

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

// ---- 2. Finding the file ---------------------------------------------------

namespace {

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
    if (describe_path(target, found) || describe_open(file, wanted) ||
        found.device != wanted.device || found.index != wanted.index) {
        return failed;
    }
    return {};
}

}  // namespace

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
    if (const fault failed = final_name(native(file), full, target)) {
        return failed;
    }
    // Held to ask what its volume can do; shared with all, it stops nobody.
    // Where it cannot be opened, the steps take the ways every volume has.
    found.directory =
        owned_handle(CreateFileW(directory_of(target).c_str(), FILE_READ_ATTRIBUTES, share_all,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return claim::taken;
}

// ---- 3. Opening and reading ------------------------------------------------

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
    if (const fault failed = describe_open(native(file), info)) {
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

// ---- 4. The temporary file's steps -----------------------------------------

// The file's name cut to at most temporary_name_base_units UTF-16 units, never
// inside a surrogate pair, in its directory.
path_string steps::name_beside(const place& where, const path_string& suffix)
{
    const path_string directory = directory_of(where.name);
    path_string base = where.name.substr(directory.size());
    if (base.size() > temporary_name_base_units) {
        const wchar_t last = base[temporary_name_base_units - 1];
        base.resize(last >= 0xD800 && last <= 0xDBFF ? temporary_name_base_units - 1
                                                     : temporary_name_base_units);
    }
    return directory + base + suffix;
}

// Windows has no mkstemp: rand_s draws from the system's random source,
// which no other user can foresee.
fault steps::random_bytes(unsigned char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; i += sizeof(unsigned int)) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) {
            return {cause::other, static_cast<int>(ERROR_GEN_FAILURE)};
        }
        std::memcpy(bytes + i, &word, size - i < sizeof word ? size - i : sizeof word);
    }
    return {};
}

fault steps::refuse_unremovable(const place&)
{
    return {};  // MoveFileExW and DeleteFileW tell a refusal themselves
}

steps::attempt_result steps::create_unnamed(const place&, handle&)
{
    return {attempt::impossible, {}};  // no unnamed file to name later
}

namespace {

// The classes of Windows 10 (1607 and later) that mingw-w64 declares only
// for a newer target than the programs ask for; their numbers are fixed.
constexpr auto disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Not in mingw-w64's headers either: a volume that deletes and renames
// over files others hold open (sharing deletion) as POSIX does, NTFS and
// ReFS from Windows 10 1709 on. Wine does not say it.
constexpr DWORD supports_posix_unlink_rename = 0x00000400;

bool replaces_open_files(const place& where)
{
    DWORD flags = 0;
    return where.directory.is_open() &&
           GetVolumeInformationByHandleW(native(where.directory), nullptr, 0, nullptr, nullptr,
                                         &flags, nullptr, 0) &&
           (flags & supports_posix_unlink_rename) != 0;
}

// Marks the open `file` to be deleted when its handle closes, or not.
bool delete_on_close(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleted ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Sets or clears the deletion that FILE_FLAG_DELETE_ON_CLOSE asked for.
// Only Windows 10 1809 and later can clear it; elsewhere the class is
// refused, and a file made with the flag could never be spared.
bool on_close_deletion(HANDLE file, bool deleted)
{
    FILE_DISPOSITION_INFO_EX disposition{};
    disposition.Flags = FILE_DISPOSITION_FLAG_ON_CLOSE;
    if (deleted) {
        disposition.Flags |= FILE_DISPOSITION_FLAG_DELETE;
    }
    return SetFileInformationByHandle(file, disposition_info_ex, &disposition,
                                      sizeof disposition) != 0;
}

// For writing and for putting the old file's access list on (READ_CONTROL,
// WRITE_DAC), shared with no one; DELETE, so that it can be deleted with its
// handle and renamed through it. Written through, as MOVEFILE_WRITE_THROUGH
// opens the file it renames: the rename through this handle is on disk when
// it returns.
HANDLE create_new(const path_string& name, DWORD flags)
{
    return CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | flags,
                       nullptr);
}

}  // namespace

// Deleted with its handle from the creating call on where the commit can
// clear that (a volume that replaces open files, on Windows 10 1809 and
// later): a run killed at any point before the commit leaves nothing. The
// flag is set once more through the handle to learn that the class is
// there (nothing changes where it is); refused, the file goes at once and
// is made again plainly. Marked just after, a run killed between the two
// calls leaves an empty file, which the next run removes.
steps::attempt_result steps::create_named(const place& where, const path_string& name, handle& file,
                                          deletion& how)
{
    how = deletion::none;
    if (replaces_open_files(where)) {
        file = owned_handle(create_new(name, FILE_FLAG_DELETE_ON_CLOSE));
        if (file.is_open() && on_close_deletion(native(file), true)) {
            how = deletion::on_close;
            return {};
        }
        file.reset();
    }
    file = owned_handle(create_new(name, 0));
    if (!file.is_open()) {
        const DWORD error = GetLastError();
        return {error == ERROR_FILE_EXISTS ? attempt::name_taken : attempt::failed,
                system_fault(static_cast<int>(error))};
    }
    if (delete_on_close(native(file), true)) {
        how = deletion::marked;
    }
    return {};
}

steps::attempt_result steps::link_unnamed(const place&, const handle&, const path_string&)
{
    return {attempt::made, {}};  // named from the start
}

namespace {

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

}  // namespace

// Whether `a` and `b` are one name, as Windows compares names: letters of
// any case alike.
bool same_name(const path_string& a, const path_string& b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A live run shares its file with no one, so that it cannot even be opened
// here. The checks are made on what is opened and the removal goes through
// the same handle: the name cannot be swapped for something else between.
// What was opened must have the fixed name itself: Wine opens a link's
// target whatever the flags ask, and that file is no leftover.
bool steps::open_leftover(const place&, const path_string& name, const file_info&, handle& opened,
                          leftover_facts& facts)
{
    opened = owned_handle(CreateFileW(
        name.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION status{};
    path_string found;
    if (!opened.is_open() || !GetFileInformationByHandle(native(opened), &status) ||
        final_name(native(opened), name, found) || !same_name(found, name)) {
        return false;
    }
    facts.regular =
        GetFileType(native(opened)) == FILE_TYPE_DISK &&
        (status.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    std::string user;
    if (facts.regular && status.nNumberOfLinks == 1 && current_user(user) &&
        owned_by(native(opened), user)) {
        facts.owner = owner_kind::runner;
    }
    return true;
}

bool steps::held_by_live_run(const handle&)
{
    return false;  // a held one could not have been opened
}

fault steps::sync(const handle& file)
{
    return FlushFileBuffers(native(file)) ? fault{} : last_fault();
}

// Spared from deletion from here on. Both files stay open: the rename goes through the
// temporary file's handle, and the working file is let go only as late as
// the volume asks (rename_over).
fault steps::close_for_rename(handle& temporary, deletion how, handle&)
{
    const bool spared = how == deletion::on_close ? on_close_deletion(native(temporary), false)
                        : how == deletion::marked ? delete_on_close(native(temporary), false)
                                                  : true;
    return spared ? fault{} : last_fault();
}

fault steps::exchange_names(const place&, const path_string&)
{
    return {cause::other, static_cast<int>(ERROR_NOT_SUPPORTED)};
}

bool steps::cannot_exchange(const fault&)
{
    return true;
}

namespace {

// The longest full name Windows has, in UTF-16 units.
constexpr std::size_t longest_path = 32767;

// Renames the open `file` over `target`: POSIX-style (FileRenameInfoEx:
// what others hold open of the target, sharing deletion, keeps the old
// file) or plainly (FileRenameInfo: the target must not be open at all).
// The request is built on the stack, so that the commit allocates nothing.
// The error, ERROR_SUCCESS if renamed.
DWORD rename_open_file(HANDLE file, const path_string& target, bool posix)
{
    alignas(FILE_RENAME_INFO) unsigned char
        request[sizeof(FILE_RENAME_INFO) + longest_path * sizeof(wchar_t)] = {};
    if (target.size() > longest_path) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request);
    // Flags and ReplaceIfExists share their first byte: 1 is "replace".
    rename->Flags =
        posix ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS : TRUE;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    return SetFileInformationByHandle(
               file, posix ? rename_info_ex : FileRenameInfo, request,
               static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + rename->FileNameLength))
               ? ERROR_SUCCESS
               : GetLastError();
}

// A call this system or file system does not have: the next way is tried.
bool not_offered(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_LEVEL;
}

// Whether some program has marked the file open as `file` to be deleted.
bool delete_pending(HANDLE file)
{
    FILE_STANDARD_INFO standard{};
    return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
           standard.DeletePending;
}

}  // namespace

fault rename_refusal(std::uint32_t error, const place& where, const file_info& expected)
{
    const path_string& target = where.name;
    const fault failed = system_fault(static_cast<int>(error));
    if (failed.why != cause::permission_denied && failed.why != cause::in_use) {
        return failed;
    }
    file_info now;
    const fault looked = describe_path(target, now);
    if (is_gone(looked) || looked.why == cause::permission_denied ||
        (!looked && (now.device != expected.device || now.index != expected.index))) {
        return {cause::changed, 0};
    }
    if (failed.why == cause::in_use) {
        return failed;
    }
    // Asking for delete access while sharing nothing tells a holder from a
    // want of permission: a holder makes it a sharing violation or lets it
    // through, a want of permission refuses it too.
    const handle probe = owned_handle(CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe.is_open()) {
        return {cause::in_use, static_cast<int>(ERROR_ACCESS_DENIED)};
    }
    const DWORD probed = GetLastError();
    if (is_gone(system_fault(static_cast<int>(probed)))) {
        return {cause::changed, 0};
    }
    return probed == ERROR_SHARING_VIOLATION ? fault{cause::in_use, static_cast<int>(probed)}
                                             : failed;
}

// Where the volume renames over files held open, the old file stays held
// through the rename: by a second handle shared for reading and deleting
// (the rename needs that), so that no other program can start to write it,
// and a delete mark set on it meanwhile is seen just before. Elsewhere (Wine,
// older systems, FAT, most shares) any open handle on the target makes the
// rename fail: the working file is let go just before it, and the new one
// renamed through its own handle, which shares nothing; where that class is
// refused too, by name once closed (MoveFileExW, not MOVEFILE_COPY_ALLOWED,
// which would copy instead of renaming).
fault steps::rename_over(const place& where, const path_string& name, handle& temporary,
                         handle& working, const file_info& expected)
{
    const path_string& target = where.name;
    if (replaces_open_files(where)) {
        const handle holder = owned_handle(
            ReOpenFile(native(working), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
        if (holder.is_open()) {
            working.reset();
            if (delete_pending(native(holder))) {
                return {cause::changed, 0};
            }
            const DWORD error = rename_open_file(native(temporary), target, true);
            if (error == ERROR_SUCCESS) {
                return {};
            }
            if (!not_offered(error)) {
                return rename_refusal(error, where, expected);
            }
        }
    }
    working.reset();
    DWORD error = rename_open_file(native(temporary), target, false);
    if (not_offered(error)) {
        if (const fault failed = temporary.close()) {
            return failed;
        }
        error = MoveFileExW(name.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                    ? ERROR_SUCCESS
                    : GetLastError();
    }
    return error == ERROR_SUCCESS ? fault{} : rename_refusal(error, where, expected);
}

// A removal can be accepted and then not happen when the handle closes
// (under Wine, in a directory that lets no name go): only a name that is no
// longer there counts as removed.
bool steps::remove_name(const place&, const path_string& name)
{
    const bool removed = DeleteFileW(name.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    return removed && GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Through the handle while it is open: the name may lead elsewhere by now
// (its directory renamed), the file it is does not, so `aside` is not needed.
steps::removal steps::remove_own(const place& where, const path_string& name, const path_string&,
                                 handle& file)
{
    if (!file.is_open()) {
        return remove_name(where, name) ? removal::removed : removal::stays;
    }
    const bool marked = delete_on_close(native(file), true);
    file.reset();
    return marked && GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES ? removal::removed
                                                                                 : removal::stays;
}

// No FIFO can stand at a name here: the look is open_leftover's own, and
// this one says only whether something is there that could be a file.
bool steps::look_at_leftover(const place&, const path_string& name, const file_info&, const handle&,
                             leftover_facts& facts)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    facts.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    facts.owner = owner_kind::runner;  // told by open_leftover, which may open it
    return true;
}

// Opened sharing nothing, checked and marked to go through that handle: the
// name cannot lead elsewhere between. `aside` is not needed here.
steps::removal steps::remove_if_same(const place& where, const path_string& name,
                                     const path_string&, const file_info& expected)
{
    handle opened;
    leftover_facts facts;
    file_info status;
    if (!open_leftover(where, name, expected, opened, facts)) {
        return removal::not_the_file;
    }
    if (file_ops::describe_open(native(opened), status) || status.device != expected.device ||
        status.index != expected.index) {
        return removal::not_the_file;
    }
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(native(opened), FileDispositionInfo, &remove, sizeof remove);
    opened.reset();
    return GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES ? removal::removed
                                                                       : removal::stays;
}

steps::attempt_result steps::move_to_free_name(const place&, const path_string& from,
                                               const path_string& to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD error = GetLastError();
    return {error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? attempt::name_taken
                                                                        : attempt::failed,
            last_fault()};
}

void steps::mark_theirs(const place&, const path_string&, const handle&)
{
    // A no-op: there is no exchange here, so nothing is ever parked.
}

fault steps::lock_directory(const place&, handle&, bool& locked)
{
    // A no-op, taken as held: with no exchange nothing is ever parked at the
    // fixed name, and the named mutexes keep runs on one file apart.
    locked = true;
    return {};
}

fault steps::attributes_digest(const handle&, std::uint64_t& digest)
{
    digest = 0;  // none compared: there is no exchange to look after
    return {};
}

bool steps::is_gone(const fault& failed)
{
    return file_ops::is_gone(failed);
}

fault steps::sync_rename(const place&, handle&)
{
    return {};  // written through, so durable once the rename returns
}

void steps::name_for_message(const path_string& name, char (&out)[longest_temporary_name + 1])
{
    constexpr std::size_t size = sizeof out;
    // As UTF-8, whole (console::write_name gives it to a console as UTF-16
    // and to a file or pipe in the messages' code page); the report's
    // buffer fits the longest temporary name. Read in place, not
    // copied: the name is wanted most when memory has run out.
    const std::size_t slash = name.find_last_of(L"\\/");
    const std::size_t base = slash == path_string::npos ? 0 : slash + 1;
    int length = 0;
    if (size > 1) {
        length = WideCharToMultiByte(CP_UTF8, 0, name.c_str() + base,
                                     static_cast<int>(name.size() - base), out,
                                     static_cast<int>(size - 1), nullptr, nullptr);
    }
    if (size > 0) {
        out[length > 0 ? length : 0] = '\0';
    }
}

// ---- 5. Attributes ---------------------------------------------------------

namespace {

// The attributes a file's copy gets. Read-only is refused before (may_replace).
constexpr DWORD copied_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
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

// The old file's own access list. Where the new file got the very same from
// the directory (the usual case: both inherit it), it is left as it is,
// still following the directory's; otherwise, or if the old list was
// protected, exactly the old one is put on, protected so that nothing the
// directory hands down is added: the new file allows no one more than the
// old one did.
fault copy_access_list(const handle& to, const handle& from)
{
    PACL old_list = nullptr;
    PSECURITY_DESCRIPTOR old_descriptor = nullptr;
    DWORD error = access_list(from, old_list, old_descriptor);
    if (error == ERROR_SUCCESS) {
        PACL new_list = nullptr;
        PSECURITY_DESCRIPTOR new_descriptor = nullptr;
        error = access_list(to, new_list, new_descriptor);
        if (error == ERROR_SUCCESS) {
            if (protected_list(old_descriptor) || !same_list(old_list, new_list)) {
                error =
                    SetSecurityInfo(native(to), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, old_list, nullptr);
            }
            LocalFree(new_descriptor);
        }
        LocalFree(old_descriptor);
    }
    return error == ERROR_SUCCESS ? fault{} : system_fault(static_cast<int>(error));
}

// Hidden, system, archive and not-indexed as the old file has them; zero
// times leave the new file's own; no attribute at all is "normal".
fault copy_basic_attributes(const handle& to, const handle& from)
{
    BY_HANDLE_FILE_INFORMATION status{};
    if (!GetFileInformationByHandle(native(from), &status)) {
        return last_fault();
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = status.dwFileAttributes & copied_attributes;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!SetFileInformationByHandle(native(to), FileBasicInfo, &basic, sizeof basic)) {
        return last_fault();
    }
    return {};
}

}  // namespace

fault steps::copy_attributes(const handle& to, const file_info&, const handle& from,
                             std::uint64_t& copied)
{
    copied = 0;  // nothing is compared after the rename here
    if (const fault failed = copy_access_list(to, from)) {
        return failed;
    }
    return copy_basic_attributes(to, from);
}

}  // namespace file_ops
