// An open file, owned: a descriptor on POSIX, a HANDLE on Windows. Closed
// once, by whoever holds it last.
#ifndef BASE64_HANDLE_H
#define BASE64_HANDLE_H

#include "fault.h"

#include <cstddef>
#include <cstdint>

namespace file_ops {

using native_handle = std::intptr_t;
constexpr native_handle no_handle = -1;

class handle {
public:
    handle() = default;
    explicit handle(native_handle value) : value_(value) {}
    ~handle() { static_cast<void>(close()); }
    handle(handle&& other) noexcept : value_(other.release()) {}
    handle& operator=(handle&& other) noexcept
    {
        reset(other.release());  // a handle moved onto itself stays open
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;

    native_handle get() const { return value_; }
    bool is_open() const { return value_ != no_handle; }
    // Gives up ownership without closing.
    native_handle release()
    {
        const native_handle value = value_;
        value_ = no_handle;
        return value;
    }
    // Closes what it holds, if anything, and takes `value`.
    void reset(native_handle value = no_handle)
    {
        static_cast<void>(close());
        value_ = value;
    }
    // Closes it now, if open; the close's own failure (a write's last error
    // can show only there).
    fault close();

private:
    native_handle value_ = no_handle;
};

// Writes all `size` bytes to `file` (a file, or standard output or error).
fault write_all(native_handle file, const char* data, std::size_t size);

// The fault of the system call that just failed: errno on POSIX,
// GetLastError() on Windows.
fault last_fault();

#ifdef _WIN32
// The most that one ReadFile or WriteFile is asked to move: its count is 32
// bits wide.
constexpr std::size_t largest_transfer = 0x40000000;
inline unsigned long transfer_size(std::size_t size)
{
    return static_cast<unsigned long>(size < largest_transfer ? size : largest_transfer);
}
#endif

}  // namespace file_ops

#endif
