#include "harness.h"
#include "readme.h"

#include <random>
#include <string_view>

namespace {

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A file's bytes as the recipe that makes them: literal pieces and runs of
// whitespace. Rows hold only the recipe; a test makes the bytes when it runs,
// so that a process that starts for one row does not build megabytes for all.
class text {
public:
    text() = default;
    text(const char* literal) : text(std::string(literal)) {}
    text(std::string literal) { pieces_.push_back({std::move(literal), 0}); }
    static text space(std::size_t count)
    {
        text made;
        made.pieces_.push_back({"", count});
        return made;
    }
    friend text operator+(text left, const text& right)
    {
        left.pieces_.insert(left.pieces_.end(), right.pieces_.begin(), right.pieces_.end());
        return left;
    }
    bool empty() const { return size() == 0; }
    std::size_t size() const
    {
        std::size_t total = 0;
        for (const piece& p : pieces_) {
            total += p.literal.size() + p.spaces;
        }
        return total;
    }
    std::string bytes() const;

private:
    struct piece {
        std::string literal;
        std::size_t spaces;  // after the literal
    };
    std::vector<piece> pieces_;
};

// `count` bytes of whitespace of every kind. The tools read the file in
// blocks of 128 KiB and read it again before the rename; the rows below put
// the word on each side of a block's end, several blocks in, and far into
// a long file.
void append_space(std::string& out, std::size_t count)
{
    const std::string kinds = " \n \t\r \v\f";
    const std::size_t end = out.size() + count;
    while (out.size() + kinds.size() <= end) {
        out += kinds;
    }
    out.append(kinds, 0, end - out.size());
}
text leading_space(std::size_t count)
{
    return text::space(count);
}

std::string text::bytes() const
{
    std::string out;
    out.reserve(size());
    for (const piece& p : pieces_) {
        out += p.literal;
        append_space(out, p.spaces);
    }
    return out;
}
constexpr std::size_t block = 128 * 1024;
// The middle of a file of 33 MiB.
constexpr std::size_t long_middle = 132 * block;

// One or more runs in one directory. Texts are written with LF line ends;
// on Windows the expectations get CR LF (native_lines), the inputs not.
struct tool_case {
    const char* name;
    std::vector<tool> runs;
    std::optional<text> before;  // nullopt: no working file
    text after;                  // `kept`: unchanged (or still missing)
    text out;                    // standard output of the last run
    // The key of the last run's message in the README, if any: on
    // standard output for status 0 (the open failure), else on standard error.
    const char* message;
    int status;
};

// As `after`: the file keeps its exact old bytes (or stays missing).
const text kept;

const tool e = tool::encrypt;
const tool d = tool::decrypt;

using readme::text::has_nul;
using readme::text::no_word;
using readme::text::not_base64;
using readme::text::open_failed;
using readme::text::too_long;

const std::vector<tool_case>& tool_cases()
{
    static const std::vector<tool_case> cases = {
        {"EncryptHello", {e}, "Hello", "SGVsbG8=\n", "", nullptr, 0},
        {"EncryptTwiceEncodesTwice", {e, e}, "Hello\n", "U0dWc2JHOD0=\n", "", nullptr, 0},
        {"EncryptFirstTokenOnly", {e}, "abc def\n", "YWJj\n", "", nullptr, 0},
        {"EncryptSkipsLeadingSpaceDropsRest",
         {e},
         "  SGVsbG8=\nsecond line\n",
         "U0dWc2JHOD0=\n",
         "",
         nullptr,
         0},
        {"EncryptCrLfFile", {e}, "Hello\r\nworld\r\n", "SGVsbG8=\n", "", nullptr, 0},
        {"EncryptGbkToken", {e}, "\xCE\xC4\xBC\xFE\n", "zsS8/g==\n", "", nullptr, 0},
        // A Ctrl-Z is a token byte like any other, on Windows too.
        {"EncryptCtrlZInToken",
         {e},
         "ab\x1A"
         "cd\n",
         "YWIaY2Q=\n",
         "",
         nullptr,
         0},
        // decrypt could give back only the bytes before the zero.
        {"EncryptRefusesNulInToken", {e}, std::string("ab\0cd\n", 6), kept, "", has_nul, 1},
        {"EncryptRefusesLeadingNul", {e}, std::string("\0Hello\n", 7), kept, "", has_nul, 1},
        {"EncryptRefusesTrailingNul", {e}, std::string("Hello\0\n", 7), kept, "", has_nul, 1},
        {"EncryptLongestToken",
         {e},
         std::string(255, 'a'),
         repeat("YWFh", 85) + "\n",
         "",
         nullptr,
         0},
        {"EncryptRefusesLongerToken", {e}, std::string(256, 'a') + "\n", kept, "", too_long, 1},
        // 0x08 and 0x0E lie just outside the whitespace range: they do not
        // end the token, so it is one byte too long.
        {"EncryptBackspaceDoesNotEndToken",
         {e},
         std::string(255, 'a') + "\x08",
         kept,
         "",
         too_long,
         1},
        {"EncryptShiftOutDoesNotEndToken",
         {e},
         std::string(255, 'a') + "\x0E",
         kept,
         "",
         too_long,
         1},
        // No word: nothing to encode, and the file stays as it is.
        {"EncryptEmptyFile", {e}, "", kept, "", no_word, 1},
        {"EncryptWhitespaceOnly", {e}, " \n\t \n", kept, "", no_word, 1},
        {"EncryptEveryWhitespaceByte", {e}, " \t\n\v\f\r", kept, "", no_word, 1},
        {"EncryptMissingFile", {e}, std::nullopt, kept, "", open_failed, 0},
        {"EncryptWordEndsABlock",
         {e},
         leading_space(block - 5) + "Hello\nrest",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptWordAcrossABlockEnd",
         {e},
         leading_space(block - 2) + "Hello\nrest",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptWordOneBeforeABlock",
         {e},
         leading_space(block - 1) + "Hello\nrest",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptWordStartsABlock",
         {e},
         leading_space(block) + "Hello\nrest",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptWordOneIntoABlock",
         {e},
         leading_space(block + 1) + "Hello\nrest",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptWordSeveralBlocksIn",
         {e},
         leading_space(3 * block + 100) + "Hello\n" + leading_space(block),
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptWordAfterMegabytesOfSpace",
         {e},
         leading_space(128 * block + 37) + "Hello\nrest",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        // Exactly 128 bytes read, the most the re-check keeps whole is one less.
        {"EncryptTextOfTheShortLimit",
         {e},
         "Hello" + leading_space(123),
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"EncryptRefusesLongerTokenAcrossABlockEnd",
         {e},
         leading_space(block - 100) + std::string(256, 'a'),
         kept,
         "",
         too_long,
         1},
        {"EncryptWhitespaceOnlyOverSeveralBlocks",
         {e},
         leading_space(3 * block + 7),
         kept,
         "",
         no_word,
         1},
        {"EncryptWordPastTheMiddleOfALongFile",
         {e},
         leading_space(long_middle + 40 * block + 3) + "Hello\n" +
             leading_space(long_middle - 40 * block - 9),
         "SGVsbG8=\n",
         "",
         nullptr,
         0},

        {"DecryptHello", {d}, "SGVsbG8=", "Hello\n", "Hello\n\n", nullptr, 0},
        {"DecryptHelloWorld",
         {d},
         "SGVsbG8gV29ybGQ=\n",
         "Hello World\n",
         "Hello World\n\n",
         nullptr,
         0},
        {"DecryptThenEncryptTakesFirstWord",
         {d, e},
         "SGVsbG8gV29ybGQ=\n",
         "SGVsbG8=\n",
         "",
         nullptr,
         0},
        {"DecryptStopsAtPaddedGroup", {d}, "Zg==Zm8=\n", "f\n", "f\n\n", nullptr, 0},
        {"DecryptStopsAtNonSymbol", {d}, "Zm9!", "fo\n", "fo\n\n", nullptr, 0},
        {"DecryptThirdPadded", {d}, "Zm=v", "f\n", "f\n\n", nullptr, 0},
        {"DecryptPaddingBitsNotChecked", {d}, "Zh==", "f\n", "f\n\n", nullptr, 0},
        {"DecryptNulEndsText", {d}, "AAAA\n", "\n", "\n\n", nullptr, 0},
        {"DecryptLineBreakInText", {d}, "YQpi", "a\nb\n", "a\nb\n\n", nullptr, 0},
        {"DecryptGbkText",
         {d},
         "zsS8/g==",
         "\xCE\xC4\xBC\xFE\n",
         "\xCE\xC4\xBC\xFE\n\n",
         nullptr,
         0},
        {"DecryptLongestToken",
         {d},
         repeat("YWFh", 85) + "\n",
         std::string(255, 'a') + "\n",
         std::string(255, 'a') + "\n\n",
         nullptr,
         0},
        // One symbol over the limit: a larger buffer would call it "not base64".
        {"DecryptRefusesLongerToken", {d}, repeat("YWFh", 85) + "Y\n", kept, "", too_long, 1},
        {"DecryptRefusesOddLength", {d}, "SGVsbG8\n", kept, "", not_base64, 1},
        {"DecryptRefusesLengthTwoOverGroups", {d}, "SGVsbG\n", kept, "", not_base64, 1},
        {"DecryptRefusesBadSymbol", {d}, "S!VsbG8=\n", kept, "", not_base64, 1},
        // A zero byte is a token byte and no symbol.
        {"DecryptRefusesLeadingNul", {d}, std::string("\0Zm9v\n", 6), kept, "", not_base64, 1},
        {"DecryptRefusesNulInToken", {d}, std::string("Zm9v\0a\n", 7), kept, "", not_base64, 1},
        {"DecryptNulInThirdPlaceEndsDecoding",
         {d},
         std::string("Zm\0v", 4),
         "f\n",
         "f\n\n",
         nullptr,
         0},
        {"DecryptEmptyFile", {d}, "", kept, "", no_word, 1},
        {"DecryptWhitespaceOnly", {d}, "\r\n\r\n", kept, "", no_word, 1},
        {"DecryptMissingFile", {d}, std::nullopt, kept, "", open_failed, 0},
        {"DecryptTextOfTheShortLimit",
         {d},
         "SGVsbG8=" + leading_space(120),
         "Hello\n",
         "Hello\n\n",
         nullptr,
         0},
        {"DecryptWordAcrossABlockEnd",
         {d},
         leading_space(block - 4) + "SGVsbG8=\n",
         "Hello\n",
         "Hello\n\n",
         nullptr,
         0},
        {"DecryptWordSeveralBlocksIn",
         {d},
         leading_space(2 * block + 1) + "SGVsbG8=",
         "Hello\n",
         "Hello\n\n",
         nullptr,
         0},
        {"DecryptWordAfterMegabytesOfSpace",
         {d},
         leading_space(136 * block + 3) + "SGVsbG8=",
         "Hello\n",
         "Hello\n\n",
         nullptr,
         0},
        {"DecryptWordAcrossTheMiddleOfALongFile",
         {d},
         leading_space(long_middle - 3) + "SGVsbG8=\n" + leading_space(long_middle - 6),
         "Hello\n",
         "Hello\n\n",
         nullptr,
         0},
    };
    return cases;
}

// The too-long message names the limit of the tool that says it, as the
// README gives them: 255 bytes for encrypt, 340 symbols for decrypt.
std::string too_long_message(tool which)
{
    return readme::message(too_long, which == tool::encrypt ? "255" : "340");
}

class ToolCases : public ToolTest, public testing::WithParamInterface<tool_case> {};

TEST_P(ToolCases, FileOutputAndStatus)
{
    const tool_case& c = GetParam();
    const std::optional<std::string> before =
        c.before ? std::optional<std::string>(c.before->bytes()) : std::nullopt;
    if (before) {
        set_working_file(*before);
    }
    run_result result;
    for (const tool which : c.runs) {
        result = run(which);
    }
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, c.status);
    const std::string text = c.message == nullptr    ? ""
                             : c.message == too_long ? too_long_message(c.runs.back())
                                                     : readme::message(c.message);
    const std::string message = c.message == nullptr ? "" : native_lines(message_line(text));
    const std::string out = native_lines(c.out.bytes());
    EXPECT_EQ(result.out, c.status == 0 ? out + message : out);
    EXPECT_EQ(result.err, c.status == 0 ? "" : message);
    if (c.after.empty()) {
        EXPECT_EQ(working_file(), before);
    } else {
        EXPECT_EQ(working_file(), native_lines(c.after.bytes()));
    }
    // Nothing but the working file is left behind.
    EXPECT_EQ(list_directory(dir_),
              c.before ? std::vector<std::string>{"text.txt"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, ToolCases, testing::ValuesIn(tool_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A 10 MB token: the bounded read refuses it without touching it.
TEST_F(ToolTest, HugeTokenIsRefusedAndKept)
{
    const std::string huge(10 * 1024 * 1024, 'x');
    set_working_file(huge);
    for (const tool which : {tool::encrypt, tool::decrypt}) {
        const run_result result = run(which);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, native_lines(message_line(too_long_message(which))));
        EXPECT_EQ(working_file(), huge);
    }
}

// Whatever encrypt wrote, decrypt gives back the token encrypt read.
TEST_F(ToolTest, RoundTripRestoresRandomTokens)
{
    const int tokens = 300;
    std::mt19937 random(4648);
    // Zero ends the text decrypt gives back, so encrypt refuses it.
    std::uniform_int_distribution<int> any_byte(1, 255);
    std::uniform_int_distribution<int> short_length(1, 189);
    std::uniform_int_distribution<int> long_length(190, 255);
    for (int i = 0; i < tokens; ++i) {
        // Lengths 190 to 255 encode past 255 symbols: a third of the tokens.
        const int length = i % 3 == 0 ? long_length(random) : short_length(random);
        std::string token;
        while (static_cast<int>(token.size()) < length) {
            const auto c = static_cast<unsigned char>(any_byte(random));
            // Whitespace ends a token.
            if (std::string_view(" \t\n\v\f\r").find(static_cast<char>(c)) ==
                std::string_view::npos) {
                token += static_cast<char>(c);
            }
        }
        set_working_file(token + "\n");
        const run_result encrypted = run(tool::encrypt);
        ASSERT_EQ(encrypted.exit_status, 0) << encrypted.err;
        const run_result decrypted = run(tool::decrypt);
        ASSERT_EQ(decrypted.exit_status, 0) << decrypted.err;
        ASSERT_EQ(working_file(), native_lines(token + "\n")) << "token " << i;
        ASSERT_EQ(decrypted.out, native_lines(token + "\n\n")) << "token " << i;
    }
}

}  // namespace
