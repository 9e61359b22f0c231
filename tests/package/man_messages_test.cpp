// The manual page lists every message and cause that the README's tables
// list, and no other: each Msg entry of its DIAGNOSTICS gives a message's GBK
// bytes in hexadecimal. The end-to-end tests hold the tools to the README's
// texts, so a message changed in one place fails here or there.
#include "gbk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string file_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first cells of the table rows in the README's section on messages.
std::vector<std::string> readme_messages()
{
    const std::string readme = file_text(BASE64_README);
    const auto begin = readme.find("## Messages and exit statuses");
    const auto end = readme.find("\n## ", begin + 1);
    std::istringstream section(readme.substr(begin, end - begin));
    std::vector<std::string> cells;
    for (std::string line; std::getline(section, line);) {
        if (line.rfind("| ", 0) != 0) {
            continue;
        }
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        if (cell != "message" && cell != "cause") {
            cells.push_back(cell);
        }
    }
    return cells;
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
    // Twelve messages and eleven causes today; a table that fails to parse is not a pass.
    ASSERT_GE(messages.size(), 20U) << "cannot find the README's tables of messages";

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
