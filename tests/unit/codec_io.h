// The codec called the way its callers must: output areas of exactly the
// promised size, so that a write past them is caught by the sanitizer build.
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

#endif
