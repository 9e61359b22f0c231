// Arguments the user gave, written within a message so that nothing typed or
// pasted can steer the terminal that shows it.
#ifndef BASE64_QUOTING_H
#define BASE64_QUOTING_H

#include "charset.h"
#include "console.h"

#include <string_view>

// Writes `argument` as GNU tools quote a file name: a control byte, a
// backslash, and a byte that starts no character of `set` are escaped (\t,
// \n, \\, \033, ...); every whole character else as it is. Nothing here
// allocates.
fault write_argument(console::stream to, std::string_view argument, charset set);

#endif
