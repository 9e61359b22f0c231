// The codec called the way its callers must: output areas of exactly the
// promised size, so that a write past them is caught by the sanitizer build;
// and a plain reference to hold it against.
#ifndef BASE64_TESTS_CODEC_IO_H
#define BASE64_TESTS_CODEC_IO_H

#include "base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::string encode(const std::vector<std::uint8_t>& input)
{
    std::vector<std::uint8_t> output((input.size() + 2) / 3 * 4);
    const std::int32_t count =
        base64_encode(input.data(), static_cast<std::uint32_t>(input.size()), output.data());
    EXPECT_EQ(count, static_cast<std::int32_t>(output.size()));
    return {output.begin(), output.end()};
}

struct decoded {
    std::int32_t count;
    std::string bytes;
};

inline decoded decode(const std::string& text)
{
    const std::vector<std::uint8_t> input(text.begin(), text.end());
    std::vector<std::uint8_t> output(input.size() / 4 * 3);
    const std::int32_t count =
        base64_decode(input.data(), static_cast<std::uint32_t>(input.size()), output.data());
    if (count < 0) {
        return {count, {}};
    }
    EXPECT_LE(static_cast<std::size_t>(count), output.size());
    return {count, std::string(output.begin(), output.begin() + count)};
}

// A plain reference codec, one group at a time, written from RFC 4648 and
// the decoder's rules rather than taken from the code under test.
inline const std::string alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string plain_encode(const std::vector<std::uint8_t>& input)
{
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= input.size(); i += 3) {
        const unsigned group =
            unsigned{input[i]} << 16 | unsigned{input[i + 1]} << 8 | input[i + 2];
        for (const unsigned shift : {18U, 12U, 6U, 0U}) {
            text += alphabet[group >> shift & 0x3F];
        }
    }
    if (i < input.size()) {
        const bool two = input.size() - i == 2;
        const unsigned group = unsigned{input[i]} << 16 | (two ? unsigned{input[i + 1]} << 8 : 0U);
        text += alphabet[group >> 18 & 0x3F];
        text += alphabet[group >> 12 & 0x3F];
        text += two ? alphabet[group >> 6 & 0x3F] : '=';
        text += '=';
    }
    return text;
}

inline decoded plain_decode(const std::string& text)
{
    std::string bytes;
    auto value = [](char c) {
        const auto at = alphabet.find(c);
        return at == std::string::npos ? 255U : static_cast<unsigned>(at);
    };
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const unsigned q[4] = {value(text[i]), value(text[i + 1]), value(text[i + 2]),
                               value(text[i + 3])};
        if (q[0] >= 64 || q[1] >= 64) {
            return {-1, {}};
        }
        bytes += static_cast<char>((q[0] << 2 | q[1] >> 4) & 0xFF);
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

#endif
