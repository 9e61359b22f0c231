#include "base64.h"

#include <array>
#include <cstring>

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

inline std::uint64_t symbol(std::uint64_t value)
{
    return static_cast<unsigned char>(alphabet_map[value & 0x3F]);
}

// The wide steps below move eight bytes at a time through one register; the
// byte order of memory is fixed, the host's is not.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool big_endian_host = true;
#else
constexpr bool big_endian_host = false;
#endif

inline std::uint64_t byte_swap(std::uint64_t value)
{
#if defined(__GNUC__)
    return __builtin_bswap64(value);
#else
    return (value >> 56) | ((value >> 40) & 0xFF00U) | ((value >> 24) & 0xFF0000U) |
           ((value >> 8) & 0xFF000000U) | ((value & 0xFF000000U) << 8) |
           ((value & 0xFF0000U) << 24) | ((value & 0xFF00U) << 40) | (value << 56);
#endif
}

// First byte in the highest bits.
inline std::uint64_t load_big_endian(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return big_endian_host ? value : byte_swap(value);
}

inline void store_big_endian(std::uint8_t* p, std::uint64_t value)
{
    value = big_endian_host ? value : byte_swap(value);
    std::memcpy(p, &value, sizeof value);
}

// First byte in the lowest bits.
inline std::uint64_t load_little_endian(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return big_endian_host ? byte_swap(value) : value;
}

inline void store_little_endian(std::uint8_t* p, std::uint64_t value)
{
    value = big_endian_host ? byte_swap(value) : value;
    std::memcpy(p, &value, sizeof value);
}

// The eight symbols of the six bytes in the top 48 bits of `bits`, first
// symbol in the lowest byte. Gathered in pairs, not one long chain, so the
// look-ups overlap.
inline std::uint64_t encode_six(std::uint64_t bits)
{
    const std::uint64_t pair0 = symbol(bits >> 58) | symbol(bits >> 52) << 8;
    const std::uint64_t pair1 = symbol(bits >> 46) | symbol(bits >> 40) << 8;
    const std::uint64_t pair2 = symbol(bits >> 34) | symbol(bits >> 28) << 8;
    const std::uint64_t pair3 = symbol(bits >> 22) | symbol(bits >> 16) << 8;
    return (pair0 | pair1 << 16) | (pair2 | pair3 << 16) << 32;
}

// One symbol of a wide decoding step: its value joins the bits, and the union
// of all values, kept two bits up, collects the marks of non-symbols. (Kept
// wider than a byte, the union costs GCC no re-widening of every value.)
inline void decode_symbol(std::uint8_t index, std::uint64_t& seen, std::uint64_t& bits)
{
    const std::uint64_t value = reverse_map[index];
    seen |= value << 2;
    bits = bits << 6 | value;
}

// Decodes the eight symbols at `in` into six bytes at `out`, writing eight
// (the last two are filler); returns false, writing nothing, when any of the
// eight is not a symbol.
inline bool decode_eight(const std::uint8_t* in, std::uint8_t* out)
{
    // One test of the high bits of all eight, not one per symbol; past it
    // every byte is below 0x80 and indexes the table directly.
    if ((load_little_endian(in) & 0x8080808080808080U) != 0) {
        return false;
    }
    std::uint64_t seen = 0;
    std::uint64_t bits = 0;
    decode_symbol(in[0], seen, bits);
    decode_symbol(in[1], seen, bits);
    decode_symbol(in[2], seen, bits);
    decode_symbol(in[3], seen, bits);
    decode_symbol(in[4], seen, bits);
    decode_symbol(in[5], seen, bits);
    decode_symbol(in[6], seen, bits);
    decode_symbol(in[7], seen, bits);
    if (seen >= 64 << 2) {
        return false;
    }
    store_big_endian(out, bits << 16);
    return true;
}

constexpr std::uint32_t int32_max = 0x7FFFFFFF;

}  // namespace

std::int32_t base64_encode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output)
{
    if (length > int32_max / 4 * 3) {
        return -1;
    }
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    // Two groups per step from one eight-byte read (six bytes used) while
    // eight can be read, and one eight-byte write.
    if (length >= 8) {
        const std::uint8_t* in = input;
        std::uint8_t* out = output;
        const std::uint8_t* const last = input + (length - 8);
        for (; in <= last; in += 6, out += 8) {
            store_little_endian(out, encode_six(load_big_endian(in)));
        }
        i = static_cast<std::uint32_t>(in - input);
        j = static_cast<std::uint32_t>(out - output);
    }
    for (; length - i >= 3; i += 3, j += 4) {
        const std::uint64_t group =
            std::uint64_t{input[i]} << 16 | std::uint64_t{input[i + 1]} << 8 | input[i + 2];
        output[j] = static_cast<std::uint8_t>(symbol(group >> 18));
        output[j + 1] = static_cast<std::uint8_t>(symbol(group >> 12));
        output[j + 2] = static_cast<std::uint8_t>(symbol(group >> 6));
        output[j + 3] = static_cast<std::uint8_t>(symbol(group));
    }
    // The tail of one or two bytes is the only place padding is decided.
    if (i < length) {
        const bool two = length - i == 2;
        const std::uint64_t group =
            std::uint64_t{input[i]} << 16 | (two ? std::uint64_t{input[i + 1]} << 8 : 0U);
        output[j] = static_cast<std::uint8_t>(symbol(group >> 18));
        output[j + 1] = static_cast<std::uint8_t>(symbol(group >> 12));
        output[j + 2] = two ? static_cast<std::uint8_t>(symbol(group >> 6)) : std::uint8_t{'='};
        output[j + 3] = '=';
        j += 4;
    }
    return static_cast<std::int32_t>(j);
}

std::int32_t base64_decode(const std::uint8_t* input, std::uint32_t code_len, std::uint8_t* output)
{
    if (code_len % 4 != 0 || code_len / 4 > int32_max / 3) {
        return -1;
    }
    std::uint32_t n = 0;
    std::uint32_t i = 0;
    // Two whole groups per step while at least three remain, so the two
    // filler bytes of each write land where a later group's bytes go. The
    // first step holding a non-symbol is left to the group loop below, which
    // finds where decoding ends.
    if (code_len >= 12) {
        const std::uint8_t* in = input;
        std::uint8_t* out = output;
        const std::uint8_t* const last = input + (code_len - 12);
        while (in <= last && decode_eight(in, out)) {
            in += 8;
            out += 6;
        }
        i = static_cast<std::uint32_t>(in - input);
        n = static_cast<std::uint32_t>(out - output);
    }
    for (; i < code_len; i += 4) {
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
