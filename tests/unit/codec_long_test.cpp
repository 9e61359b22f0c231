// Texts long enough for the codec's eight-byte steps, checked against the
// group-by-group rules written out plainly here: every byte value at every
// offset, and a non-symbol at every position of a long text.
#include "base64.h"
#include "codec_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A character's index here is its six-bit value, so plain_encode indexes the string and
// plain_decode searches it. Inside this namespace the name hides the one in codec_io.h.
const std::string alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string plain_encode(const std::vector<std::uint8_t>& input)
{
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= input.size(); i += 3) {
        // The first byte goes highest, so the shifts 18 to 0 give symbols in text order: 4D 61 6E
        // makes 0x4D616E, cut into 19, 22, 5, 46, which is "TWFu".
        const unsigned group = unsigned{input[i]} << 16 | unsigned{input[i + 1]} << 8 | input[i + 2];
        for (const unsigned shift : {18U, 12U, 6U, 0U}) {
            text += alphabet[group >> shift & 0x3F];
        }
    }
    if (i < input.size()) {
        // One or two bytes are left. Missing bits count as zero and "=" fills the group: 4D alone
        // gives 19, 16 and so "TQ==".
        const bool two = input.size() - i == 2;
        const unsigned group = unsigned{input[i]} << 16 | (two ? unsigned{input[i + 1]} << 8 : 0U);
        text += alphabet[group >> 18 & 0x3F];
        text += alphabet[group >> 12 & 0x3F];
        text += two ? alphabet[group >> 6 & 0x3F] : '=';
        text += '=';
    }
    return text;
}

// The length must be a multiple of four, since each round reads four characters.
decoded plain_decode(const std::string& text)
{
    std::string bytes;
    auto value = [](char c) {
        const auto at = alphabet.find(c);
        // 255 lies above every symbol's value, so one test against 64 catches "=" and any other
        // non-symbol alike.
        return at == std::string::npos ? 255U : static_cast<unsigned>(at);
    };
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const unsigned q[4] = {value(text[i]), value(text[i + 1]), value(text[i + 2]),
                               value(text[i + 3])};
        // Without two symbols there is no whole byte; the entire text fails and bytes already
        // decoded are dropped.
        if (q[0] >= 64 || q[1] >= 64) {
            return {-1, {}};
        }
        bytes += static_cast<char>((q[0] << 2 | q[1] >> 4) & 0xFF);
        // A non-symbol here ends the text without an error, and later groups are not looked at.
        if (q[2] >= 64) {
            break;
        }
        bytes += static_cast<char>((q[1] << 4 | q[2] >> 2) & 0xFF);
        if (q[3] >= 64) {
            break;
        }
        bytes += static_cast<char>((q[2] << 6 | q[3]) & 0xFF);
    }
    return {static_cast<std::int32_t>(bytes.size()), bytes};
}

TEST(CodecLong, EveryByteAtEveryOffset)
{
    // Consecutive lengths cover all three remainders modulo 3, hence every form of padding.
    for (std::size_t length = 7; length <= 26; ++length) {
        std::vector<std::uint8_t> pattern;
        for (std::size_t k = 0; k < length; ++k) {
            pattern.push_back(static_cast<std::uint8_t>(k * 37 + 11));
        }
        for (std::size_t at = 0; at < length; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::vector<std::uint8_t> input = pattern;
                input[at] = static_cast<std::uint8_t>(value);
                const std::string text = encode(input);
                ASSERT_EQ(text, plain_encode(input))
                    << "length " << length << " offset " << at << " value " << value;
                // A failed decode gives empty bytes, which cannot match an input of at least
                // seven.
                ASSERT_EQ(decode(text).bytes, std::string(input.begin(), input.end()))
                    << "length " << length << " offset " << at << " value " << value;
            }
        }
    }
}

TEST(CodecLong, NonSymbolAtEveryPosition)
{
    std::vector<std::uint8_t> input(45);
    for (std::size_t k = 0; k < input.size(); ++k) {
        input[k] = static_cast<std::uint8_t>(k * 71 + 5);
    }
    const std::string text = encode(input);  // 60 symbols, no padding
    for (const char bad : {'=', ' ', '\n', '\0', '@', '-', '\x80', '\xC1', '\xFF'}) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            std::string damaged = text;
            damaged[at] = bad;
            // The outcome depends on the place within the group: damage at 21 gives -1, at 22
            // gives 16 bytes, at 23 gives 17.
            const decoded expected = plain_decode(damaged);
            const decoded result = decode(damaged);
            EXPECT_EQ(result.count, expected.count) << "byte " << int(bad) << " at " << at;
            EXPECT_EQ(result.bytes, expected.bytes) << "byte " << int(bad) << " at " << at;
        }
    }
}

}  // namespace
