// Preloaded into a dynamically linked tool: the allocation numbered
// BASE64_FAIL_ALLOCATION (counting from 1, every malloc, calloc and realloc
// of the process, operator new's included) fails as if memory had run out,
// and the file BASE64_FAILED_MARK is made then, so that a test knows one
// was failed. Every other allocation goes to the C library's own.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
}

namespace {

long allocations = 0;

// Whether this allocation is the one to fail; marks it.
bool fails_now()
{
    static const long chosen = [] {
        const char* value = std::getenv("BASE64_FAIL_ALLOCATION");
        return value != nullptr ? std::atol(value) : 0L;
    }();
    if (chosen <= 0 || ++allocations != chosen) {
        return false;
    }
    if (const char* mark = std::getenv("BASE64_FAILED_MARK")) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return fails_now() ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    return fails_now() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size)
{
    return fails_now() ? nullptr : __libc_realloc(old, size);
}
}
