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
// Or reads or sets what Windows programs see of FILE (then exits):
//   --attributes FILE            prints its attributes, as 8 hex digits
//   --set-attributes=HEX FILE    sets them
//   --dacl FILE                  prints its access list (SDDL)
//   --restrict FILE              sets it to full access for this user and
//                                the system only, protected from the directory's
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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
int hold_run_lock()
{
    HANDLE file =
        CreateFileW(L"text.txt", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION status{};
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &status)) {
        std::fputs("cannot describe text.txt\n", stderr);
        return 1;
    }
    CloseHandle(file);
    wchar_t name[96];
    std::swprintf(name, 96, L"Local\\base64-tools-%llx-%llx",
                  static_cast<unsigned long long>(status.dwVolumeSerialNumber),
                  (static_cast<unsigned long long>(status.nFileIndexHigh) << 32) |
                      status.nFileIndexLow);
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
    for (int i = 1; i < argc; ++i) {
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
                                 "       hold_file --attributes | --set-attributes=HEX | --dacl | "
                                 "--restrict FILE\n");
            return 2;
        }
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
