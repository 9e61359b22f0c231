// Text as the tools write it: UTF-8 (as the README shows it) converted to
// code page 936 (GBK) by the C library's converter, never by the tools' own
// byte constants, so that a test of those constants cannot restate them.
#ifndef BASE64_TESTS_GBK_H
#define BASE64_TESTS_GBK_H

#include <iconv.h>

#include <stdexcept>
#include <string>

inline std::string to_gbk(const std::string& utf8)
{
    const iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert UTF-8 to GBK here");
    }
    std::string in = utf8;
    std::string out(in.size() * 2 + 1, '\0');
    char* in_next = in.data();
    std::size_t in_left = in.size();
    char* out_next = out.data();
    std::size_t out_left = out.size();
    const std::size_t converted = iconv(converter, &in_next, &in_left, &out_next, &out_left);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || in_left != 0) {
        throw std::runtime_error("not convertible to GBK: " + utf8);
    }
    out.resize(out.size() - out_left);
    return out;
}

#endif
