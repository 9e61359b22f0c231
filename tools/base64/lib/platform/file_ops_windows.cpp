// The Windows file steps. Every step after resolve() names the file by the
// full \\?\ path that resolve() found, links followed, and two named mutexes
// keep other runs off it from before it is opened until after the rename.
// Its divisions: 1. handles, status and the locks; 2. finding the file;
// 3. opening and reading; 4. the temporary file's names and leftovers, and
// the steps Windows has no use for (temporary_steps.h); 5. the temporary
// file made, renamed and removed through its own handle
// (file_ops_rename_windows.inc); 6. the access list and the basic attributes
// (file_ops_attributes_windows.inc).
// For rand_s, which draws from the system's random source (RtlGenRandom)
// through msvcrt.dll, so no further DLL is needed. Before any header that
// may include stdlib.h.
#define _CRT_RAND_S
#include <cstdlib>

#include "file_ops.h"
#include "temporary_steps.h"
#include "word_mix.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <windows.h>
#include <aclapi.h>

namespace file_ops {

// ---- 1. Handles, status and the locks --------------------------------------

namespace {

HANDLE native(const handle& file)
{
    return reinterpret_cast<HANDLE>(file.get());
}

// Owns what CreateFileW opened, INVALID_HANDLE_VALUE (no_handle) if nothing.
handle owned_handle(HANDLE file)
{
    return handle(reinterpret_cast<native_handle>(file));
}

// `name` opened as it stands, a directory too (FILE_FLAG_BACKUP_SEMANTICS).
handle open_existing(const path_string& name, DWORD access, DWORD share, DWORD flags = 0)
{
    return owned_handle(CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// Whether two looks saw one file: its volume and its index there.
bool same_file(const file_info& a, const file_info& b)
{
    return a.device == b.device && a.index == b.index;
}

// Whether the open `file` is owned by the user this process runs as: false
// if either is unknown.
bool owned_by_runner(const handle& file)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const handle owned_token = owned_handle(token);
    // A user's SID is never longer than SECURITY_MAX_SID_SIZE.
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
        GetSecurityInfo(native(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = owner != nullptr && IsValidSid(owner) &&
                      EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    LocalFree(descriptor);
    return same;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// In the session's namespace, with the package's name.
constexpr wchar_t lock_prefix[] = L"Local\\" BASE64_PACKAGE_NAME L"-";

// Owns the named mutex lock_prefix and `format` (of `a` and `b`) until the
// process ends, which releases it; another run holding it makes this refuse
// at once.
claim_result take_lock(const wchar_t* format, std::uint64_t a, std::uint64_t b = 0)
{
    wchar_t name[128];
    std::swprintf(name, 128, format, lock_prefix, static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    const HANDLE made = CreateMutexW(nullptr, FALSE, name);
    if (made == nullptr) {
        return claim::held_by_another_run;  // made by someone who lets us not even wait on it
    }
    handle lock = owned_handle(made);
    switch (WaitForSingleObject(made, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // a run that ended without finishing: nothing to wait for
        static_cast<void>(lock.release());
        return claim::taken;
    default:
        return claim::held_by_another_run;
    }
}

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
    return take_lock(L"%lsname-%016llx", hash);
}

// The second, from the file's volume and index, once it is open: it also
// covers runs that reach the file through links from other directories.
claim_result take_file_lock(const file_info& info)
{
    return take_lock(L"%ls%llx-%llx", info.device, info.index);
}

fault describe_path(const path_string& name, file_info& info)
{
    // No access asked and everything shared: looking blocks nobody.
    const handle file = open_existing(name, 0, share_all);
    return file.is_open() ? steps::describe_open(file, info) : last_fault();
}

}  // namespace

fault steps::describe_open(const handle& file, file_info& info)
{
    BY_HANDLE_FILE_INFORMATION status{};
    if (!GetFileInformationByHandle(native(file), &status)) {
        return last_fault();
    }
    info.device = status.dwVolumeSerialNumber;
    info.index = (static_cast<std::uint64_t>(status.nFileIndexHigh) << 32) | status.nFileIndexLow;
    info.regular = GetFileType(native(file)) == FILE_TYPE_DISK &&
                   (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    info.size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
    // The change time moves with a rename, an attribute or an access list
    // set, which the write time does not show.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(native(file), FileBasicInfo, &basic, sizeof basic)) {
        return last_fault();
    }
    info.modified = basic.LastWriteTime.QuadPart;
    info.changed = basic.ChangeTime.QuadPart;
    return {};
}

bool steps::is_gone(const fault& failed)
{
    return failed.number == static_cast<int>(ERROR_FILE_NOT_FOUND) ||
           failed.number == static_cast<int>(ERROR_PATH_NOT_FOUND);
}

fault steps::leads_to(const place&, const path_string& name, const file_info& expected, bool& same)
{
    file_info named;
    same = false;
    if (const fault failed = describe_path(name, named)) {
        return is_gone(failed) ? fault{} : failed;
    }
    same = same_file(named, expected);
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
fault final_name(const handle& file, const path_string& opened, path_string& target)
{
    // Each call gives the length it needs when the buffer is too short.
    DWORD length = MAX_PATH;
    do {
        target.resize(length);
        length = GetFinalPathNameByHandleW(native(file), target.data(),
                                           static_cast<DWORD>(target.size()), 0);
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
    if (!GetFileInformationByHandleEx(native(file), FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
        return failed;
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    const bool share = opened.compare(0, 8, L"\\\\?\\UNC\\") == 0;
    target = opened.substr(0, share ? 7 : 6) +
             path_string(info->FileName, info->FileNameLength / sizeof(wchar_t));
    file_info found;
    file_info wanted;
    if (describe_path(target, found) || steps::describe_open(file, wanted) ||
        !same_file(found, wanted)) {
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
    // The name the opened file has, links followed: asked of the handle
    // whatever the attributes say, since Wine shows a link to a file outside
    // its prefix as a plain file, and a link treated as the file would be
    // replaced by a copy while its target kept the old text.
    const handle file = open_existing(full, FILE_READ_ATTRIBUTES, share_all);
    if (!file.is_open()) {
        return last_fault();
    }
    if (const fault failed = final_name(file, full, found.name)) {
        return failed;
    }
    // Held to ask what its volume can do; shared with all, it stops nobody.
    // Where it cannot be opened, the steps take the ways every volume has.
    found.directory = open_existing(directory_of(found.name), FILE_READ_ATTRIBUTES, share_all);
    return claim::taken;
}

// ---- 3. Opening and reading ------------------------------------------------

claim_result open_for_reading(const place& where, handle& file, file_info& info)
{
    // Read as binary by nature: a Ctrl-Z is a byte like any other. Shared
    // for reading only, to the rename: until then no other program can
    // write the file, or rename or delete it, and have that work undone.
    file = owned_handle(CreateFileW(where.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
        return last_fault();
    }
    if (const fault failed = steps::describe_open(file, info)) {
        return failed;
    }
    return info.regular ? take_file_lock(info) : claim::not_regular;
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

// ---- 4. The temporary file's names and leftovers ---------------------------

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

void steps::name_for_message(const path_string& name, char (&out)[longest_temporary_name + 1])
{
    // As UTF-8, whole (console::write_name gives it to a console as UTF-16
    // and to a file or pipe in the messages' code page); the report's
    // buffer fits the longest temporary name. Read in place, not
    // copied: the name is wanted most when memory has run out.
    const std::size_t slash = name.find_last_of(L"\\/");
    const std::size_t base = slash == path_string::npos ? 0 : slash + 1;
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, name.c_str() + base, static_cast<int>(name.size() - base),
                            out, static_cast<int>(sizeof out - 1), nullptr, nullptr);
    out[length > 0 ? length : 0] = '\0';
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

// A live run shares its file with no one, so that it cannot even be opened
// here. The checks are made on what is opened and the removal goes through
// the same handle: the name cannot be swapped for something else between.
// What was opened must have the fixed name itself (letters of any case
// alike, as Windows compares names): Wine opens a link's target whatever the
// flags ask, and that file is no leftover.
bool steps::open_leftover(const place&, const path_string& name, const file_info&, handle& opened,
                          leftover_facts& facts)
{
    opened = open_existing(name, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0,
                           FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION status{};
    path_string found;
    if (!opened.is_open() || !GetFileInformationByHandle(native(opened), &status) ||
        final_name(opened, name, found) ||
        CompareStringOrdinal(found.data(), static_cast<int>(found.size()), name.data(),
                             static_cast<int>(name.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    facts.regular =
        GetFileType(native(opened)) == FILE_TYPE_DISK &&
        (status.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (facts.regular && status.nNumberOfLinks == 1 && owned_by_runner(opened)) {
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

fault steps::sync_rename(const place&, handle&)
{
    return {};  // written through, so durable once the rename returns
}

// What Windows has no step for. A file is named from the start, and
// MoveFileExW and DeleteFileW tell a refusal themselves. There is no
// exchange of two names, so the plain rename always follows, nothing is ever
// parked at the fixed name and nothing undone: the directory's lock is taken
// as held (the named mutexes keep runs on one file apart), and no other
// program's file is ever moved or marked.

fault steps::refuse_unremovable(const place&)
{
    return {};
}

steps::attempt_result steps::create_unnamed(const place&, handle&)
{
    return {attempt::impossible, {}};
}

steps::attempt_result steps::link_unnamed(const place&, const handle&, const path_string&)
{
    return {attempt::made, {}};
}

fault steps::exchange_names(const place&, const path_string&)
{
    return {cause::other, static_cast<int>(ERROR_NOT_SUPPORTED)};
}

bool steps::cannot_exchange(const fault&)
{
    return true;
}

fault steps::lock_directory(const place&, handle&, bool& locked)
{
    locked = true;
    return {};
}

steps::attempt_result steps::move_to_free_name(const place&, const path_string&, const path_string&)
{
    return {attempt::impossible, {}};
}

void steps::mark_theirs(const place&, const path_string&, const handle&) {}

}  // namespace file_ops

#include "file_ops_rename_windows.inc"
#include "file_ops_attributes_windows.inc"
