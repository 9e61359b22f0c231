// The manual page lists every message and cause that the README's tables
// list, and no other: each Msg entry of its DIAGNOSTICS gives a message's GBK
// bytes in hexadecimal. The end-to-end tests hold the tools to the README's
// texts, so a message changed in one place fails here or there.
#include "gbk.h"
#include "readme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string file_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every message and cause of the README's tables.
std::vector<std::string> readme_messages()
{
    std::vector<std::string> texts;
    for (const auto* rows : {&readme::parsed().messages, &readme::parsed().causes}) {
        for (const readme::row& row : *rows) {
            texts.push_back(row.text);
        }
    }
    return texts;
}

std::string gbk_hex(const std::string& utf8)
{
    std::string hex;
    for (const char c : to_gbk(utf8)) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        hex += (hex.empty() ? "" : " ") + std::string(byte);
    }
    return hex;
}

TEST(ManPage, ListsTheMessagesAndCausesOfTheReadme)
{
    const std::string page = file_text(BASE64_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << "cannot read " << BASE64_MAN_PAGE;
    const std::vector<std::string> messages = readme_messages();

    for (const std::string& message : messages) {
        EXPECT_NE(page.find("\"" + gbk_hex(message) + "\""), std::string::npos)
            << "the page has no Msg entry for " << message << " (GBK " << gbk_hex(message) << ")";
    }
    std::size_t entries = 0;
    for (auto at = page.find("\n.Msg "); at != std::string::npos; at = page.find("\n.Msg ", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, messages.size()) << "the page lists messages the README does not";
}

}  // namespace
