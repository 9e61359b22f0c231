// The locale's character set, read from its name as the C library reads it,
// without allocating: the message of a run out of memory depends on it.
#include "charset.h"

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

bool ascii_alphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

charset locale_charset(const char* name)
{
    if (name == nullptr) {
        return charset::utf8;
    }
    const std::string_view locale(name);
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) {
        const std::string_view territory = locale.substr(0, locale.find('@'));
        return territory == "zh_CN" || territory == "zh_SG" ? charset::gbk : charset::utf8;
    }
    // The codeset as the C library matches it: letters and digits, any case
    // ("GB18030", "gb18030", "GB-2312"); a letter lowered by its case bit,
    // which a digit has already.
    const std::size_t end = locale.find('@', dot);
    char codeset[8];
    std::size_t length = 0;
    for (const char c :
         locale.substr(dot + 1, end == std::string_view::npos ? end : end - dot - 1)) {
        if (!ascii_alphanumeric(c)) {
            continue;
        }
        if (length == sizeof codeset) {
            return charset::utf8;
        }
        codeset[length++] = static_cast<char>(c | 0x20);
    }
    // EUC-CN is GB2312 by another name.
    for (const std::string_view gb : {"gb18030", "gbk", "gb2312", "euccn"}) {
        if (std::string_view(codeset, length) == gb) {
            return charset::gbk;
        }
    }
    return charset::utf8;
}

const char* user_locale()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}
