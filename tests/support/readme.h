// The tools' messages as the README's section "Messages and exit statuses"
// gives them: the only place the tests take a message's text from, so that a
// text changed in the README alone, or in the tools alone, fails a test.
// Rows are found by their English meaning, which names what a test expects
// without copying the Chinese text.
#ifndef BASE64_TESTS_README_H
#define BASE64_TESTS_README_H

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace readme {

struct row {
    std::string text;     // UTF-8, "…" where the cause or another detail goes
    std::string meaning;
};

struct tables {
    std::vector<row> messages;
    std::vector<row> causes;
};

inline std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t at = line.find('|');
    while (at != std::string::npos) {
        const std::size_t next = line.find('|', at + 1);
        if (next == std::string::npos) {
            break;
        }
        std::string cell = line.substr(at + 1, next - at - 1);
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        out.push_back(cell);
        at = next;
    }
    return out;
}

// The two tables of the README's section on messages: the rows of the table
// headed "message", then those of the table headed "cause".
inline const tables& parsed()
{
    static const tables parsed_tables = [] {
        std::ifstream in(BASE64_README, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto begin = text.find("\n## Messages and exit statuses");
        if (begin == std::string::npos) {
            throw std::runtime_error(std::string("no section on messages in ") + BASE64_README);
        }
        const auto end = text.find("\n## ", begin + 1);
        std::istringstream section(text.substr(begin, end - begin));
        tables found;
        std::vector<row>* into = nullptr;
        for (std::string line; std::getline(section, line);) {
            if (line.rfind("|", 0) != 0) {
                into = nullptr;
                continue;
            }
            const std::vector<std::string> row_cells = cells(line);
            if (row_cells.size() < 2 || row_cells[0].rfind("---", 0) == 0) {
                continue;
            }
            if (into == nullptr) {
                into = row_cells[0] == "message" ? &found.messages
                       : row_cells[0] == "cause" ? &found.causes
                                                 : nullptr;
                continue;
            }
            into->push_back({row_cells[0], row_cells[1]});
        }
        if (found.messages.empty() || found.causes.empty()) {
            throw std::runtime_error(std::string("cannot find the tables of messages in ") + BASE64_README);
        }
        return found;
    }();
    return parsed_tables;
}

inline const row& find(const std::vector<row>& rows, const std::string& meaning)
{
    const row* match = nullptr;
    for (const row& candidate : rows) {
        if (candidate.meaning.find(meaning) != std::string::npos) {
            if (match != nullptr) {
                throw std::runtime_error("more than one README row means \"" + meaning + "\"");
            }
            match = &candidate;
        }
    }
    if (match == nullptr) {
        throw std::runtime_error("no README row means \"" + meaning + "\"");
    }
    return *match;
}

// `text` with its "…" (there must be one) replaced by `detail`.
inline std::string filled(const std::string& text, const std::string& detail)
{
    const std::string ellipsis = "…";
    const auto at = text.find(ellipsis);
    if (at == std::string::npos) {
        throw std::runtime_error("the README's text has no … to fill: " + text);
    }
    return text.substr(0, at) + detail + text.substr(at + ellipsis.size());
}

// The message whose meaning says `meaning`, as it stands.
inline std::string message(const std::string& meaning)
{
    return find(parsed().messages, meaning).text;
}

// The message whose meaning says `meaning`, "…" replaced by `detail`.
inline std::string message(const std::string& meaning, const std::string& detail)
{
    return filled(message(meaning), detail);
}

// The cause whose meaning says `meaning`; "N" in it (the system's error
// number) replaced by `number` when one is given.
inline std::string cause(const std::string& meaning, int number = -1)
{
    std::string text = find(parsed().causes, meaning).text;
    if (number >= 0) {
        const auto at = text.rfind('N');
        if (at == std::string::npos) {
            throw std::runtime_error("the README's cause has no number N: " + text);
        }
        text.replace(at, 1, std::to_string(number));
    }
    return text;
}

// A failure's message: the step's message with its cause filled in.
inline std::string failure(const std::string& step, const std::string& why, int number = -1)
{
    return message(step, cause(why, number));
}

// The steps and causes by their meanings, for the tests' tables.
namespace step {
constexpr const char* read = "could not be found, opened or read for another cause";
constexpr const char* create = "the temporary file could not be created";
constexpr const char* write = "writing the temporary file";
constexpr const char* sync = "syncing the temporary file to disk";
constexpr const char* replace = "the file could not, or must not, be replaced";
constexpr const char* dir_sync = "syncing its directory to disk";
constexpr const char* show = "the decoded text could not be written";
}  // namespace step

namespace why {
constexpr const char* denied = "permission denied";
constexpr const char* read_only_file_system = "read-only file system";
constexpr const char* no_space = "no space left on the disk";
constexpr const char* too_large = "file-size limit";
constexpr const char* in_use = "the file is in use";
constexpr const char* io = "input/output error";
constexpr const char* name_too_long = "file name too long";
constexpr const char* changed = "the file was changed while the tool ran";
constexpr const char* read_only = "the read-only attribute";
constexpr const char* out_of_memory = "out of memory";
constexpr const char* other = "any other error";
}  // namespace why

// A failure's message, named by its step and cause, for a row of a table;
// the empty one stands for none.
struct failure_text {
    const char* step = nullptr;
    const char* cause = nullptr;
    int number = -1;  // the system's error number, for why::other

    explicit operator bool() const { return step != nullptr; }
    std::string text() const { return failure(step, cause, number); }
};

}  // namespace readme

#endif
