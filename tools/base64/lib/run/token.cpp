#include "token.h"

#include <cstdint>
#include <cstring>

bool is_token_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char* shared_block()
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

std::size_t skip_space(const char* block, std::size_t at, std::size_t end)
{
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

}  // namespace

token_status read_first_token(byte_source& in, char* token, std::size_t size, std::size_t& length)
{
    char* const block = shared_block();
    std::size_t at = 0;
    std::size_t end = 0;
    length = 0;
    token[0] = '\0';
    do {
        if (!in.read(block, token_block_size, end)) {
            return token_status::read_error;
        }
        if (end == 0) {
            return token_status::found;
        }
        at = skip_space(block, 0, end);
    } while (at == end);
    for (;;) {
        for (; at < end; ++at) {
            const char c = block[at];
            if (is_token_space(static_cast<unsigned char>(c))) {
                token[length] = '\0';
                return token_status::found;
            }
            if (length == size - 1) {
                token[length] = '\0';
                return token_status::too_long;
            }
            token[length++] = c;
        }
        // A read error is not the end of the text: the token may go on.
        if (!in.read(block, token_block_size, end)) {
            return token_status::read_error;
        }
        if (end == 0) {
            token[length] = '\0';
            return token_status::found;
        }
        at = 0;
    }
}
