#include "token.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

bool is_token_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char* read_block()
{
    static char block[token_block_size];
    return block;
}

namespace {

#if defined(__GNUC__)
// Leading whitespace can be of any length: it is skipped 64 bytes at a
// time, sixteen to a vector register where the target has them (GCC and
// Clang split the vectors into words where it has none).
using byte_vector = unsigned char __attribute__((vector_size(16)));
using mask_vector = decltype(byte_vector{} > 0);
constexpr std::size_t wide_step = 4 * sizeof(byte_vector);

// Whether the 64 bytes at `p` are all whitespace: each test marks the bytes
// that are, and one test of the four marks together decides.
inline bool all_space(const char* p)
{
    mask_vector inside = ~mask_vector{};
    for (std::size_t i = 0; i < 4; ++i) {
        // One copy a vector: a copy of all four goes through the stack in
        // halves, and each whole-vector load then waits for its halves.
        byte_vector c;
        std::memcpy(&c, p + i * sizeof c, sizeof c);
        // \t to \r: 9 to 13, a range of five once 9 is taken off.
        const byte_vector shifted = c - 9;
        inside &= (shifted <= 4) | (c == ' ');
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &inside, sizeof halves);
    return (halves[0] & halves[1]) == ~std::uint64_t{0};
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// Where the processor has AVX2, two 32-byte vectors a test: a third of the
// instructions of the 16-byte one. Asked of the processor only where a long
// stretch is to be skipped, so a short file never asks.
using long_vector = unsigned char __attribute__((vector_size(32)));
using long_mask = decltype(long_vector{} > 0);

__attribute__((target("avx2"))) std::size_t skip_space_avx2(const char* block, std::size_t at,
                                                            std::size_t end)
{
    for (; end - at >= wide_step; at += wide_step) {
        long_mask inside = ~long_mask{};
        for (std::size_t i = 0; i < 2; ++i) {
            long_vector c;
            std::memcpy(&c, block + at + i * sizeof c, sizeof c);
            const long_vector shifted = c - 9;
            inside &= (shifted <= 4) | (c == ' ');
        }
        std::uint64_t quarters[4];
        std::memcpy(quarters, &inside, sizeof quarters);
        if ((quarters[0] & quarters[1] & quarters[2] & quarters[3]) != ~std::uint64_t{0}) {
            break;
        }
    }
    return at;
}

// Asked of the processor itself, once, and only when a long stretch is to be
// skipped: a check at start-up (the compiler's own) would cost every run.
// AVX2 needs the system to keep the 32-byte registers too (XCR0).
bool has_avx2()
{
    static const bool has = [] {
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
            return false;
        }
        unsigned low = 0;
        unsigned high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 6) != 6) {
            return false;
        }
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
    }();
    return has;
}

constexpr std::size_t long_stretch = 4096;
#endif

std::size_t skip_space(const char* block, std::size_t at, std::size_t end)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (end - at >= long_stretch && has_avx2()) {
        at = skip_space_avx2(block, at, end);
    }
#endif
#if defined(__GNUC__)
    while (end - at >= wide_step && all_space(block + at)) {
        at += wide_step;
    }
#endif
    while (at < end && is_token_space(static_cast<unsigned char>(block[at]))) {
        ++at;
    }
    return at;
}

// Reads `in` into `block`, setting `end` to the bytes there: 0 at the end of
// the text, and also on a read error, for which it returns false.
bool refill(byte_source& in, char* block, std::size_t& end)
{
    if (!in.read(block, token_block_size, end)) {
        end = 0;
        return false;
    }
    return true;
}

}  // namespace

outcome read_first_token(byte_source& in, char* token, std::size_t size, std::size_t& length)
{
    return read_first_token(in, token, size, length, read_block());
}

outcome read_first_token(byte_source& in, char* token, std::size_t size, std::size_t& length,
                         char* block)
{
    std::size_t at = 0;
    std::size_t end = 0;
    length = 0;
    token[0] = '\0';
    do {
        if (!refill(in, block, end)) {
            return outcome::cannot_open;
        }
        if (end == 0) {
            return outcome::done;
        }
        at = skip_space(block, 0, end);
    } while (at == end);
    for (;;) {
        for (; at < end; ++at) {
            const char c = block[at];
            if (is_token_space(static_cast<unsigned char>(c))) {
                token[length] = '\0';
                return outcome::done;
            }
            if (length == size - 1) {
                token[length] = '\0';
                return outcome::token_too_long;
            }
            token[length++] = c;
        }
        // A read error is not the end of the text: the token may go on.
        if (!refill(in, block, end)) {
            return outcome::cannot_open;
        }
        if (end == 0) {
            token[length] = '\0';
            return outcome::done;
        }
        at = 0;
    }
}
