#include "base64_limits.h"
#include "text_source.h"
#include "token.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// The tools' token buffers, NUL included.
constexpr std::size_t encrypt_size = encrypt_longest_token + 1;
constexpr std::size_t decrypt_size = decrypt_longest_token + 1;

struct token_case {
    const char* name;
    std::string content;
    std::size_t size;  // the reader's buffer, NUL included
    token_status result;
    std::string token;  // the bytes before the terminating NUL
};

const token_case token_cases[] = {
    {"Word", "Hello", encrypt_size, token_status::found, "Hello"},
    {"LeadingSpaceAndSecondLine", "  SGVsbG8=\nsecond line", encrypt_size, token_status::found,
     "SGVsbG8="},
    {"OnlyFirstWord", "abc def", encrypt_size, token_status::found, "abc"},
    {"CrLfLine", "Hello\r\nworld\r\n", encrypt_size, token_status::found, "Hello"},
    {"EveryWhitespaceSkipped", " \t\n\v\f\rx", encrypt_size, token_status::found, "x"},
    {"Empty", "", encrypt_size, token_status::found, ""},
    {"OnlyWhitespace", " \r\n\t\v\f", encrypt_size, token_status::found, ""},
    {"Gbk", "\xCE\xC4\xBC\xFE \xB4\xF2", encrypt_size, token_status::found, "\xCE\xC4\xBC\xFE"},
    // The bytes next to the whitespace range (0x08, 0x0E) and Ctrl-Z belong to the token.
    {"ControlBytesBelong",
     "a\x01\x08\x0E\x1A\x7F"
     "b",
     encrypt_size, token_status::found,
     "a\x01\x08\x0E\x1A\x7F"
     "b"},
    {"NulBelongs", std::string("ab\0cd ef", 8), encrypt_size, token_status::found,
     std::string("ab\0cd", 5)},
    {"NulFirst", std::string("\0Zm9v\n", 6), encrypt_size, token_status::found,
     std::string("\0Zm9v", 5)},
    {"NulsCountTowardsTheLimit", std::string(encrypt_size, '\0'), encrypt_size,
     token_status::too_long, ""},
    {"ExactlyFull", std::string(encrypt_longest_token, 'x'), encrypt_size, token_status::found,
     std::string(encrypt_longest_token, 'x')},
    {"ExactlyFullThenSpace", std::string(encrypt_longest_token, 'x') + " y", encrypt_size,
     token_status::found, std::string(encrypt_longest_token, 'x')},
    {"OneTooLong", std::string(encrypt_size, 'x'), encrypt_size, token_status::too_long,
     std::string(encrypt_longest_token, 'x')},
    {"TooLongAfterSpace", "  " + std::string(400, 'x'), encrypt_size, token_status::too_long,
     std::string(encrypt_longest_token, 'x')},
    {"SmallBuffer", "abcd", 4, token_status::too_long, "abc"},
    {"SmallBufferFits", "abc\n", 4, token_status::found, "abc"},
    {"DecryptLimit", std::string(decrypt_longest_token, 'A'), decrypt_size, token_status::found,
     std::string(decrypt_longest_token, 'A')},
    {"DecryptTooLong", std::string(decrypt_size, 'A'), decrypt_size, token_status::too_long,
     std::string(decrypt_longest_token, 'A')},
};

class TokenReader : public testing::TestWithParam<token_case> {};

TEST_P(TokenReader, ReadsTheFirstToken)
{
    const token_case& c = GetParam();
    text_source in(c.content);
    // Exactly `size` bytes, so a write past the end is caught by the sanitizer build.
    std::vector<char> token(c.size, '\x55');
    std::size_t length = 0;
    EXPECT_EQ(read_first_token(in, token.data(), token.size(), length), c.result);
    if (c.result == token_status::found) {
        EXPECT_EQ(length, c.token.size());
        ASSERT_LT(c.token.size(), token.size());
        EXPECT_EQ(std::string(token.data(), c.token.size()), c.token);
        EXPECT_EQ(token[c.token.size()], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenReader, testing::ValuesIn(token_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Hands out a text at most `chunk` bytes at a time, as a file read may.
class chunked_source final : public byte_source {
public:
    chunked_source(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        return text_.read(buffer, capacity < chunk_ ? capacity : chunk_, got);
    }

private:
    text_source text_;
    std::size_t chunk_;
};

// Whitespace of every kind, `count` bytes of it.
std::string mixed_space(std::size_t count)
{
    const std::string kinds = "  \n \t\r\v\f \n";
    std::string space;
    for (std::size_t i = 0; i < count; ++i) {
        space += kinds[i % kinds.size()];
    }
    return space;
}

constexpr std::size_t block = token_block_size;

struct long_space_case {
    const char* name;
    std::size_t space;  // whitespace bytes before the first word
};

// The first word just before, on and just after each place where a read of
// the reader's block ends, and where its wide steps end, and several blocks
// in: a reader that loses, skips or reads twice any part of a block finds
// another word (the second one here) or a word cut.
const long_space_case long_space_cases[] = {
    {"None", 0},
    {"OneWideStepLess", 63},
    {"OneWideStep", 64},
    {"OneWideStepMore", 65},
    {"BlockLessOne", block - 1},
    {"Block", block},
    {"BlockAndOne", block + 1},
    {"WordAcrossTheBlockEnd", block - 3},
    {"TwoBlocksLessOne", 2 * block - 1},
    {"TwoBlocks", 2 * block},
    {"SeveralBlocksAndSome", 5 * block + 100},
};

// Whole blocks, a read size that ends off every wide step and block, and single bytes.
const std::size_t chunk_sizes[] = {block, 1000, 1};

class TokenAfterLongSpace
    : public testing::TestWithParam<std::tuple<long_space_case, std::size_t>> {};

TEST_P(TokenAfterLongSpace, FindsTheFirstWordWhole)
{
    const long_space_case& c = std::get<0>(GetParam());
    const std::string text = mixed_space(c.space) + "first" + mixed_space(block + 7) + "second\n";
    chunked_source in(text, std::get<1>(GetParam()));
    std::vector<char> token(encrypt_size);
    std::size_t length = 0;
    ASSERT_EQ(read_first_token(in, token.data(), token.size(), length), token_status::found);
    EXPECT_EQ(std::string(token.data(), length), "first");
    EXPECT_EQ(token[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenAfterLongSpace,
                         testing::Combine(testing::ValuesIn(long_space_cases),
                                          testing::ValuesIn(chunk_sizes)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_ReadsOf" +
                                    std::to_string(std::get<1>(row.param));
                         });

// Every byte that is no whitespace ends the skip wherever it stands in a wide
// step: at each of the 64 places, each byte value that is not whitespace is
// taken for the word's start, and no whitespace value is. After a short
// stretch and after a long one, which the skip crosses in many wide steps.
TEST(TokenAfterSpace, EveryByteValueAtEveryPlaceOfAWideStep)
{
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        for (std::size_t place = 0; place < 2 * 64; ++place) {
            const std::size_t before = place < 64 ? 64 + place : 8192 + place - 64;
            const std::string text = mixed_space(before) + c + std::string(70, ' ') + "z";
            text_source in(text);
            char token[encrypt_size];
            std::size_t length = 0;
            ASSERT_EQ(read_first_token(in, token, sizeof token, length), token_status::found);
            const bool space = value == ' ' || (value >= '\t' && value <= '\r');
            ASSERT_EQ(std::string(token, length), space ? "z" : std::string(1, c))
                << "byte " << value << " at place " << place;
        }
    }
}

// Hands out `good` bytes, then fails, as a disk read error does.
class failing_source final : public byte_source {
public:
    explicit failing_source(std::string good) : good_(std::move(good)) {}
    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        return good_.read(buffer, capacity, got) && got > 0;
    }

private:
    text_source good_;
};

struct read_error_case {
    const char* name;
    std::string good;  // what is read before the error
    std::size_t size;
};

const read_error_case read_error_cases[] = {
    {"AtOnce", "", 16},
    {"InLeadingSpace", "   ", 16},
    // The token may go on after the error: it is no shorter token.
    {"InsideTheToken", "  abc", 16},
    {"AfterAFullBuffer", "abc", 4},
};

class TokenReaderErrors : public testing::TestWithParam<read_error_case> {};

TEST_P(TokenReaderErrors, ReadErrorIsNoToken)
{
    failing_source in(GetParam().good);
    std::vector<char> token(GetParam().size);
    std::size_t length = 0;
    EXPECT_EQ(read_first_token(in, token.data(), token.size(), length), token_status::read_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenReaderErrors, testing::ValuesIn(read_error_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
