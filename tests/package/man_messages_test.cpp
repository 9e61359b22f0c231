// The manual page, English and Chinese, lists every message and cause that
// the README's tables list, and no other: each Msg entry of its DIAGNOSTICS gives a message as
// groff escapes and as the UTF-8 bytes a Linux terminal gets outside the
// Chinese national locales, in hexadecimal. The end-to-end tests hold the
// tools to the README's texts, so a message changed in one place fails here
// or there.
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
        texts.insert(texts.end(), rows->begin(), rows->end());
    }
    return texts;
}

std::string utf8_hex(const std::string& utf8)
{
    std::string hex;
    for (const char c : utf8) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        hex += (hex.empty() ? "" : " ") + std::string(byte);
    }
    return hex;
}

// The text as the page writes it: each character beyond ASCII as \[uXXXX],
// each hyphen as \- (a minus sign, as typed in a terminal).
std::string groff_escaped(const std::string& utf8)
{
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            out += lead == '-' ? std::string("\\-") : std::string(1, static_cast<char>(lead));
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        unsigned long code = lead & (0xFFu >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu);
        }
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\[u%04lX]", code);
        out += escape;
        at += length;
    }
    return out;
}

// `made_by_po4a`: po4a writes an argument without quotes where it has no
// space.
void expect_the_messages_of_the_readme(const char* path, bool made_by_po4a)
{
    const std::string page = file_text(path);
    ASSERT_FALSE(page.empty()) << "cannot read " << path;
    const std::vector<std::string> messages = readme_messages();

    for (const std::string& message : messages) {
        const std::string escaped = groff_escaped(message);
        const std::string entry = "\n.Msg \"" + escaped + "\" \"" + utf8_hex(message) + "\"\n";
        const std::string unquoted = "\n.Msg " + escaped + " \"" + utf8_hex(message) + "\"\n";
        EXPECT_TRUE(page.find(entry) != std::string::npos ||
                    (made_by_po4a && escaped.find(' ') == std::string::npos &&
                     page.find(unquoted) != std::string::npos))
            << "the page has no Msg entry for " << message << ": " << entry;
    }
    std::size_t entries = 0;
    for (auto at = page.find("\n.Msg "); at != std::string::npos;
         at = page.find("\n.Msg ", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, messages.size()) << "the page lists messages the README does not";
}

TEST(ManPage, ListsTheMessagesAndCausesOfTheReadme)
{
    expect_the_messages_of_the_readme(BASE64_MAN_PAGE, false);
}

// The page as the build made it from po/man.zh_CN.po.
TEST(ManPage, ChinesePageListsTheMessagesAndCausesOfTheReadme)
{
    expect_the_messages_of_the_readme(BASE64_MAN_PAGE_ZH, true);
}

}  // namespace
