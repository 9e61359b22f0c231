#include "fault.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

fault fault_from_errno(int number)
{
    switch (number) {
    case EACCES:
    case EPERM:
        return {cause::permission_denied, number};
    case EROFS:
        return {cause::read_only_file_system, number};
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return {cause::no_space, number};
    case EFBIG:
        return {cause::file_too_large, number};
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return {cause::in_use, number};
    case EIO:
        return {cause::io_error, number};
    case ENOMEM:
        return {cause::out_of_memory, number};
    case ENAMETOOLONG:
        return {cause::name_too_long, number};
    case EMFILE:
    case ENFILE:
        return {cause::too_many_files, number};
    case EPIPE:
        return {cause::closed_pipe, number};
    // Only the standard streams are written through descriptors the run did
    // not open itself.
    case EBADF:
        return {cause::no_stream, number};
    default:
        return {cause::other, number};
    }
}

#ifdef _WIN32
fault system_fault(int number)
{
    switch (static_cast<DWORD>(number)) {
    case ERROR_ACCESS_DENIED:
        return {cause::permission_denied, number};
    case ERROR_WRITE_PROTECT:
        return {cause::read_only_file_system, number};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return {cause::no_space, number};
    case ERROR_FILE_TOO_LARGE:
        return {cause::file_too_large, number};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return {cause::in_use, number};
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return {cause::io_error, number};
    case ERROR_FILENAME_EXCED_RANGE:
        return {cause::name_too_long, number};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return {cause::out_of_memory, number};
    case ERROR_TOO_MANY_OPEN_FILES:
        return {cause::too_many_files, number};
    // A pipe whose reader has gone: Windows says it is being closed
    // (ERROR_NO_DATA), Wine that no one is at its other end.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return {cause::closed_pipe, number};
    case ERROR_INVALID_HANDLE:
        return {cause::no_stream, number};
    default:
        return {cause::other, number};
    }
}
#else
fault system_fault(int number)
{
    return fault_from_errno(number);
}
#endif
