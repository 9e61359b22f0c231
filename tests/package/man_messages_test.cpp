// The manual page lists every message the tools can write: each Msg entry
// of its DIAGNOSTICS gives the message's GBK bytes in hexadecimal, and a new
// or changed message fails here until the page says it too.
#include "working_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string page_text()
{
    std::ifstream in(BASE64_MAN_PAGE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex_bytes(const std::string& text)
{
    std::string hex;
    for (const char c : text) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        hex += (hex.empty() ? "" : " ") + std::string(byte);
    }
    return hex;
}

// Every message, found by asking for each value of the enumeration's
// underlying type that an outcome can take: new outcomes need no list here.
std::vector<std::string> all_messages()
{
    std::vector<std::string> messages;
    for (int value = 0; value < 256; ++value) {
        const std::string text = message_text(static_cast<outcome>(value));
        if (!text.empty()) {
            messages.push_back(text);
        }
    }
    return messages;
}

TEST(ManPage, ListsEveryMessageAndNoOther)
{
    const std::string page = page_text();
    ASSERT_FALSE(page.empty()) << "cannot read " << BASE64_MAN_PAGE;

    const std::vector<std::string> messages = all_messages();
    ASSERT_FALSE(messages.empty());
    for (const std::string& message : messages) {
        EXPECT_NE(page.find("\"" + hex_bytes(message) + "\""), std::string::npos)
            << "the page has no Msg entry with the GBK bytes " << hex_bytes(message);
    }

    std::size_t entries = 0;
    for (std::size_t at = page.find("\n.Msg "); at != std::string::npos;
         at = page.find("\n.Msg ", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, messages.size()) << "the page lists messages the tools no longer write";
}

}  // namespace
