// Everything the tools say to the user, from one catalog: the messages that
// end a run, with their stream and exit status, the usage text and the
// version.
#ifndef BASE64_MESSAGES_H
#define BASE64_MESSAGES_H

#include "outcome.h"

enum class tool_kind { encrypt, decrypt };

const char* tool_name(tool_kind kind);

// Writes the message for `run`, if any, and returns the exit status. A
// message that cannot be written makes the status 1 (the open failure's
// otherwise is 0). `detail`, if given, stands in for the cause: the
// argument that bad_argument names (its control bytes escaped), the limit
// that token_too_long names. Nothing here allocates.
int finish(const report& run, const char* detail = nullptr);
#ifdef _WIN32
// The same for bad_argument, with the argument as Windows gives it (UTF-16).
int finish(const report& run, const wchar_t* argument);
#endif

// --help and --version: their text on standard output; the cause when it
// cannot be written (finish reports it as answer_failed). Neither allocates.
fault show_usage(tool_kind kind);
fault show_version(tool_kind kind);

// Writes decrypt's text as it is, then a newline and an empty line (the
// platform's line ends); show_failed when it cannot all be written.
report show_text(const char* text);

#endif
