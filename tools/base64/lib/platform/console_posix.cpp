#include "console.h"

#include "handle.h"

#include <unistd.h>

namespace console {

fault write_data(stream to, std::string_view bytes)
{
    return file_ops::write_all(to == stream::output ? STDOUT_FILENO : STDERR_FILENO, bytes.data(),
                               bytes.size());
}

fault write_message(stream to, std::string_view text)
{
    return write_data(to, text);
}

fault write_name(stream to, std::string_view name)
{
    return write_data(to, name);
}

}  // namespace console
