#include "token.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

struct token_case {
    const char* name;
    std::string content;
    std::size_t size;  // the reader's buffer, NUL included
    outcome result;
    std::string token;  // the bytes before the terminating NUL
};

const token_case token_cases[] = {
    {"Word", "Hello", 256, outcome::done, "Hello"},
    {"LeadingSpaceAndSecondLine", "  SGVsbG8=\nsecond line", 256, outcome::done, "SGVsbG8="},
    {"OnlyFirstWord", "abc def", 256, outcome::done, "abc"},
    {"CrLfLine", "Hello\r\nworld\r\n", 256, outcome::done, "Hello"},
    {"EveryWhitespaceSkipped", " \t\n\v\f\rx", 256, outcome::done, "x"},
    {"Empty", "", 256, outcome::done, ""},
    {"OnlyWhitespace", " \r\n\t\v\f", 256, outcome::done, ""},
    {"Gbk", "\xCE\xC4\xBC\xFE \xB4\xF2", 256, outcome::done, "\xCE\xC4\xBC\xFE"},
    // The bytes next to the whitespace range (0x08, 0x0E) and Ctrl-Z belong to the token.
    {"ControlBytesBelong", "a\x01\x08\x0E\x1A\x7F" "b", 256, outcome::done,
     "a\x01\x08\x0E\x1A\x7F" "b"},
    {"NulBelongs", std::string("ab\0cd ef", 8), 256, outcome::done, std::string("ab\0cd", 5)},
    {"NulFirst", std::string("\0Zm9v\n", 6), 256, outcome::done, std::string("\0Zm9v", 5)},
    {"NulsCountTowardsTheLimit", std::string(256, '\0'), 256, outcome::token_too_long, ""},
    {"ExactlyFull", std::string(255, 'x'), 256, outcome::done, std::string(255, 'x')},
    {"ExactlyFullThenSpace", std::string(255, 'x') + " y", 256, outcome::done,
     std::string(255, 'x')},
    {"OneTooLong", std::string(256, 'x'), 256, outcome::token_too_long, std::string(255, 'x')},
    {"TooLongAfterSpace", "  " + std::string(400, 'x'), 256, outcome::token_too_long,
     std::string(255, 'x')},
    {"SmallBuffer", "abcd", 4, outcome::token_too_long, "abc"},
    {"SmallBufferFits", "abc\n", 4, outcome::done, "abc"},
    {"DecryptLimit", std::string(340, 'A'), 341, outcome::done, std::string(340, 'A')},
    {"DecryptTooLong", std::string(341, 'A'), 341, outcome::token_too_long,
     std::string(340, 'A')},
};

class TokenReader : public testing::TestWithParam<token_case> {};

TEST_P(TokenReader, ReadsTheFirstToken)
{
    const token_case& c = GetParam();
    std::stringbuf in(c.content);
    // Exactly `size` bytes, so a write past the end is caught by the sanitizer build.
    std::vector<char> token(c.size, '\x55');
    std::size_t length = 0;
    EXPECT_EQ(read_first_token(in, token.data(), token.size(), length), c.result);
    if (c.result == outcome::done) {
        EXPECT_EQ(length, c.token.size());
        ASSERT_LT(c.token.size(), token.size());
        EXPECT_EQ(std::string(token.data(), c.token.size()), c.token);
        EXPECT_EQ(token[c.token.size()], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenReader, testing::ValuesIn(token_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A stream whose every read fails, as a disk read error does.
class failing_buffer : public std::streambuf {
protected:
    int_type underflow() override { throw std::runtime_error("read error"); }
};

TEST(TokenReaderErrors, ReadErrorIsNotAnEmptyToken)
{
    failing_buffer buffer;
    char token[16];
    std::size_t length = 0;
    EXPECT_EQ(read_first_token(buffer, token, sizeof token, length), outcome::cannot_open);
}

// Fails after the first `good` bytes, when the reader looks past a full buffer.
class failing_after : public std::streambuf {
public:
    explicit failing_after(std::string good) : good_(std::move(good))
    {
        setg(good_.data(), good_.data(), good_.data() + good_.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    std::string good_;
};

TEST(TokenReaderErrors, ReadErrorAfterAFullBuffer)
{
    failing_after buffer("abc");
    char token[4];
    std::size_t length = 0;
    EXPECT_EQ(read_first_token(buffer, token, sizeof token, length), outcome::cannot_open);
}

}  // namespace
