// Which character set the messages take for a locale's name: GBK for the
// Chinese national sets as glibc names them, UTF-8 for every other.
#include "charset.h"

#include <gtest/gtest.h>

namespace {

struct locale_case {
    const char* name;
    const char* locale;  // nullptr: none set
    charset expected;
};

const locale_case locale_cases[] = {
    {"Gb18030", "zh_CN.GB18030", charset::gbk},
    {"Gbk", "zh_CN.GBK", charset::gbk},
    {"Gb2312", "zh_CN.GB2312", charset::gbk},
    // glibc compares codesets without case or punctuation.
    {"LowerCase", "zh_CN.gb18030", charset::gbk},
    {"Punctuated", "zh_CN.GB-2312", charset::gbk},
    {"EucCn", "zh_CN.eucCN", charset::gbk},
    {"WithModifier", "zh_CN.GB18030@stroke", charset::gbk},
    // Without a codeset, zh_CN and zh_SG are GB2312 in glibc.
    {"PlainZhCn", "zh_CN", charset::gbk},
    {"PlainZhSg", "zh_SG", charset::gbk},
    {"ZhCnUtf8", "zh_CN.UTF-8", charset::utf8},
    // Taiwan and Hong Kong use Big5, not GBK.
    {"PlainZhTw", "zh_TW", charset::utf8},
    {"ZhTwBig5", "zh_TW.Big5", charset::utf8},
    {"ZhHk", "zh_HK.BIG5-HKSCS", charset::utf8},
    {"CUtf8", "C.UTF-8", charset::utf8},
    {"C", "C", charset::utf8},
    {"Posix", "POSIX", charset::utf8},
    {"English", "en_US.UTF-8", charset::utf8},
    {"Empty", "", charset::utf8},
    {"None", nullptr, charset::utf8},
    // A codeset that only starts like one of them.
    {"LongerCodeset", "zh_CN.GB18030X", charset::utf8},
    {"VeryLongCodeset", "zh_CN.GB18030GB18030GB18030GB18030", charset::utf8},
};

class LocaleCharset : public testing::TestWithParam<locale_case> {};

TEST_P(LocaleCharset, FollowsTheCodeset)
{
    EXPECT_EQ(locale_charset(GetParam().locale), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LocaleCharset, testing::ValuesIn(locale_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
