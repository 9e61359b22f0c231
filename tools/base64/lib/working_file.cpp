#include "working_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <istream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char working_file_name[] = "text.txt";

}  // namespace

bool is_token_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

outcome read_first_token(std::istream& in, char* token, std::size_t size)
{
    token[0] = '\0';
    // The width keeps the extraction inside the buffer whatever the file holds.
    const int width = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    in >> std::setw(width) >> token;
    if (in.bad()) {
        return outcome::cannot_open;
    }
    if (in.fail()) {
        // Nothing but whitespace: the empty token.
        token[0] = '\0';
        return outcome::done;
    }
    // A full buffer followed by more token bytes means the token was cut.
    const auto next = in.peek();
    if (in.bad()) {
        return outcome::cannot_open;
    }
    if (next != std::istream::traits_type::eof() &&
        !is_token_space(static_cast<unsigned char>(next))) {
        return outcome::token_too_long;
    }
    return outcome::done;
}

outcome load_working_token(char* token, std::size_t size)
{
    std::ifstream in(working_file_name);
    if (!in.is_open()) {
        return outcome::cannot_open;
    }
    const outcome result = read_first_token(in, token, size);
    // Closed before the file is replaced: an open handle blocks that on Windows.
    in.close();
    return result;
}

#ifdef _WIN32

namespace {

// Text files there end lines with CR LF; the data is written as binary so
// each LF becomes CR LF exactly once, whatever the runtime's text mode does.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const unsigned chunk = size > 0x40000000 ? 0x40000000U : static_cast<unsigned>(size);
        const int written = _write(fd, data, chunk);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_text(int fd, const char* text)
{
    for (;;) {
        const char* line_end = std::strchr(text, '\n');
        if (line_end == nullptr) {
            return write_all(fd, text, std::strlen(text)) && write_all(fd, "\r\n", 2);
        }
        if (!write_all(fd, text, static_cast<std::size_t>(line_end - text)) ||
            !write_all(fd, "\r\n", 2)) {
            return false;
        }
        text = line_end + 1;
    }
}

constexpr DWORD path_capacity = 32768;

// The file to replace: the final target when "text.txt" is a link, so the
// link stays a link.
bool resolve_target(wchar_t* target)
{
    const DWORD attributes = GetFileAttributesW(L"text.txt");
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::wcscpy(target, L"text.txt");
        return true;
    }
    HANDLE file = CreateFileW(L"text.txt", FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD length = GetFinalPathNameByHandleW(file, target, path_capacity, 0);
    CloseHandle(file);
    return length > 0 && length < path_capacity;
}

}  // namespace

outcome replace_working_file(const char* text)
{
    wchar_t target[path_capacity];
    wchar_t temporary[path_capacity + 64];
    if (!resolve_target(target)) {
        return outcome::create_failed;
    }
    const wchar_t* slash = std::wcsrchr(target, L'\\');
    const std::size_t dir_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target + 1);

    int fd = -1;
    // A unique name, created exclusively: two runs never share a temporary file.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::wmemcpy(temporary, target, dir_length);
        swprintf(temporary + dir_length, 64, L"text.txt.%lx.%lx.tmp",
                 static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount() + attempt));
        fd = _wopen(temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return outcome::create_failed;
    }

    outcome result = outcome::done;
    if (!write_text(fd, text)) {
        result = outcome::write_failed;
    } else if (_commit(fd) != 0) {
        result = outcome::sync_failed;
    }
    if (_close(fd) != 0 && result == outcome::done) {
        result = outcome::write_failed;
    }
    if (result == outcome::done &&
        !MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result = outcome::replace_failed;
    }
    if (result != outcome::done) {
        _wunlink(temporary);
    }
    return result;
}

#else

namespace {

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The file to replace: the final target when "text.txt" is a symbolic link,
// so the link stays a link and its target gets the new content.
bool resolve_target(char* target)
{
    struct stat status {};
    if (lstat(working_file_name, &status) == 0 && S_ISLNK(status.st_mode)) {
        return realpath(working_file_name, target) != nullptr;
    }
    std::strcpy(target, working_file_name);
    return true;
}

// Gives the new file the old one's permission bits and, where permitted, its
// owner (ownership is root's to give, so EPERM is expected and ignored).
bool copy_attributes(int fd, const char* target)
{
    struct stat old {};
    if (stat(target, &old) != 0) {
        return true;
    }
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        return false;
    }
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        return false;
    }
    return fchmod(fd, old.st_mode & 07777) == 0;
}

bool sync_directory(const char* directory)
{
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

}  // namespace

outcome replace_working_file(const char* text)
{
    char target[PATH_MAX];
    if (!resolve_target(target)) {
        return outcome::create_failed;
    }
    char directory[PATH_MAX];
    const char* slash = std::strrchr(target, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
    } else {
        // A file in the root keeps its "/", else the directory ends before the slash.
        const auto length = std::max<std::size_t>(static_cast<std::size_t>(slash - target), 1);
        std::memcpy(directory, target, length);
        directory[length] = '\0';
    }
    char temporary[PATH_MAX + 32];
    std::strcpy(temporary, directory);
    std::strcat(temporary, "/text.txt.XXXXXX");

    // A unique name, created exclusively: two runs never share a temporary file.
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
        return outcome::create_failed;
    }
    outcome result = outcome::done;
    if (!write_all(fd, text, std::strlen(text)) || !write_all(fd, "\n", 1) ||
        !copy_attributes(fd, target)) {
        result = outcome::write_failed;
    } else if (fsync(fd) != 0) {
        result = outcome::sync_failed;
    }
    if (close(fd) != 0 && result == outcome::done) {
        result = outcome::write_failed;
    }
    // rename() swaps the name atomically: readers see the old file or the new.
    // It needs only a writable directory, so a file made read-only is left
    // alone here, as writing to it in place would be refused.
    if (result == outcome::done &&
        (access(target, W_OK) != 0 || rename(temporary, target) != 0)) {
        result = outcome::replace_failed;
    }
    if (result != outcome::done) {
        unlink(temporary);
        return result;
    }
    // Only the directory's own sync makes the new entry durable.
    return sync_directory(directory) ? outcome::done : outcome::dir_sync_failed;
}

#endif
