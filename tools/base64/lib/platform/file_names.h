// How the platform names files: the characters of a path, and the longest
// name a temporary file beside the working file can have.
#ifndef BASE64_FILE_NAMES_H
#define BASE64_FILE_NAMES_H

#include <cstddef>
#include <string>

#ifndef _WIN32
#include <climits>  // NAME_MAX
#endif

namespace file_ops {

// A path in the platform's own characters: bytes on POSIX, UTF-16 on
// Windows. Plain strings rather than std::filesystem::path, whose parsing
// of every path made one run about a tenth dearer.
#ifdef _WIN32
using path_string = std::wstring;
#else
using path_string = std::string;
#endif
using path_char = path_string::value_type;

// Every temporary name, in the platform's characters (this header's own: undefined after
// its last use).
#ifdef _WIN32
#define BASE64_NAME_TEXT(text) L##text
#else
#define BASE64_NAME_TEXT(text) text
#endif

// The temporary file's first choice of name: the file's own (cut as below)
// and this suffix, the same on every run, so that a run finds what an
// earlier one left by looking at one name.
constexpr path_char temporary_fixed_suffix[] = BASE64_NAME_TEXT(".~b64~");
// Where a name the run removes goes first, so that what was looked at is
// what goes; fixed too, and looked at by every run like the first.
constexpr path_char temporary_removal_suffix[] = BASE64_NAME_TEXT(".~b64-");
// Where that name is taken by something the run may not remove: the file's
// own name, this marker and this many random letters or digits, one name
// after another while each is taken, at most this many.
constexpr path_char temporary_random_marker[] = BASE64_NAME_TEXT(".~b64.");
#undef BASE64_NAME_TEXT
constexpr std::size_t temporary_random_symbols = 12;
constexpr char temporary_name_symbols[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int random_name_attempts = 100;

#ifdef _WIN32
// The name keeps this many UTF-16 units of the file's name, never splitting
// a surrogate pair: the whole stays within every file system's limit.
constexpr std::size_t temporary_name_base_units = 32;
// In UTF-8, as a message names it: a unit of the cut name takes at most
// three bytes (a pair of surrogates four for two).
constexpr std::size_t longest_temporary_name = 3 * temporary_name_base_units +
                                               sizeof temporary_random_marker / sizeof(wchar_t) -
                                               1 + temporary_random_symbols;
#else
// The name is cut to fit a directory entry.
constexpr std::size_t longest_temporary_name = NAME_MAX;
#endif

}  // namespace file_ops

#endif
