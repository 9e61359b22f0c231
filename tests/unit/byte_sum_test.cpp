// The sum that stands for a long text read before the rename: the same
// however the reads cut the text, and different for any text that differs
// in a byte or in the order of its pieces.
#include "read_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Mixed bytes of every value, so that no change lands on a byte it already has.
std::string sample_text(std::size_t size)
{
    std::string text(size, '\0');
    unsigned state = 12345;
    for (char& c : text) {
        state = state * 1103515245U + 12345U;
        c = static_cast<char>(state >> 16);
    }
    return text;
}

// The text added in reads of the sizes in `cuts`, in turn.
byte_sum::value_type sum_of(const std::string& text,
                            const std::vector<std::size_t>& cuts = {1 << 20})
{
    char pending[byte_sum::round];
    byte_sum sum(pending);
    std::size_t cut = 0;
    for (std::size_t at = 0; at < text.size(); ++cut) {
        const std::size_t size = std::min(cuts[cut % cuts.size()], text.size() - at);
        sum.add(text.data() + at, size);
        at += size;
    }
    return sum.finish();
}

TEST(ByteSum, SameHoweverTheReadsCutTheText)
{
    for (const std::size_t size :
         {std::size_t{byte_sum::round}, std::size_t{1000}, std::size_t{4096 + 77}}) {
        const std::string text = sample_text(size);
        const byte_sum::value_type whole = sum_of(text);
        for (const std::vector<std::size_t>& cuts : std::vector<std::vector<std::size_t>>{
                 {1}, {7}, {16}, {127}, {128}, {129}, {5, 300, 1}}) {
            EXPECT_EQ(sum_of(text, cuts), whole) << size << " bytes, first cut " << cuts[0];
        }
    }
}

TEST(ByteSum, AnyChangedByteChangesTheSum)
{
    const std::string text = sample_text(3 * byte_sum::round + 21);
    const byte_sum::value_type original = sum_of(text);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const int flip : {0x01, 0x80, 0xFF}) {
            std::string changed = text;
            changed[at] = static_cast<char>(changed[at] ^ flip);
            EXPECT_NE(sum_of(changed), original) << "byte " << at << " flipped by " << flip;
        }
    }
}

TEST(ByteSum, PiecesInAnotherOrderChangeTheSum)
{
    const std::string text = sample_text(4 * byte_sum::round);
    const byte_sum::value_type original = sum_of(text);
    // Pieces of 16 bytes swapped: in the same lane, and in two lanes.
    for (const std::size_t other :
         {std::size_t{8 * 16}, std::size_t{16}, std::size_t{3 * 16}, std::size_t{17 * 16}}) {
        std::string swapped = text;
        swapped.replace(0, 16, text, other, 16);
        swapped.replace(other, 16, text, 0, 16);
        EXPECT_NE(sum_of(swapped), original) << "first piece swapped with the one at " << other;
    }
}

}  // namespace
