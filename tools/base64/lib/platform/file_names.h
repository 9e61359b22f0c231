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

// The temporary file's first choice of name: the file's own (cut as below)
// and this suffix, the same on every run, so that a run finds what an
// earlier one left by looking at one name.
#ifdef _WIN32
constexpr wchar_t temporary_fixed_suffix[] = L".~b64~";
#else
constexpr char temporary_fixed_suffix[] = ".~b64~";
#endif
// Random names tried, one after another, where the fixed one is taken.
constexpr int name_attempts = 100;

#ifdef _WIN32
// The temporary file's name keeps this many UTF-16 units of the file's
// name, then the fixed suffix, or a dot, this many random hex digits and
// the random names' suffix.
constexpr std::size_t temporary_name_kept = 32;
constexpr std::size_t temporary_random_digits = 16;
constexpr wchar_t temporary_suffix[] = L".tmp";
// In UTF-8, as a message names it: a unit of the kept name takes at most
// three bytes (a pair of surrogates four for two).
constexpr std::size_t longest_temporary_name = 3 * temporary_name_kept + 1 +
                                               temporary_random_digits +
                                               sizeof temporary_suffix / sizeof(wchar_t) - 1;
#else
// The name is cut to fit a directory entry.
constexpr std::size_t longest_temporary_name = NAME_MAX;
#endif

}  // namespace file_ops

#endif
