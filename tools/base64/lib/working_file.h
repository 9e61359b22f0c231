// The steps both tools run on the working file "text.txt" in the current
// directory: take its first token, then replace the whole file by a result
// text and one newline, and report how the run ended.
#ifndef BASE64_WORKING_FILE_H
#define BASE64_WORKING_FILE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

// How a run ends; each outcome but `done` has its own message.
enum class outcome {
    done,
    cannot_open,       // missing or unreadable working file
    token_too_long,    // the first token does not fit the tool's buffer
    not_base64,        // decrypt: the token is no base64 text
    create_failed,     // the temporary file could not be made
    write_failed,      // writing or closing the temporary file failed
    sync_failed,       // flushing the temporary file to disk failed
    replace_failed,    // renaming it over the working file failed
    dir_sync_failed,   // replaced, but the directory entry may not be on disk
};

// Whitespace as the classic "C" locale has it: space, \t, \n, \v, \f, \r.
bool is_token_space(unsigned char c);

// Reads the first whitespace-delimited token of `in` into `token`, an area of
// `size` bytes (at least 2), and NUL-terminates it. A stream without a token
// gives the empty token. Never writes past `size` bytes.
// Returns done, token_too_long (more than size - 1 bytes), or cannot_open
// for a read error other than the end of the stream.
outcome read_first_token(std::istream& in, char* token, std::size_t size);

// Opens "text.txt", reads its first token as read_first_token does, and
// closes the file again before returning.
outcome load_working_token(char* token, std::size_t size);

// Replaces the working file by `text` (up to its first NUL) and a newline, so
// that it holds either its old bytes or the whole new content, never a part:
// the result goes to a new file beside it, which is then renamed over it.
// A symbolic link stays a link and its target gets the content; permission
// bits (and owner, where permitted) are kept. On failure nothing is changed
// and no temporary file is left, except for dir_sync_failed, which comes
// after the replace.
outcome replace_working_file(const char* text);

// Writes the message for `result`, if any (the open failure on standard
// output, every other one on standard error), and returns the exit status.
int finish(outcome result);

// Texts of the messages, as the bytes written (code page 936).
const char* message_text(outcome result);

// View helpers between the tools' character buffers and the codec's bytes.
inline const std::uint8_t* as_bytes(const char* text)
{
    return reinterpret_cast<const std::uint8_t*>(text);
}
inline const char* as_text(const std::uint8_t* bytes)
{
    return reinterpret_cast<const char*>(bytes);
}

#endif
