// Holds "text.txt" as another program may, until standard input closes:
//   --access=LETTERS  what it opens the file for: r(ead), w(rite), d(elete),
//                     a(ttributes only, as Explorer and indexers do); default r
//   --share=LETTERS   what it lets others do meanwhile, same letters, "-" for
//                     nothing; default r
//   --lock            also locks the whole file against writes (LockFileEx,
//                     shared: everyone may still read it)
//   --name=NAME       holds the file NAME (ASCII) in place of "text.txt"
//   --map             instead maps a view of the file and closes the file's
//                     handle, holding only the view
//   --run             instead of opening it, holds the lock a run of the tools
//                     takes on the file: the named mutex from its volume and index
// Prints "held" once it holds the file. While it does, the tools must refuse
// to replace the file, say why, and change nothing.
//
// Or acts on "text.txt" in the instant a run comes to, as a program that
// retries on a sharing violation does, for at most --for=MS milliseconds
// (default 10000), and exits 0 if it acted, 3 if the moment never came, 5 if
// the time ran out while it tried:
//   --race=ACTION  after "ready" is printed, waits --when=held (default: a
//                  run holds the file, its lock taken) or --when=copied (the
//                  run's temporary file TEMP, "text.txt.~b64~" unless
//                  --temporary=TEMP, has the system attribute the test gave
//                  the file: its attributes are copied), then tries ACTION
//                  until it works:
//     write    appends "+probe" to the file
//     delete   deletes it
//     rename   renames it to "moved.txt"
//     replace  renames "other.txt" over it
//     doom     marks it to be deleted, and closes it 300 ms later
//     hide     sets its hidden attribute
//     kill     ends the process IMAGE (--image=IMAGE) at once, as a crash would
//     swap     renames the directory DIR (--directory=DIR) to DIR.old and
//              makes a new DIR holding a copy of the file (same name, bytes
//              and times), as a program restoring a backup may
//     read     opens the temporary file for reading, sharing everything, as
//              a virus scanner may; exits 4 instead if it ever opens it
//
// Or reads or sets what Windows programs see of FILE (then exits):
//   --attributes FILE            prints its attributes, as 8 hex digits
//   --set-attributes=HEX FILE    sets them
//   --dacl FILE                  prints its access list (SDDL)
//   --restrict FILE              sets it to full access for this user and
//                                the system only, protected from the directory's
//   --replaces-open-files FILE   prints "yes" if its volume renames a file
//                                over one that others hold open (sharing
//                                deletion), as NTFS does from Windows 10
//                                1709 on, else "no" (Wine)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

DWORD flags(const char* letters, DWORD read, DWORD write, DWORD remove)
{
    DWORD result = 0;
    for (; *letters != '\0'; ++letters) {
        switch (*letters) {
        case 'r':
            result |= read;
            break;
        case 'w':
            result |= write;
            break;
        case 'd':
            result |= remove;
            break;
        case 'a':
            result |= FILE_READ_ATTRIBUTES;
            break;
        case '-':
            break;
        default:
            return ~DWORD{0};
        }
    }
    return result;
}

bool wait_for_end_of_input()
{
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    return true;
}

// The tools' own naming of the lock, written out again here: the test is
// that two programs agree on it.
bool run_lock_name(const wchar_t* file_name, wchar_t (&name)[96])
{
    HANDLE file = CreateFileW(file_name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION status{};
    const bool described =
        file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &status);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    if (!described) {
        return false;
    }
    std::swprintf(name, 96, L"Local\\base64-tools-%llx-%llx",
                  static_cast<unsigned long long>(status.dwVolumeSerialNumber),
                  (static_cast<unsigned long long>(status.nFileIndexHigh) << 32) |
                      status.nFileIndexLow);
    return true;
}

int hold_run_lock()
{
    wchar_t name[96];
    if (!run_lock_name(L"text.txt", name)) {
        std::fputs("cannot describe text.txt\n", stderr);
        return 1;
    }
    HANDLE lock = CreateMutexW(nullptr, TRUE, name);
    if (lock == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        std::fputs("cannot take the run lock\n", stderr);
        return 1;
    }
    wait_for_end_of_input();
    ReleaseMutex(lock);
    CloseHandle(lock);
    return 0;
}

// The attribute and access-list modes; -1 if `argv` is none of them.
int file_details(int argc, char** argv)
{
    if (argc != 3) {
        return -1;
    }
    const char* option = argv[1];
    const char* file = argv[2];
    if (std::strcmp(option, "--attributes") == 0) {
        const DWORD attributes = GetFileAttributesA(file);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            std::fprintf(stderr, "cannot read the attributes of %s (error %lu)\n", file,
                         GetLastError());
            return 1;
        }
        std::printf("%08lx\n", attributes);
        return 0;
    }
    if (std::strncmp(option, "--set-attributes=", 17) == 0) {
        if (!SetFileAttributesA(file, std::strtoul(option + 17, nullptr, 16))) {
            std::fprintf(stderr, "cannot set the attributes of %s (error %lu)\n", file,
                         GetLastError());
            return 1;
        }
        return 0;
    }
    if (std::strcmp(option, "--dacl") == 0) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        char* text = nullptr;
        if (GetNamedSecurityInfoA(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &descriptor) != ERROR_SUCCESS ||
            !ConvertSecurityDescriptorToStringSecurityDescriptorA(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
            std::fprintf(stderr, "cannot read the access list of %s\n", file);
            return 1;
        }
        std::printf("%s\n", text);
        LocalFree(text);
        LocalFree(descriptor);
        return 0;
    }
    if (std::strcmp(option, "--replaces-open-files") == 0) {
        const HANDLE h =
            CreateFileA(file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        DWORD flags = 0;
        // FILE_SUPPORTS_POSIX_UNLINK_RENAME, which mingw-w64 does not name.
        const bool posix =
            h != INVALID_HANDLE_VALUE &&
            GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
            (flags & 0x400) != 0;
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        std::puts(posix ? "yes" : "no");
        return 0;
    }
    if (std::strcmp(option, "--restrict") == 0) {
        HANDLE token = nullptr;
        char user[256];
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
            !GetTokenInformation(token, TokenUser, user, sizeof user, &size)) {
            std::fprintf(stderr, "cannot tell this user (error %lu)\n", GetLastError());
            return 1;
        }
        CloseHandle(token);
        char* sid = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
        const std::string sddl = std::string("D:P(A;;FA;;;SY)(A;;FA;;;") + sid + ")";
        LocalFree(sid);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL list = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr) ||
            !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) ||
            SetNamedSecurityInfoA(const_cast<char*>(file), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, list, nullptr) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot set the access list of %s\n", file);
            return 1;
        }
        LocalFree(descriptor);
        return 0;
    }
    return -1;
}

// Holds only a view of the file, as a program that mapped it and closed
// its handles does.
int hold_mapped_view()
{
    HANDLE file = CreateFileW(L"text.txt", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE mapping = file == INVALID_HANDLE_VALUE
                         ? nullptr
                         : CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view =
        mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        std::fprintf(stderr, "cannot map text.txt (error %lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(mapping);
    CloseHandle(file);
    wait_for_end_of_input();
    UnmapViewOfFile(view);
    return 0;
}

struct race {
    std::string action;
    std::string when = "held";
    std::wstring file = L"text.txt";
    std::wstring temporary = L"text.txt.~b64~";
    std::wstring image;
    std::wstring directory;
    DWORD milliseconds = 10000;
    HANDLE victim = nullptr;  // kill: found before the moment, so that it ends at once
};

// The running process IMAGE, opened to be ended; nullptr while there is none.
HANDLE process_named(const std::wstring& image)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    HANDLE found = nullptr;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, image.c_str()) == 0) {
            found = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return found;
}

// A copy of `from` at `to` with the same bytes and times: another file that
// a look at its status alone takes for the same.
bool copy_as_it_was(const std::wstring& from, const std::wstring& to)
{
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
        return false;
    }
    const HANDLE source = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE copy =
        CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME made{};
    FILETIME read{};
    FILETIME written{};
    const bool same =
        GetFileTime(source, &made, &read, &written) && SetFileTime(copy, &made, &read, &written);
    CloseHandle(source);
    CloseHandle(copy);
    return same;
}

// One try of the race's action; true once it worked.
bool try_action(const race& r, bool& opened_temporary)
{
    const wchar_t* file = r.file.c_str();
    if (r.action == "write") {
        const HANDLE h = CreateFileW(file, FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD written = 0;
        const bool done = WriteFile(h, "+probe", 6, &written, nullptr) && written == 6;
        CloseHandle(h);
        return done;
    }
    if (r.action == "delete") {
        return DeleteFileW(file);
    }
    if (r.action == "rename") {
        return MoveFileExW(file, L"moved.txt", 0);
    }
    if (r.action == "replace") {
        return MoveFileExW(L"other.txt", file, MOVEFILE_REPLACE_EXISTING);
    }
    if (r.action == "doom") {
        const HANDLE h =
            CreateFileW(file, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        FILE_DISPOSITION_INFO remove{TRUE};
        const bool done =
            SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
        Sleep(300);
        CloseHandle(h);
        return done;
    }
    if (r.action == "hide") {
        const DWORD attributes = GetFileAttributesW(file);
        return attributes != INVALID_FILE_ATTRIBUTES &&
               SetFileAttributesW(file, attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    if (r.action == "kill") {
        return TerminateProcess(r.victim, 9);
    }
    if (r.action == "swap") {
        const std::wstring old = r.directory + L".old";
        return MoveFileExW(r.directory.c_str(), old.c_str(), 0) &&
               CreateDirectoryW(r.directory.c_str(), nullptr) &&
               copy_as_it_was(old + L"\\" + r.file, r.directory + L"\\" + r.file);
    }
    // read: the temporary file, while it exists.
    const HANDLE h = CreateFileW(r.temporary.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        opened_temporary = true;
        CloseHandle(h);
        return true;
    }
    return false;
}

// Whether the moment the race waits for has come.
bool moment_came(const race& r, const wchar_t* lock)
{
    if (r.when == "copied") {
        const DWORD attributes = GetFileAttributesW(r.temporary.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    }
    const HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, lock);
    if (held == nullptr) {
        return false;
    }
    CloseHandle(held);
    return true;
}

int run_race(race& r)
{
    wchar_t lock[96] = L"";
    if (r.when == "held" && !run_lock_name(r.file.c_str(), lock)) {
        std::fputs("cannot describe the file\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + r.milliseconds;
    while (r.action == "kill" && (r.victim = process_named(r.image)) == nullptr) {
        if (GetTickCount64() > end) {
            return 3;
        }
    }
    while (!moment_came(r, lock)) {
        if (GetTickCount64() > end) {
            return 3;
        }
    }
    bool opened_temporary = false;
    while (!try_action(r, opened_temporary)) {
        if (GetTickCount64() > end) {
            return 5;
        }
    }
    return opened_temporary ? 4 : 0;
}

std::wstring widened(const char* text)
{
    const std::string given = text;
    return std::wstring(given.begin(), given.end());
}

}  // namespace

int main(int argc, char** argv)
{
    if (const int details = file_details(argc, argv); details >= 0) {
        return details;
    }
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ;
    bool lock = false;
    std::wstring name = L"text.txt";
    race r;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--race=", 7) == 0) {
            r.action = argv[i] + 7;
            continue;
        }
        if (std::strncmp(argv[i], "--when=", 7) == 0) {
            r.when = argv[i] + 7;
            continue;
        }
        if (std::strncmp(argv[i], "--for=", 6) == 0) {
            r.milliseconds = std::strtoul(argv[i] + 6, nullptr, 10);
            continue;
        }
        if (std::strncmp(argv[i], "--temporary=", 12) == 0) {
            r.temporary = widened(argv[i] + 12);
            continue;
        }
        if (std::strncmp(argv[i], "--image=", 8) == 0) {
            r.image = widened(argv[i] + 8);
            continue;
        }
        if (std::strncmp(argv[i], "--directory=", 12) == 0) {
            r.directory = widened(argv[i] + 12);
            continue;
        }
        if (std::strncmp(argv[i], "--access=", 9) == 0) {
            access = flags(argv[i] + 9, GENERIC_READ, GENERIC_WRITE, DELETE);
        } else if (std::strncmp(argv[i], "--share=", 8) == 0) {
            share = flags(argv[i] + 8, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE);
        } else if (std::strcmp(argv[i], "--lock") == 0) {
            lock = true;
        } else if (std::strncmp(argv[i], "--name=", 7) == 0) {
            const std::string given = argv[i] + 7;
            name.assign(given.begin(), given.end());
        } else if (std::strcmp(argv[i], "--run") == 0) {
            return hold_run_lock();
        } else if (std::strcmp(argv[i], "--map") == 0) {
            return hold_mapped_view();
        } else {
            access = ~DWORD{0};
        }
        if (access == ~DWORD{0} || share == ~DWORD{0}) {
            std::fprintf(stderr, "usage: hold_file [--access=rwda] [--share=rwd|-] [--lock] "
                                 "[--name=NAME] | --map | --run\n"
                                 "       hold_file --race=ACTION [--when=held|copied] [--for=MS] "
                                 "[--name=NAME] [--temporary=TEMP] [--image=IMAGE] "
                                 "[--directory=DIR]\n"
                                 "       hold_file --attributes | --set-attributes=HEX | --dacl | "
                                 "--restrict FILE\n");
            return 2;
        }
    }
    if (!r.action.empty()) {
        r.file = name;
        return run_race(r);
    }
    HANDLE file = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %ls (error %lu)\n", name.c_str(), GetLastError());
        return 1;
    }
    OVERLAPPED whole{};
    if (lock && !LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        std::fprintf(stderr, "cannot lock text.txt (error %lu)\n", GetLastError());
        return 1;
    }
    wait_for_end_of_input();
    CloseHandle(file);
    return 0;
}
