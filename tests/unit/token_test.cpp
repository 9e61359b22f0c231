#include "working_file.h"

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
    {"ControlBytesBelong", "a\x01\x1A\x7F" "b", 256, outcome::done, "a\x01\x1A\x7F" "b"},
    {"NulBelongs", std::string("ab\0cd ef", 8), 256, outcome::done, std::string("ab\0cd", 5)},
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
    std::istringstream in(c.content);
    // Exactly `size` bytes, so a write past the end is caught by the sanitizer build.
    std::vector<char> token(c.size, '\x55');
    EXPECT_EQ(read_first_token(in, token.data(), token.size()), c.result);
    if (c.result == outcome::done) {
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
    std::istream in(&buffer);
    char token[16];
    EXPECT_EQ(read_first_token(in, token, sizeof token), outcome::cannot_open);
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
    std::istream in(&buffer);
    char token[4];
    EXPECT_EQ(read_first_token(in, token, sizeof token), outcome::cannot_open);
}

TEST(Messages, OpenFailureIsTheFourteenGbkBytes)
{
    const unsigned char expected[] = {0xCE, 0xC4, 0xBC, 0xFE, 0xB4, 0xF2, 0xBF,
                                      0xAA, 0xCA, 0xA7, 0xB0, 0xDC, 0xA3, 0xA1};
    EXPECT_EQ(std::string(message_text(outcome::cannot_open)),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

}  // namespace
