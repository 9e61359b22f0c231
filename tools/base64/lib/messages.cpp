// The message catalog. Its texts are written here once, in UTF-8, and the
// Linux programs write them as they stand; the Windows build compiles this
// file with code page 936 (GBK) as its execution character set, so there the
// same texts become the GBK bytes that the users' consoles and files expect.
#include "messages.h"

#include "console.h"
#include "file_ops.h"

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

using console::stream;

// A run's message is `before`, the cause (or another detail), then `after`.
struct message {
    outcome name;
    stream to;
    int status;
    const char* before;
    const char* after;
};

constexpr message messages[] = {
    {outcome::cannot_open, stream::output, 0, "文件打开失败！", ""},
    {outcome::read_failed, stream::error, 1, "无法读取文件（", "），文件未改动。"},
    {outcome::token_too_long, stream::error, 1, "首个词过长，文件未改动。", ""},
    {outcome::token_has_nul, stream::error, 1, "首个词含有零字节，文件未改动。", ""},
    {outcome::not_base64, stream::error, 1, "首个词不是有效的Base64编码，文件未改动。", ""},
    {outcome::create_failed, stream::error, 1, "无法创建临时文件（", "），文件未改动。"},
    {outcome::write_failed, stream::error, 1, "写入临时文件失败（", "），文件未改动。"},
    {outcome::sync_failed, stream::error, 1, "临时文件同步到磁盘失败（", "），文件未改动。"},
    {outcome::replace_failed, stream::error, 1, "无法替换文件（", "），文件未改动。"},
    {outcome::dir_sync_failed, stream::error, 1, "文件已替换，但目录同步到磁盘失败（", "）。"},
    {outcome::show_failed, stream::error, 1, "无法输出解码后的文本（", "），文本已写入文件。"},
    {outcome::bad_argument, stream::error, 2, "无法识别的参数：", "，用法见 --help。"},
};

struct cause_text {
    cause name;
    const char* text;
};

constexpr cause_text causes[] = {
    {cause::permission_denied, "权限不足"},
    {cause::read_only_file_system, "只读文件系统"},
    {cause::no_space, "磁盘空间不足"},
    {cause::file_too_large, "文件超出大小限制"},
    {cause::in_use, "文件正被其他程序使用"},
    {cause::io_error, "输入输出错误"},
    {cause::name_too_long, "文件名过长"},
    {cause::changed, "运行期间文件已被改动"},
    {cause::read_only, "文件为只读"},
    {cause::out_of_memory, "内存不足"},
    // The system's error number follows.
    {cause::other, "系统错误码 "},
};

// After a failure's message, on a line of its own, with the name of the
// temporary file that could not be removed.
constexpr char leftover_text[] = "无法删除临时文件：";

#ifdef _WIN32
#define BASE64_HELP_OPTION "  -h, --help, /?  "
#define BASE64_MANUAL "说明见安装目录中 doc 文件夹里的 README。"
#else
#define BASE64_HELP_OPTION "  -h, --help      "
#define BASE64_MANUAL "详细说明见 man "
#endif

// The rest of the usage text after the tool's own first lines.
#define BASE64_USAGE_COMMON                                                  \
    "Base64 只是一种编码，不是加密：任何人都能把它还原。\n"                  \
    "\n" BASE64_HELP_OPTION "显示本帮助后退出\n"                             \
    "      --version   显示版本和许可证后退出\n"                             \
    "\n"                                                                     \
    "退出状态：0 完成，或 text.txt 无法打开；1 拒绝或失败，原因见所报消息；" \
    "2 参数无效。\n"

constexpr const char* usage_texts[] = {
    "用法：encrypt [--help | --version]\n"
    "把当前目录中 text.txt 的第一个词替换为它的 Base64 编码，文件的其余内容会被丢弃。\n"
    BASE64_USAGE_COMMON BASE64_MANUAL
#ifndef _WIN32
    "encrypt"
#endif
    "\n",
    "用法：decrypt [--help | --version]\n"
    "把当前目录中 text.txt 的第一个词替换为它的 Base64 解码，并在标准输出显示解码后的文本；"
    "文件的其余内容会被丢弃。\n"
    BASE64_USAGE_COMMON BASE64_MANUAL
#ifndef _WIN32
    "decrypt"
#endif
    "\n",
};

constexpr const char* tool_names[] = {"encrypt", "decrypt"};

// One row for each outcome but done, in the enumeration's order, so that an
// outcome is its row's index.
constexpr bool one_row_per_outcome()
{
    int expected = static_cast<int>(outcome::done) + 1;
    for (const message& row : messages) {
        if (static_cast<int>(row.name) != expected++) {
            return false;
        }
    }
    return expected == static_cast<int>(outcome::bad_argument) + 1;
}
static_assert(one_row_per_outcome(), "every outcome but done needs its row, in order");

const message& message_for(outcome name)
{
    return messages[static_cast<int>(name) - 1];
}

const char* cause_of(cause why)
{
    for (const cause_text& row : causes) {
        if (row.name == why) {
            return row.text;
        }
    }
    return "";
}

// Writes `pieces` in turn as one line of a message. Nothing here allocates:
// a run that failed for want of memory must still be able to say so.
fault write_line(stream to, std::initializer_list<std::string_view> pieces)
{
    for (const std::string_view piece : pieces) {
        if (const fault failed = console::write_message(to, piece)) {
            return failed;
        }
    }
    return console::write_message(to, file_ops::newline);
}

// Writes `text` with the platform's line ends.
fault write_lines(stream to, const char* text, fault (*write)(stream, std::string_view))
{
    return file_ops::write_with_line_ends(
        text, [to, write](const char* data, std::size_t size) { return write(to, {data, size}); });
}

int answer(const char* text)
{
    return write_lines(stream::output, text, console::write_message) ? 1 : 0;
}

}  // namespace

const char* tool_name(tool_kind kind)
{
    return tool_names[static_cast<int>(kind)];
}

int finish(const report& run, const char* detail)
{
    if (run.done()) {
        return 0;
    }
    const message& text = message_for(run.result);
    char number[16] = "";
    if (detail == nullptr && run.failure.why == cause::other) {
        *std::to_chars(number, number + sizeof number - 1, run.failure.number).ptr = '\0';
    }
    const char* why = detail != nullptr ? detail : cause_of(run.failure.why);
    fault unwritten = write_line(text.to, {text.before, why, number, text.after});
    if (!unwritten && run.leftover[0] != '\0') {
        // The name in the system's own characters, not the catalog's.
        unwritten = console::write_message(text.to, leftover_text);
        if (!unwritten) {
            unwritten = console::write_name(text.to, run.leftover);
        }
        if (!unwritten) {
            unwritten = console::write_message(text.to, file_ops::newline);
        }
    }
    // A message nobody can read must not pass for a normal end.
    return unwritten && text.status == 0 ? 1 : text.status;
}

int show_usage(tool_kind kind)
{
    return answer(usage_texts[static_cast<int>(kind)]);
}

int show_version(tool_kind kind)
{
    const std::string version =
        std::string(tool_name(kind)) + " (base64-tools) " BASE64_VERSION "\nLicense: MIT\n";
    return answer(version.c_str());
}

report show_text(const char* text)
{
    fault failed = write_lines(stream::output, text, console::write_data);
    if (!failed) {
        failed = write_lines(stream::output, "\n\n", console::write_data);
    }
    if (failed) {
        return {outcome::show_failed, failed};
    }
    return {};
}
