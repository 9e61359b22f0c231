// What sets each tool apart, and the one run that both share: the command
// line, the working file's token, the transform, the replace, the messages.
#ifndef BASE64_TOOL_H
#define BASE64_TOOL_H

#include "base64_limits.h"
#include "messages.h"
#include "outcome.h"

#include <array>
#include <cstddef>

// Either tool's result text and its NUL.
using result_buffer = std::array<char, result_buffer_size>;

struct tool {
    tool_kind kind;
    std::size_t longest_token;
    // Turns the token (`length` bytes, zero bytes included, at most
    // `longest_token`) into the result text in `result`, NUL-terminated;
    // done or the refusal.
    outcome (*transform)(const char* token, std::size_t length, result_buffer& result);
    // decrypt also shows the result on standard output.
    bool shows_result;
};

// The whole run of `program` with its arguments; returns the exit
// status. On Windows the arguments are UTF-16 (wmain).
#ifdef _WIN32
int run(const tool& program, int argc, wchar_t** argv);
#else
int run(const tool& program, int argc, char** argv);
#endif

#endif
