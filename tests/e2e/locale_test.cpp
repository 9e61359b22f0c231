// The messages and the usage text in the character set of the user's locale.
// The README says: code page 936 (GBK) in a GB18030, GBK or GB2312 locale,
// UTF-8 in every other, on Linux; code page 936 always from the Windows
// programs. Which character set a locale has, the C library says (`locale
// charmap`, on locales generated for the tests); the texts are the README's,
// converted by iconv.
#include "gbk.h"
#include "harness.h"
#include "readme.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

using environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The Chinese national locales, generated with localedef once and kept in
// the build tree (LOCPATH) for every later run of the suite.
const std::string& generated_locales()
{
    static const std::string dir = [] {
        const std::string kept = BASE64_E2E_LOCALES;
        const struct {
            const char* name;
            const char* charmap;
        } locales[] = {{"zh_CN.GB18030", "GB18030"}, {"zh_CN", "GB2312"}};
        const auto generated = [](const std::string& in, const char* name) {
            return fs::exists(in + "/" + name + "/LC_CTYPE");
        };
        const auto complete = [&](const std::string& in) {
            for (const auto& locale : locales) {
                if (!generated(in, locale.name)) {
                    return false;
                }
            }
            return true;
        };
        if (complete(kept)) {
            return kept;
        }
        // Made aside and renamed into place, so that tests started at once
        // never see half a locale.
        const std::string made = kept + ".tmp" + std::to_string(getpid());
        fs::create_directories(made);
        for (const auto& locale : locales) {
            const run_result result = run_command(
                {"localedef", "-i", "zh_CN", "-f", locale.charmap, made + "/" + locale.name}, made);
            if (result.signal != 0 || result.exit_status != 0 || !generated(made, locale.name)) {
                throw std::runtime_error(std::string("localedef cannot generate ") + locale.name +
                                         " (Debian package locales): " + result.err);
            }
        }
        std::error_code taken;
        fs::rename(made, kept, taken);
        fs::remove_all(made, taken);
        if (!complete(kept)) {
            throw std::runtime_error("no generated locales in " + kept);
        }
        return kept;
    }();
    return dir;
}

struct locale_case {
    const char* name;
    environment variables;
};

const locale_case locale_cases[] = {
    {"Gb18030", {{"LC_ALL", "zh_CN.GB18030"}}},
    {"Utf8", {{"LC_ALL", "C.UTF-8"}}},
    {"NoneSet", {}},
    // An empty variable counts as unset; LC_CTYPE comes before LANG.
    {"LcCtypeAfterEmptyLcAll",
     {{"LC_ALL", ""}, {"LC_CTYPE", "zh_CN.GB18030"}, {"LANG", "C.UTF-8"}}},
    {"LcAllBeforeLang", {{"LC_ALL", "C.UTF-8"}, {"LANG", "zh_CN.GB18030"}}},
    // glibc's plain zh_CN is GB2312.
    {"PlainZhCn", {{"LANG", "zh_CN"}}},
};

class Locale : public ToolTest,
               public testing::WithParamInterface<std::tuple<locale_case, hello_run>> {
protected:
    run_result run_in(const environment& variables, tool which,
                      const std::vector<std::string>& arguments = {}) const
    {
        run_options options;
        options.environment = variables;
        options.environment.emplace_back("LOCPATH", generated_locales());
        std::vector<std::string> argv = command_for(which);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_command(argv, dir_, options);
    }

    // The character set the messages must take under `variables`.
    std::string message_charset(const environment& variables) const
    {
        if (setup().windows) {
            return "GBK";
        }
        run_options options;
        options.environment = variables;
        options.environment.emplace_back("LOCPATH", generated_locales());
        const run_result charmap = run_command({"locale", "charmap"}, dir_, options);
        if (charmap.exit_status != 0 || !charmap.err.empty()) {
            throw std::runtime_error("locale charmap fails: " + charmap.err);
        }
        const std::string name = charmap.out.substr(0, charmap.out.find('\n'));
        return name == "GB18030" || name == "GBK" || name == "GB2312" ? name : "UTF-8";
    }
};

TEST_P(Locale, MessagesAndUsageTakeItsCharacterSet)
{
    const environment& variables = std::get<0>(GetParam()).variables;
    const tool which = std::get<1>(GetParam()).which;
    const std::string charset = message_charset(variables);
    const auto in_charset = [&](const std::string& utf8) {
        return native_lines(convert(utf8, "UTF-8", charset.c_str()) + "\n");
    };

    // No text.txt: the open failure, on standard output.
    run_result result = run_in(variables, which);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, in_charset(readme::message(readme::text::open_failed)));
    EXPECT_EQ(result.err, "");

    const std::string blank = " \n\t\n";
    set_working_file(blank);
    result = run_in(variables, which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, in_charset(readme::message(readme::text::no_word)));
    EXPECT_EQ(working_file(), blank);

    // The usage text: the same text as in a UTF-8 locale, in this one's set.
    const run_result reference = run_in({{"LC_ALL", "C.UTF-8"}}, which, {"--help"});
    result = run_in(variables, which, {"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out,
              convert(reference.out, setup().windows ? "GBK" : "UTF-8", charset.c_str()));
    EXPECT_NE(reference.out.find(tool_name(which)), std::string::npos);

    // Decoded text is shown as it is, whatever the locale.
    if (which == tool::decrypt) {
        set_working_file("zsS8/g==\n");
        result = run_in(variables, which);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, native_lines("\xCE\xC4\xBC\xFE\n\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Locale,
                         testing::Combine(testing::ValuesIn(locale_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<locale_case>);

}  // namespace
