// Nothing here allocates: a run out of memory must still be able to say so,
// and to name the temporary file it left.
#include "console.h"

#include "file_names.h"
#include "handle.h"

#include <windows.h>

namespace console {

namespace {

// The code page the messages are compiled in (GBK).
constexpr UINT message_code_page = 936;

// How much of a message is converted at a time, in bytes (and so at most
// as many UTF-16 units).
constexpr int message_piece = 256;

// The stream's handle, null where it has none.
HANDLE native(stream to)
{
    const HANDLE handle = GetStdHandle(to == stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// The stream's console, or null when it goes to a file or a pipe (which
// get the bytes themselves, as scripts expect) or nowhere.
HANDLE console_of(stream to)
{
    const HANDLE handle = native(to);
    DWORD mode = 0;
    return handle != nullptr && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

fault write_wide(HANDLE console, const wchar_t* text, int length)
{
    for (const wchar_t* at = text; at != text + length;) {
        DWORD written = 0;
        const auto left = static_cast<DWORD>(text + length - at);
        if (!WriteConsoleW(console, at, left, &written, nullptr) || written == 0) {
            return file_ops::last_fault();
        }
        at += written;
    }
    return {};
}

// The length of the longest start of `text`, at most `limit` bytes, that
// ends between two characters of code page 936, whose lead bytes are 0x81
// to 0xFE and whose characters are one or two bytes long.
std::size_t whole_characters(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = byte >= 0x81 && byte <= 0xFE && at + 1 < text.size() ? 2 : 1;
        if (at + length > limit) {
            break;
        }
        at += length;
    }
    return at;
}

// The message as UTF-16, a piece of whole characters at a time.
fault write_console(HANDLE console, std::string_view text)
{
    while (!text.empty()) {
        const std::size_t size = whole_characters(text, message_piece);
        wchar_t wide[message_piece];
        const int length = MultiByteToWideChar(message_code_page, 0, text.data(),
                                               static_cast<int>(size), wide, message_piece);
        if (length == 0) {
            return file_ops::last_fault();
        }
        if (const fault failed = write_wide(console, wide, length)) {
            return failed;
        }
        text.remove_prefix(size);
    }
    return {};
}

}  // namespace

fault write_data(stream to, std::string_view bytes)
{
    const HANDLE handle = native(to);
    if (handle == nullptr) {
        return system_fault(static_cast<int>(ERROR_INVALID_HANDLE));
    }
    return file_ops::write_all(reinterpret_cast<file_ops::native_handle>(handle), bytes.data(),
                               bytes.size());
}

fault write_message(stream to, std::string_view text)
{
    const HANDLE console = console_of(to);
    return console != nullptr ? write_console(console, text) : write_data(to, text);
}

fault write_name(stream to, std::string_view name)
{
    // The longest name the tools report fits whole: no more UTF-16 units
    // than its UTF-8 bytes, no more code page bytes than twice the units.
    constexpr int longest = static_cast<int>(file_ops::longest_temporary_name);
    wchar_t wide[longest];
    const int size = static_cast<int>(name.size());
    const int length =
        size == 0 || size > longest
            ? 0
            : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide, longest);
    if (length == 0) {
        return write_data(to, name);  // not UTF-8, or too long: as it is
    }
    if (const HANDLE console = console_of(to)) {
        return write_wide(console, wide, length);
    }
    // A character the code page lacks becomes its best fit, or "?".
    char bytes[2 * longest];
    const int written = WideCharToMultiByte(message_code_page, 0, wide, length, bytes, sizeof bytes,
                                            nullptr, nullptr);
    if (written == 0) {
        return file_ops::last_fault();
    }
    return write_data(to, {bytes, static_cast<std::size_t>(written)});
}

}  // namespace console
