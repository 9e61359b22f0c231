/*
 * Closes and writes through Win32 handles, turning a failed call into a fault.
 */
#include "handle.h"

#include <windows.h>

namespace file_ops {

fault last_fault()
{
    return system_fault(static_cast<int>(GetLastError()));
}

fault handle::close()
{
    if (value_ == no_handle) {
        return {};
    }
    // Emptied before the close, so the destructor does not try a failed CloseHandle again.
    return CloseHandle(reinterpret_cast<HANDLE>(release())) ? fault{} : last_fault();
}

fault write_all(native_handle file, const char* data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        // A 3 GiB buffer takes at least three calls.
        if (!WriteFile(reinterpret_cast<HANDLE>(file), data, transfer_size(size), &written,
                       nullptr)) {
            return last_fault();
        }
        data += written;
        size -= written;
    }
    return {};
}

}  // namespace file_ops
