// Linked into test-only copies of the Windows programs, which are static, so
// that nothing can be preloaded into them: the global operator new fails
// from the allocation numbered BASE64_FAIL_ALLOCATIONS_FROM on (counting
// from 1), as memory that has run out stays out, and the file
// BASE64_FAILED_MARK is made at the first failure, so that a test knows one
// was failed. Every string's and container's allocation of the programs goes
// through here; the C library's own calls are left alone.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

long allocations = 0;

bool fails_now()
{
    static const long first = [] {
        const char* value = std::getenv("BASE64_FAIL_ALLOCATIONS_FROM");
        return value != nullptr ? std::atol(value) : 0L;
    }();
    if (first <= 0 || ++allocations < first) {
        return false;
    }
    if (allocations == first) {
        if (const char* mark = std::getenv("BASE64_FAILED_MARK")) {
            if (std::FILE* made = std::fopen(mark, "wb")) {
                std::fclose(made);
            }
        }
    }
    return true;
}

void* allocate(std::size_t size)
{
    if (fails_now()) {
        throw std::bad_alloc();
    }
    // malloc(0) may give null; new never does.
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

void* allocate(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept
{
    return allocate(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return allocate(size, tag);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
