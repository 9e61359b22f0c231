// For rand_s, which draws from the system's random source (RtlGenRandom)
// through msvcrt.dll, so no further DLL is needed. Before any header that
// may include stdlib.h.
#define _CRT_RAND_S
#include <cstdlib>

#include "file_ops.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

namespace file_ops {

namespace {

fault from_windows_error(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return {cause::permission_denied, static_cast<int>(error)};
    case ERROR_WRITE_PROTECT:
        return {cause::read_only_file_system, static_cast<int>(error)};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return {cause::no_space, static_cast<int>(error)};
    case ERROR_FILE_TOO_LARGE:
        return {cause::file_too_large, static_cast<int>(error)};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return {cause::in_use, static_cast<int>(error)};
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return {cause::io_error, static_cast<int>(error)};
    case ERROR_FILENAME_EXCED_RANGE:
        return {cause::name_too_long, static_cast<int>(error)};
    default:
        return {cause::other, static_cast<int>(error)};
    }
}

fault last_fault()
{
    return from_windows_error(GetLastError());
}

HANDLE native(handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Set while no temporary file exists: a console event that would end the
// run waits for it. Manual-reset, so that every waiting event goes on.
HANDLE replace_finished()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

// Runs on a thread of its own for each console event. Windows ends the
// process when this returns, or a few seconds after a close, logoff or
// shutdown event; the replace takes far less than that.
BOOL WINAPI console_event(DWORD)
{
    WaitForSingleObject(replace_finished(), INFINITE);
    return FALSE;  // the default handling: the process ends
}

// Owns the named mutex `name` until the process ends, which releases it;
// another run holding it makes this refuse at once. No system error number
// in the refusal: working_file.cpp tells it from a sharing violation by that.
fault take_lock(const wchar_t* name)
{
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr) {
        return {cause::in_use, 0};  // made by someone who lets us not even wait on it
    }
    switch (WaitForSingleObject(lock, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // a run that ended without finishing: nothing to wait for
        return {};
    default:
        CloseHandle(lock);
        return {cause::in_use, 0};
    }
}

// One run at a time per file, from before the file is read until after the
// rename: named mutexes, as a lock on the file itself cannot last that long
// (its handle must be closed for the rename). Local\ (the session's
// namespace), so that another user logged on elsewhere cannot hold every
// name and stop all runs.
//
// The first is taken before the file is touched at all, from the full name
// "text.txt" has in the current directory: under Wine even a handle that
// asks for no access makes a rename over the file fail, so a second run
// must not open the file while the first renames.
fault take_name_lock(const path_char* working_file_name)
{
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(working_file_name, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        return {};  // a name too long for this: the file's own lock still holds
    }
    // Names differ in case only on the same file; FNV-1a of the capitals.
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full, static_cast<int>(length), full,
                 static_cast<int>(length));
    std::uint64_t hash = 14695981039346656037ULL;
    for (DWORD i = 0; i < length; ++i) {
        hash = (hash ^ full[i]) * 1099511628211ULL;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\base64-tools-name-%016llx", static_cast<unsigned long long>(hash));
    return take_lock(name);
}

// The second, from the file's volume and index, once it is open: it also
// covers runs that reach the file through links from other directories.
fault take_file_lock(const file_info& info)
{
    wchar_t name[96];
    std::swprintf(name, 96, L"Local\\base64-tools-%llx-%llx",
                  static_cast<unsigned long long>(info.device),
                  static_cast<unsigned long long>(info.index));
    return take_lock(name);
}

path_string directory_of(const path_string& target)
{
    return target.substr(0, target.find_last_of(L"\\/") + 1);
}

}  // namespace

const char newline[] = "\r\n";
const bool slash_options = true;

place::~place()
{
    // Nothing held: Windows names the file by its full path.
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

fault resolve(const path_char* working_file_name, place& found)
{
    if (const fault failed = take_name_lock(working_file_name)) {
        return failed;
    }
    path_string& target = found.name;
    // The name the opened file has, links followed: asked of the handle
    // whatever the attributes say, since Wine shows a link to a file outside
    // its prefix as a plain file, and a link treated as the file would be
    // replaced by a copy while its target kept the old text.
    HANDLE file = CreateFileW(working_file_name, FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_fault();
    }
    // Each call gives the length it needs when the buffer is too short.
    DWORD length = MAX_PATH;
    do {
        target.resize(length);
        length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
    } while (length >= target.size());
    const fault failed = length == 0 ? last_fault() : fault{};
    CloseHandle(file);
    target.resize(length);
    return failed;
}

fault open_for_reading(const place& where, handle& file, file_info& info)
{
    const path_string& target = where.name;
    // Read as binary by nature: a Ctrl-Z is a byte like any other. Sharing
    // everything, delete included: a program that holds the file with delete
    // access must not make it unreadable to us.
    HANDLE opened = CreateFileW(target.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return last_fault();
    }
    fault failed = describe(opened, info);
    if (!failed) {
        failed = take_file_lock(info);
    }
    if (failed) {
        CloseHandle(opened);
        return failed;
    }
    file = reinterpret_cast<handle>(opened);
    return {};
}

fault lock(handle)
{
    // Nothing more to do: the named mutexes taken by resolve and
    // open_for_reading already keep a second run off the file.
    return {};
}

fault read(handle file, char* buffer, std::size_t capacity, std::size_t& got)
{
    DWORD n = 0;
    const DWORD chunk = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    if (!ReadFile(native(file), buffer, chunk, &n, nullptr)) {
        return last_fault();
    }
    got = n;
    return {};
}

fault read_at(handle file, std::uint64_t offset, char* buffer, std::size_t capacity,
              std::size_t& got)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    if (!ReadFile(native(file), buffer, chunk, &n, &at)) {
        got = 0;
        return GetLastError() == ERROR_HANDLE_EOF ? fault{} : last_fault();
    }
    got = n;
    return {};
}

fault describe(handle file, file_info& info)
{
    return describe(native(file), info);
}

fault close(handle file)
{
    return CloseHandle(native(file)) ? fault{} : last_fault();
}

fault query(const place& where, file_info& info)
{
    // No access asked and everything shared: looking blocks nobody.
    HANDLE file = CreateFileW(where.name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_fault();
    }
    const fault failed = describe(file, info);
    CloseHandle(file);
    return failed;
}

fault temporary_file::create()
{
    const path_string directory = directory_of(place_.name);
    const path_string base = place_.name.substr(directory.size());
    // Windows has no mkstemp: a name from the system's random source, which
    // no other user can foresee and take first, created only if new, and
    // another name on a clash.
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) {
            return {cause::other, static_cast<int>(ERROR_GEN_FAILURE)};
        }
        wchar_t name[64];
        std::swprintf(name, 64, L"%.32ls.%08x%08x.tmp", base.c_str(), high, low);
        const path_string candidate = directory + name;
        HANDLE created = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            name_ = candidate;
            file_ = reinterpret_cast<handle>(created);
            return {};
        }
        error = GetLastError();
    }
    return from_windows_error(error);
}

fault temporary_file::write(const char* data, std::size_t size)
{
    return file_ops::write(file_, data, size);
}

fault write(handle file, const char* data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(native(file), data, chunk, &written, nullptr)) {
            return last_fault();
        }
        data += written;
        size -= written;
    }
    return {};
}

fault temporary_file::copy_attributes(const file_info&, handle)
{
    // Nothing to copy: the new file takes its access rights from the
    // directory, as a file saved there would, and a read-only file is refused
    // before it could lose that attribute (may_replace).
    return {};
}

fault temporary_file::sync()
{
    return FlushFileBuffers(native(file_)) ? fault{} : last_fault();
}

fault temporary_file::prepare_rename()
{
    // Named from the start: Windows has no unnamed file to name later.
    return {};
}

fault temporary_file::finish_writing()
{
    // Closed before the rename: an open handle blocks MoveFileExW.
    const HANDLE file = native(file_);
    file_ = no_handle;
    return CloseHandle(file) ? fault{} : last_fault();
}

void release_before_rename(handle& file)
{
    // Under Wine any open handle on the file makes the rename over it fail,
    // shared for deletion or not; the named mutexes keep other runs off.
    CloseHandle(native(file));
    file = no_handle;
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

fault temporary_file::rename_over()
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
    // A file another process holds open also gives "access denied" here,
    // even when that process shares delete. Asking for delete access while
    // sharing nothing tells the two apart: any other open handle with read,
    // write or delete access makes that a sharing violation, while a real
    // lack of permission is refused first.
    HANDLE probe = CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return failed;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? fault{cause::in_use, ERROR_SHARING_VIOLATION}
                                                     : failed;
}

bool temporary_file::discard()
{
    if (file_ != no_handle) {
        CloseHandle(native(file_));
        file_ = no_handle;
    }
    if (kept_ || name_.empty()) {
        return true;
    }
    if (DeleteFileW(name_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) {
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
    // The name the tools gave it is ASCII.
    const std::size_t slash = name_.find_last_of(L"\\/");
    std::snprintf(out, size, "%ls", name_.c_str() + (slash == path_string::npos ? 0 : slash + 1));
}

fault sync_directory(const place&)
{
    // Nothing to do: MOVEFILE_WRITE_THROUGH has already made the rename durable.
    return {};
}

void ignore_write_signals()
{
    // Windows has neither signal: such writes fail and are reported anyway.
}

interrupt_guard::interrupt_guard()
{
    // Ctrl-C is ignored while the temporary file exists; Ctrl-Break, closing
    // the console window, logoff and shutdown wait in console_event.
    // There is no file-size limit signal to ignore.
    static const bool installed = SetConsoleCtrlHandler(console_event, TRUE) != 0;
    static_cast<void>(installed);
    ResetEvent(replace_finished());
    // Whether Ctrl-C was ignored before cannot be read back: the guard's end
    // honours it again, as a run from a console starts.
    ignored_ = SetConsoleCtrlHandler(nullptr, TRUE) != 0;
}

interrupt_guard::~interrupt_guard()
{
    if (ignored_) {
        SetConsoleCtrlHandler(nullptr, FALSE);
    }
    SetEvent(replace_finished());
}

}  // namespace file_ops
