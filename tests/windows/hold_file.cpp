// Holds "text.txt" open without delete sharing, as an editor or a virus
// scanner may, until standard input closes. While it does, Windows refuses
// to replace the file, and the tools must report that and change nothing.
#include <windows.h>

#include <cstdio>

int main()
{
    HANDLE file = CreateFileW(L"text.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fputs("cannot open text.txt\n", stderr);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    CloseHandle(file);
    return 0;
}
