#include "console.h"

#include "file_ops.h"

#include <windows.h>

namespace console {

namespace {

// The code page the messages are compiled in (GBK).
constexpr UINT message_code_page = 936;

HANDLE native(stream to)
{
    return GetStdHandle(to == stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

fault write_wide(HANDLE console, const wchar_t* text, int length)
{
    for (const wchar_t* at = text; at != text + length;) {
        DWORD written = 0;
        const auto left = static_cast<DWORD>(text + length - at);
        if (!WriteConsoleW(console, at, left, &written, nullptr) || written == 0) {
            return {cause::other, static_cast<int>(GetLastError())};
        }
        at += written;
    }
    return {};
}

fault write_console(HANDLE console, std::string_view text)
{
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int length =
        MultiByteToWideChar(message_code_page, 0, text.data(), size, wide.data(), size);
    if (length == 0 && size != 0) {
        return {cause::other, static_cast<int>(GetLastError())};
    }
    return write_wide(console, wide.data(), length);
}

}  // namespace

fault write_data(stream to, std::string_view bytes)
{
    const HANDLE handle = native(to);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return {cause::other, static_cast<int>(ERROR_INVALID_HANDLE)};
    }
    return file_ops::write(reinterpret_cast<file_ops::handle>(handle), bytes.data(), bytes.size());
}

fault write_message(stream to, std::string_view text)
{
    const HANDLE handle = native(to);
    DWORD mode = 0;
    // A file or a pipe gets the bytes themselves, as scripts expect.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return write_data(to, text);
    }
    return write_console(handle, text);
}

fault write_name(stream to, std::string_view name)
{
    // On the stack: the longest name the tools report fits, and a run out
    // of memory must still be able to name its leftover.
    wchar_t wide[256];
    const int size = static_cast<int>(name.size());
    const int length = size == 0 ? 0
                                 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                                       size, wide, 256);
    if (length == 0) {
        return write_data(to, name);  // not UTF-8, or too long: as it is
    }
    const HANDLE handle = native(to);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        return write_wide(handle, wide, length);
    }
    // A character the code page lacks becomes its best fit, or "?".
    char bytes[512];
    const int written = WideCharToMultiByte(message_code_page, 0, wide, length, bytes, sizeof bytes,
                                            nullptr, nullptr);
    if (written == 0) {
        return {cause::other, static_cast<int>(GetLastError())};
    }
    return write_data(to, {bytes, static_cast<std::size_t>(written)});
}

}  // namespace console
