// Holds "text.txt" as another program may, until standard input closes:
//   --access=LETTERS  what it opens the file for: r(ead), w(rite), d(elete);
//                     default r
//   --share=LETTERS   what it lets others do meanwhile, same letters, "-" for
//                     nothing; default r
//   --lock            also locks the whole file against writes (LockFileEx,
//                     shared: everyone may still read it)
//   --run             instead of opening it, holds the lock a run of the tools
//                     takes on the file: the named mutex from its volume and index
// Prints "held" once it holds the file. While it does, the tools must refuse
// to replace the file, say why, and change nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

DWORD flags(const char* letters, DWORD read, DWORD write, DWORD remove)
{
    DWORD result = 0;
    for (; *letters != '\0'; ++letters) {
        switch (*letters) {
        case 'r': result |= read; break;
        case 'w': result |= write; break;
        case 'd': result |= remove; break;
        case '-': break;
        default: return ~DWORD{0};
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
    HANDLE file = CreateFileW(L"text.txt", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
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

}  // namespace

int main(int argc, char** argv)
{
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ;
    bool lock = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--access=", 9) == 0) {
            access = flags(argv[i] + 9, GENERIC_READ, GENERIC_WRITE, DELETE);
        } else if (std::strncmp(argv[i], "--share=", 8) == 0) {
            share = flags(argv[i] + 8, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE);
        } else if (std::strcmp(argv[i], "--lock") == 0) {
            lock = true;
        } else if (std::strcmp(argv[i], "--run") == 0) {
            return hold_run_lock();
        } else {
            access = ~DWORD{0};
        }
        if (access == ~DWORD{0} || share == ~DWORD{0}) {
            std::fprintf(stderr, "usage: hold_file [--access=rwd] [--share=rwd|-] [--lock] | --run\n");
            return 2;
        }
    }
    HANDLE file = CreateFileW(L"text.txt", access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open text.txt (error %lu)\n", GetLastError());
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
