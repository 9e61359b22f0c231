// The steps both tools run on the working file "text.txt" in the current
// directory: take its first token, then replace the whole file by a result
// text and one newline.
#ifndef BASE64_WORKING_FILE_H
#define BASE64_WORKING_FILE_H

#include "file_ops.h"
#include "outcome.h"
#include "read_record.h"

#include <cstddef>

// The file a run works on, found once at its start: the token is read from
// it and the result replaces it, even if "text.txt" or a directory on the
// way to it is changed meanwhile. It stays open and locked from the load to
// the end of the replace, and is closed when this object ends.
struct working_file {
    file_ops::place where;    // its directory and name, links followed
    file_ops::handle opened;  // open for reading, locked
    read_record record;       // what was read of it
};

// Finds what "text.txt" names and, if it is a regular file, locks it against
// other runs of these tools and reads its first token as read_first_token
// does (zero bytes included). The file's own conditions (missing, not
// permitted, a directory, a FIFO, a device, a link loop or a refused link)
// are cannot_open; any other failure to find, open or read it is
// read_failed with its cause; either way nothing is changed or created.
// A file that another run is working on is refused at once (replace_failed,
// in_use); a file another program put in the name's place while this run
// took its lock is started over on; another program's lease is waited out
// for a few seconds, then told as in use (read_failed).
report load_working_token(working_file& file, char* token, std::size_t size, std::size_t& length);

// Replaces the working file by `text` (up to its first NUL) and a newline, so
// that it holds either its old bytes or the whole new content, never a part:
// the result goes to a new file beside it, which is then renamed over it.
// A symbolic link stays a link and its target gets the content; permission
// bits, access control list, user attributes, and owner and group as far as
// the user may give them, are kept. Refused (replace_failed, changed) when
// "text.txt" no longer names the file that was read, or its bytes up to the
// token's end or its status differ, up to the rename itself (on Linux an
// exchange that is undone if the old file turns out changed). On failure nothing is changed and no
// temporary file is left (one that could not be removed is named in the report), except for
// dir_sync_failed, which comes after the replace. The lock ends here.
report replace_working_file(working_file& file, const char* text);

#endif
