#include "base64.h"
#include "codec_io.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Canonical pairs: each holds in both directions.
struct vector_case {
    const char* name;
    std::string plain;
    std::string encoded;
};

const vector_case vector_cases[] = {
    {"Empty", "", ""},
    {"OneByte", "f", "Zg=="},
    {"TwoBytes", "fo", "Zm8="},
    {"ThreeBytes", "foo", "Zm9v"},
    {"FourBytes", "foob", "Zm9vYg=="},
    {"FiveBytes", "fooba", "Zm9vYmE="},
    {"SixBytes", "foobar", "Zm9vYmFy"},
    {"Hello", "Hello", "SGVsbG8="},
    {"HelloWorld", "Hello World", "SGVsbG8gV29ybGQ="},
    // Bytes are unsigned: a signed shift would smear the high bit.
    {"HighBytes", "\xFF\xFE\xFD", "//79"},
    {"ZeroBytes", std::string(3, '\0'), "AAAA"},
    {"LastSymbols", "\xFB\xFF\xBF", "+/+/"},
    {"Gbk", "\xCE\xC4\xBC\xFE", "zsS8/g=="},
};

class CodecVectors : public testing::TestWithParam<vector_case> {};

TEST_P(CodecVectors, Encodes)
{
    EXPECT_EQ(encode(bytes_of(GetParam().plain)), GetParam().encoded);
}

TEST_P(CodecVectors, Decodes)
{
    const decoded result = decode(GetParam().encoded);
    EXPECT_EQ(result.count, static_cast<std::int32_t>(GetParam().plain.size()));
    EXPECT_EQ(result.bytes, GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, CodecVectors, testing::ValuesIn(vector_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Decoding that is not the inverse of an encoding: where it stops, and what
// it refuses (count -1).
struct decode_case {
    const char* name;
    std::string encoded;
    std::int32_t count;
    std::string plain;
};

const decode_case decode_cases[] = {
    {"PaddedGroupEndsDecoding", "Zg==Zm8=", 1, "f"},
    {"PaddedGroupAfterWholeGroups", "Zm9vZg==Zm9v", 4, "foof"},
    {"ThirdPaddedFourthSymbol", "Zm=v", 1, "f"},
    {"ThirdPaddedFourthLetter", "Zg=A", 1, "f"},
    {"FourthNotASymbol", "Zm9!", 2, "fo"},
    {"ThirdIsSpace", "Zm 9", 1, "f"},
    {"PaddingBitsNotChecked", "Zh==", 1, "f"},
    {"GarbageAfterStopIgnored", "Zg==\x01\x80=!", 1, "f"},
    {"HighByteThird", "Zm\x80v", 1, "f"},
    {"HighByteFourth", "Zm9\xFF", 2, "fo"},
    {"LengthNotMultipleOfFour", "Zm9vY", -1, ""},
    {"ShortGroup", "Zg=", -1, ""},
    {"FirstIsPadding", "=Zg=", -1, ""},
    {"SecondIsPadding", "Z=g=", -1, ""},
    {"FirstIsHighByte",
     "\x80"
     "AAA",
     -1, ""},
    {"SecondIsHighByte",
     "A\xFF"
     "AA",
     -1, ""},
    {"FirstIsNul", std::string("\0AAA", 4), -1, ""},
    {"BadSecondGroup", "Zm9v=AAA", -1, ""},
    {"LineBreakIsNoSymbol", "Zm9v\nZm9", -1, ""},
    {"UrlSafeAlphabetRefused", "-_-_", -1, ""},
};

class CodecDecoding : public testing::TestWithParam<decode_case> {};

TEST_P(CodecDecoding, StopsOrRefuses)
{
    const decoded result = decode(GetParam().encoded);
    EXPECT_EQ(result.count, GetParam().count);
    EXPECT_EQ(result.bytes, GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Rules, CodecDecoding, testing::ValuesIn(decode_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CodecDecoding, BadLengthIsRefusedBeforeWriting)
{
    const std::string text = "Zm9vYmFyZ";
    std::vector<std::uint8_t> output(16, 0xAA);
    EXPECT_EQ(base64_decode(bytes_of(text).data(), static_cast<std::uint32_t>(text.size()),
                            output.data()),
              -1);
    EXPECT_EQ(output, std::vector<std::uint8_t>(16, 0xAA));
}

// Every byte value in the first position of a group: the 64 alphabet symbols
// decode to their index, every other byte (0x80 to 0xFF included) is refused.
TEST(CodecDecoding, ClassifiesEveryByteValue)
{
    for (int c = 0; c < 256; ++c) {
        const std::string group = {static_cast<char>(c), 'A', 'A', 'A'};
        const decoded result = decode(group);
        const auto index = alphabet.find(static_cast<char>(c));
        if (index == std::string::npos) {
            EXPECT_EQ(result.count, -1) << "byte " << c;
        } else {
            ASSERT_EQ(result.count, 3) << "byte " << c;
            EXPECT_EQ(static_cast<std::uint8_t>(result.bytes[0]), index << 2) << "byte " << c;
        }
    }
}

TEST(CodecRoundTrip, RandomInputsOfManyLengths)
{
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length < 700; ++length) {
        std::vector<std::uint8_t> input(length);
        for (auto& b : input) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        ASSERT_EQ(decode(encode(input)).bytes, std::string(input.begin(), input.end()))
            << "length " << length;
    }
}

// Counts are signed 32-bit: lengths whose result would not fit are refused
// before anything is read or written, so null areas are safe here.
TEST(CodecLimits, ResultsBeyondInt32AreRefused)
{
    EXPECT_EQ(base64_encode(nullptr, 1610612734U, nullptr), -1);
    EXPECT_EQ(base64_encode(nullptr, 0xFFFFFFFFU, nullptr), -1);
    EXPECT_EQ(base64_decode(nullptr, 2863311532U, nullptr), -1);
    EXPECT_EQ(base64_decode(nullptr, 0xFFFFFFFCU, nullptr), -1);
}

// An area of `size` zero bytes whose pages are only backed once touched, so
// that lengths near the codec's limits can be called for real.
class lazy_area {
public:
    explicit lazy_area(std::size_t size) : size_(size)
    {
#ifdef _WIN32
        // Committed pages are zero-filled when first touched.
        data_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
#endif
    }
    ~lazy_area()
    {
        if (data_ != nullptr) {
#ifdef _WIN32
            VirtualFree(data_, 0, MEM_RELEASE);
#else
            munmap(data_, size_);
#endif
        }
    }
    lazy_area(const lazy_area&) = delete;
    lazy_area& operator=(const lazy_area&) = delete;

    std::uint8_t* data() const
    {
        return data_;
    }

private:
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
};

// The longest input the decoder takes, 715827882 groups, whose 2147483646
// bytes are the most below 2^31: accepted, where one group more is refused.
// Its first group ends decoding, so only that is read.
TEST(CodecLimits, LongestDecodableLengthIsAccepted)
{
    if (sizeof(void*) < 8) {
        GTEST_SKIP() << "needs 5 GB of address space: 64-bit hosts only";
    }
    constexpr std::uint32_t longest = 715827882U * 4;
    lazy_area input(std::size_t{longest} + 4);
    lazy_area output(std::size_t{longest} / 4 * 3 + 3);
    ASSERT_NE(input.data(), nullptr) << "cannot map " << longest + 4 << " bytes";
    ASSERT_NE(output.data(), nullptr) << "cannot map " << longest / 4 * 3 + 3 << " bytes";
    const std::string first = "Zg==";
    std::copy(first.begin(), first.end(), input.data());

    EXPECT_EQ(base64_decode(input.data(), longest, output.data()), 1);
    EXPECT_EQ(output.data()[0], 'f');
    EXPECT_EQ(base64_decode(input.data(), longest + 4, output.data()), -1);
}

TEST(CodecLimits, EmptyInputsWriteNothing)
{
    std::uint8_t output[4] = {1, 2, 3, 4};
    EXPECT_EQ(base64_encode(output, 0, output), 0);
    EXPECT_EQ(base64_decode(output, 0, output), 0);
    EXPECT_EQ(output[0], 1);
    EXPECT_EQ(output[3], 4);
}

}  // namespace
