#include "base64.h"

#include <array>

namespace {

constexpr char alphabet_map[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Any value of 64 or more marks a non-symbol; 0xFF is the one stored.
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 128> make_reverse_map()
{
    std::array<std::uint8_t, 128> table{};
    for (auto& value : table) {
        value = invalid;
    }
    for (std::uint8_t k = 0; k < 64; ++k) {
        table[static_cast<unsigned char>(alphabet_map[k])] = k;
    }
    return table;
}

constexpr std::array<std::uint8_t, 128> reverse_map = make_reverse_map();

// Bytes 0x80 to 0xFF have no entry: the low seven bits pick an entry and the
// high bit, kept in the result, makes the value a non-symbol. No branch.
inline std::uint8_t look_up(std::uint8_t c)
{
    return static_cast<std::uint8_t>(reverse_map[c & 0x7F] | (c & 0x80));
}

inline std::uint8_t symbol(unsigned value)
{
    return static_cast<std::uint8_t>(alphabet_map[value & 0x3F]);
}

constexpr std::uint32_t int32_max = 0x7FFFFFFF;

}  // namespace

std::int32_t base64_encode(const std::uint8_t* input, std::uint32_t length,
                           std::uint8_t* output)
{
    if (length > int32_max / 4 * 3) {
        return -1;
    }
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    for (; length - i >= 3; i += 3, j += 4) {
        const unsigned group = static_cast<unsigned>(input[i]) << 16 |
                               static_cast<unsigned>(input[i + 1]) << 8 |
                               input[i + 2];
        output[j] = symbol(group >> 18);
        output[j + 1] = symbol(group >> 12);
        output[j + 2] = symbol(group >> 6);
        output[j + 3] = symbol(group);
    }
    // The tail of one or two bytes is the only place padding is decided.
    if (i < length) {
        const bool two = length - i == 2;
        const unsigned group = static_cast<unsigned>(input[i]) << 16 |
                               (two ? static_cast<unsigned>(input[i + 1]) << 8 : 0U);
        output[j] = symbol(group >> 18);
        output[j + 1] = symbol(group >> 12);
        output[j + 2] = two ? symbol(group >> 6) : '=';
        output[j + 3] = '=';
        j += 4;
    }
    return static_cast<std::int32_t>(j);
}

std::int32_t base64_decode(const std::uint8_t* input, std::uint32_t code_len,
                           std::uint8_t* output)
{
    if (code_len % 4 != 0 || code_len / 4 > int32_max / 3) {
        return -1;
    }
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < code_len; i += 4) {
        // All four are looked up before any is tested.
        const std::uint8_t quad[4] = {look_up(input[i]), look_up(input[i + 1]),
                                      look_up(input[i + 2]), look_up(input[i + 3])};
        if ((quad[0] | quad[1] | quad[2] | quad[3]) < 64) {
            output[n] = static_cast<std::uint8_t>(quad[0] << 2 | quad[1] >> 4);
            output[n + 1] = static_cast<std::uint8_t>(quad[1] << 4 | quad[2] >> 2);
            output[n + 2] = static_cast<std::uint8_t>(quad[2] << 6 | quad[3]);
            n += 3;
            continue;
        }
        // A group holding a non-symbol is the last one decoded.
        if (quad[0] >= 64 || quad[1] >= 64) {
            return -1;
        }
        output[n++] = static_cast<std::uint8_t>(quad[0] << 2 | quad[1] >> 4);
        if (quad[2] < 64) {
            output[n++] = static_cast<std::uint8_t>(quad[1] << 4 | quad[2] >> 2);
        }
        break;
    }
    return static_cast<std::int32_t>(n);
}
