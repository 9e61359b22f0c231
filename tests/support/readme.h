// The tools' messages as the README's section "Messages and exit statuses"
// gives them. A row is found by its key, its Chinese text, which must stand
// in the README as written below: a text changed in the README alone, or in
// the tools alone, fails a test, while the meanings beside the texts are
// prose for the reader, free to be reworded.
#ifndef BASE64_TESTS_README_H
#define BASE64_TESTS_README_H

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace readme {

// The texts of the two tables' rows: those headed "message", then those
// headed "cause", UTF-8, "…" where a cause or another detail goes.
struct tables {
    std::vector<std::string> messages;
    std::vector<std::string> causes;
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

inline const tables& parsed()
{
    static const tables parsed_tables = [] {
        std::ifstream in(BASE64_README, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        const auto begin = text.find("\n## Messages and exit statuses");
        if (begin == std::string::npos) {
            throw std::runtime_error(std::string("no section on messages in ") + BASE64_README);
        }
        const auto end = text.find("\n## ", begin + 1);
        std::istringstream section(text.substr(begin, end - begin));
        tables found;
        std::vector<std::string>* into = nullptr;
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
            into->push_back(row_cells[0]);
        }
        if (found.messages.empty() || found.causes.empty()) {
            throw std::runtime_error(std::string("cannot find the tables of messages in ") +
                                     BASE64_README);
        }
        return found;
    }();
    return parsed_tables;
}

// The row whose text is `key`, exactly once in `rows`; a key the README
// lacks (its text changed there alone) fails the test that asks for it.
inline const std::string& find(const std::vector<std::string>& rows, const std::string& key)
{
    const std::string* match = nullptr;
    for (const std::string& candidate : rows) {
        if (candidate == key) {
            if (match != nullptr) {
                throw std::runtime_error("more than one README row reads \"" + key + "\"");
            }
            match = &candidate;
        }
    }
    if (match == nullptr) {
        throw std::runtime_error("no README row reads \"" + key + "\"");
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

// The message `key`, as it stands.
inline std::string message(const std::string& key)
{
    return find(parsed().messages, key);
}

// The message `key`, "…" replaced by `detail`.
inline std::string message(const std::string& key, const std::string& detail)
{
    return filled(message(key), detail);
}

// The cause `key`; "N" in it (the system's error number) replaced by
// `number` when one is given.
inline std::string cause(const std::string& key, int number = -1)
{
    std::string text = find(parsed().causes, key);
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

// The rows' keys, for the tests' tables. A key is the row's text as the
// README shows it: the tools print it and the reader sees it, so it changes
// only with what the tools write, never with a rewording of its meaning.

// Messages that stand alone.
namespace text {
// text.txt missing or refused: the one message on standard output, status 0.
constexpr const char* open_failed = "文件打开失败！";
constexpr const char* unknown_argument = "无法识别的参数：“…”，用法见 --help。";
constexpr const char* no_word = "文件中没有词，文件未改动。";
constexpr const char* too_long = "首个词超过 … 字节，文件未改动。";
constexpr const char* has_nul = "首个词含有零字节，文件未改动。";
constexpr const char* not_base64 = "首个词不是有效的Base64编码，文件未改动。";
// The temporary file left behind, on a line after the failure's message.
constexpr const char* leftover = "无法删除临时文件：…";
// Another program saved twice in the instant of an undo: its files are
// kept, one in place, the other under the name on the next line.
constexpr const char* kept_theirs = "运行期间文件已被改动，text.txt 现为其他程序的文件。";
// Where the other program's file now stands, on a line of its own.
constexpr const char* theirs_at = "其他程序的文件在：…";
}  // namespace text

// The steps that fail with a cause.
namespace step {
constexpr const char* read = "无法读取文件（…），文件未改动。";
// --help or --version onto an output that cannot take it.
constexpr const char* answer = "无法输出帮助或版本信息（…）。";
constexpr const char* create = "无法创建临时文件（…），文件未改动。";
constexpr const char* write = "写入临时文件失败（…），文件未改动。";
constexpr const char* sync = "临时文件同步到磁盘失败（…），文件未改动。";
constexpr const char* replace = "无法替换文件（…），文件未改动。";
constexpr const char* dir_sync = "文件已替换，但目录同步到磁盘失败（…）。";
constexpr const char* show = "无法输出解码后的文本（…），文本已写入文件。";
// The undo after a change was found failed: the result stays in place.
constexpr const char* undo = "运行期间文件已被改动，且无法撤销替换（…），text.txt 现为本次的结果。";
}  // namespace step

namespace why {
constexpr const char* denied = "权限不足";
constexpr const char* read_only_file_system = "只读文件系统";
constexpr const char* no_space = "磁盘空间不足";
constexpr const char* too_large = "文件超出大小限制";
constexpr const char* in_use = "文件正被其他程序使用";
constexpr const char* io = "输入输出错误";
constexpr const char* name_too_long = "文件名过长";
constexpr const char* changed = "运行期间文件已被改动";
constexpr const char* read_only = "文件为只读";
constexpr const char* out_of_memory = "内存不足";
constexpr const char* too_many_files = "打开的文件过多";
constexpr const char* closed_pipe = "管道已关闭";
constexpr const char* no_stream = "标准输出不可用";
constexpr const char* other = "系统错误码 N";  // with the system's error number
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
