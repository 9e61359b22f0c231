/*
 * Sends data and messages alike, unconverted, to standard output or standard error.
 */
#include "console.h"

#include "file_ops.h"

#include <unistd.h>

namespace console {

namespace {

file_ops::handle descriptor(stream to)
{
    return to == stream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

fault write_data(stream to, const std::string& bytes)
{
    // Empty `bytes` succeed without a system call, since the write loop never runs.
    return file_ops::write(descriptor(to), bytes.data(), bytes.size());
}

fault write_message(stream to, const std::string& text)
{
    return write_data(to, text);
}

}  // namespace console
