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

#ifdef _WIN32
// The same for an argument as Windows gives it, in UTF-16: whole characters
// go to a console as they are and to a file or pipe in the messages' code
// page; a control character and a lone surrogate (as the three bytes it
// would take) are escaped. A backslash, Windows' path separator, is shown
// as typed. Nothing here allocates.
fault write_argument(console::stream to, std::wstring_view argument);
#endif

#endif
