// One step of the tools' non-cryptographic hashing: two 64-bit words mixed
// into a running value. For given words the step is a bijection of the
// value, and for a given value and either word one of the other word.
#ifndef BASE64_WORD_MIX_H
#define BASE64_WORD_MIX_H

#include <cstdint>

namespace word_mix {

// An odd multiplier with its bits well spread (2^64 divided by the golden ratio).
constexpr std::uint64_t odd = 0x9E3779B97F4A7C15U;

constexpr std::uint64_t step(std::uint64_t value, std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t mixed = (value ^ a) * odd ^ b;
    return mixed << 31 | mixed >> 33;
}

}  // namespace word_mix

#endif
