/*
 * Sorts C library error numbers into the causes a message can name, keeping the number in every
 * fault.
 */
#include "outcome.h"

#include <cerrno>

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
    // Zero lands here too and gives a fault that tests true, so call this only after a step has
    // failed.
    default:
        return {cause::other, number};
    }
}
