// Standard output and standard error as the tools write to them: messages in
// the tools' message encoding, and data as it is.
#ifndef BASE64_CONSOLE_H
#define BASE64_CONSOLE_H

#include "fault.h"

#include <string_view>

namespace console {

enum class stream { output, error };

// Writes `bytes` as they are.
fault write_data(stream to, std::string_view bytes);

// Writes a message from the catalog: on Linux as it is (the catalog is
// already in the locale's character set); on Windows, where it is code page
// 936, a console gets it as UTF-16 so that it shows as Chinese whatever the
// console's code page.
fault write_message(stream to, std::string_view text);

// Writes a file's name as the tools hold it (bytes on Linux, UTF-8 on
// Windows) within a message: on Windows to a console as UTF-16, whole, and
// to a file or pipe in the messages' code page.
fault write_name(stream to, std::string_view name);

}  // namespace console

#endif
