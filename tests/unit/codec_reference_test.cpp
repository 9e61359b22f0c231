// The codec held against the plain reference: every byte value at every
// offset of short and long inputs (long enough for the eight-byte steps),
// and a non-symbol at every position of a long text.
#include "base64.h"
#include "codec_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Lengths 1 to 26 cover every tail and the eight-byte steps with each of
// their own tails.
TEST(CodecReference, EveryByteAtEveryOffset)
{
    for (std::size_t length = 1; length <= 26; ++length) {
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
                ASSERT_EQ(decode(text).bytes, std::string(input.begin(), input.end()))
                    << "length " << length << " offset " << at << " value " << value;
            }
        }
    }
}

TEST(CodecReference, NonSymbolAtEveryPosition)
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
            const decoded expected = plain_decode(damaged);
            const decoded result = decode(damaged);
            EXPECT_EQ(result.count, expected.count) << "byte " << int(bad) << " at " << at;
            EXPECT_EQ(result.bytes, expected.bytes) << "byte " << int(bad) << " at " << at;
        }
    }
}

}  // namespace
