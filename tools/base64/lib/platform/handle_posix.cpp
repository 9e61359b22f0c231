#include "handle.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace file_ops {

fault last_fault()
{
    return fault_from_errno(errno);
}

fault handle::close()
{
    if (value_ == no_handle) {
        return {};
    }
    const int fd = static_cast<int>(release());
    return ::close(fd) == 0 ? fault{} : last_fault();
}

fault write_all(native_handle file, const char* data, std::size_t size)
{
    const int fd = static_cast<int>(file);
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Standard output or error left non-blocking by another program:
            // a full pipe is waited for, as long as its reader takes something
            // within the bound.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                constexpr int pipe_wait_milliseconds = 30000;
                pollfd ready{fd, POLLOUT, 0};
                const int waited = poll(&ready, 1, pipe_wait_milliseconds);
                if (waited > 0 || (waited < 0 && errno == EINTR)) {
                    continue;
                }
                return fault_from_errno(waited == 0 ? EAGAIN : errno);
            }
            return fault_from_errno(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace file_ops
