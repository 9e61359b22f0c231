// Text as the Windows tools write it: UTF-8 (as the README shows it)
// converted to code page 936 (GBK), and back, by the C library's converter,
// never by the tools' own texts, so that a test of them cannot restate them.
#ifndef BASE64_TESTS_GBK_H
#define BASE64_TESTS_GBK_H

#include <iconv.h>

#include <stdexcept>
#include <string>

// `text` converted from one character set to another; throws when it is not
// valid in the first or has no form in the second.
inline std::string convert(const std::string& text, const char* from, const char* to)
{
    const iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to +
                                 " here");
    }
    std::string in = text;
    std::string out(in.size() * 4 + 1, '\0');
    char* in_next = in.data();
    std::size_t in_left = in.size();
    char* out_next = out.data();
    std::size_t out_left = out.size();
    const std::size_t converted = iconv(converter, &in_next, &in_left, &out_next, &out_left);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || in_left != 0) {
        throw std::runtime_error(std::string("not convertible from ") + from + " to " + to);
    }
    out.resize(out.size() - out_left);
    return out;
}

inline std::string to_gbk(const std::string& utf8)
{
    return convert(utf8, "UTF-8", "GBK");
}

inline std::string from_gbk(const std::string& gbk)
{
    return convert(gbk, "GBK", "UTF-8");
}

inline bool is_utf8(const std::string& text)
{
    try {
        convert(text, "UTF-8", "UTF-8");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

#endif
