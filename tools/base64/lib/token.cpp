#include "token.h"

#include <algorithm>
#include <cstring>

bool is_token_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool text_source::read(char* buffer, std::size_t capacity, std::size_t& got)
{
    got = std::min(capacity, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, got);
    at_ += got;
    return true;
}

namespace {

// Hands out the bytes of a source one at a time, reading it in blocks.
class byte_reader {
public:
    explicit byte_reader(byte_source& in) : in_(in) {}

    // The next byte, or -1 at the end; failed() tells a read error from it.
    int next()
    {
        if (at_ == end_) {
            if (failed_ || !in_.read(block_, sizeof block_, end_)) {
                failed_ = true;
                end_ = 0;
            }
            at_ = 0;
            if (end_ == 0) {
                return -1;
            }
        }
        return static_cast<unsigned char>(block_[at_++]);
    }
    bool failed() const { return failed_; }

private:
    byte_source& in_;
    char block_[512];
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace

outcome read_first_token(byte_source& in, char* token, std::size_t size, std::size_t& length)
{
    byte_reader reader(in);
    length = 0;
    token[0] = '\0';
    int c = reader.next();
    while (c >= 0 && is_token_space(static_cast<unsigned char>(c))) {
        c = reader.next();
    }
    while (c >= 0 && !is_token_space(static_cast<unsigned char>(c))) {
        if (length == size - 1) {
            token[length] = '\0';
            return outcome::token_too_long;
        }
        token[length++] = static_cast<char>(c);
        c = reader.next();
    }
    token[length] = '\0';
    // A read error is not the end of the text: the token may go on.
    return reader.failed() ? outcome::cannot_open : outcome::done;
}
