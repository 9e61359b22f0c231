// A text held in memory as the token reader's source, read in pieces of
// the size the reader asks for.
#ifndef BASE64_TESTS_TEXT_SOURCE_H
#define BASE64_TESTS_TEXT_SOURCE_H

#include "token.h"

#include <algorithm>
#include <cstring>
#include <string>

class text_source final : public byte_source {
public:
    explicit text_source(std::string text) : text_(std::move(text)) {}

    bool read(char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = std::min(capacity, text_.size() - at_);
        std::memcpy(buffer, text_.data() + at_, got);
        at_ += got;
        return true;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

#endif
