// Which character set the user's terminal expects, as the locale names it.
#ifndef BASE64_CHARSET_H
#define BASE64_CHARSET_H

enum class charset { utf8, gbk };

// The character set the messages take in the locale `name` (null or empty:
// none set): GBK for the Chinese national sets GB18030, GBK and GB2312,
// which glibc's plain zh_CN and zh_SG name too, UTF-8 for every other.
charset locale_charset(const char* name);

// The locale whose character set the user's terminal shows: the first set
// and non-empty of LC_ALL, LC_CTYPE and LANG, or null.
const char* user_locale();

#endif
