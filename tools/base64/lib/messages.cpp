#include "outcome.h"

#include <cerrno>
#include <iostream>

namespace {

// The users' consoles show code page 936 (GBK), so every text is stored as
// its GBK bytes and written without conversion; each comment gives the text
// and its meaning. A failure's message is its step, the cause in full-width
// parentheses, then what became of the file.

// 文件打开失败！ (opening the file failed)
constexpr char open_failed[] = "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1";

// ，文件未改动。 (; the file was not changed)
constexpr char unchanged[] = "\xA3\xAC\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";
// 。
constexpr char full_stop[] = "\xA1\xA3";
// 无法删除临时文件： (the temporary file could not be removed:), then its name
constexpr char leftover_prefix[] =
    "\xCE\xDE\xB7\xA8\xC9\xBE\xB3\xFD\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE\xA3\xBA";
// （ and ）
constexpr char open_parenthesis[] = "\xA3\xA8";
constexpr char close_parenthesis[] = "\xA3\xA9";

struct message {
    const char* step;
    const char* after;  // follows the cause
};

message message_for(outcome result)
{
    switch (result) {
    case outcome::token_too_long:
        // 首个词过长 (the first word is too long)
        return {"\xCA\xD7\xB8\xF6\xB4\xCA\xB9\xFD\xB3\xA4", unchanged};
    case outcome::token_has_nul:
        // 首个词含有零字节 (the first word holds a zero byte)
        return {"\xCA\xD7\xB8\xF6\xB4\xCA\xBA\xAC\xD3\xD0\xC1\xE3\xD7\xD6\xBD\xDA", unchanged};
    case outcome::not_base64:
        // 首个词不是有效的Base64编码 (the first word is not valid base64)
        return {"\xCA\xD7\xB8\xF6\xB4\xCA\xB2\xBB\xCA\xC7\xD3\xD0\xD0\xA7\xB5\xC4"
                "Base64\xB1\xE0\xC2\xEB",
                unchanged};
    case outcome::create_failed:
        // 无法创建临时文件 (the temporary file could not be created)
        return {"\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE", unchanged};
    case outcome::write_failed:
        // 写入临时文件失败 (writing the temporary file failed)
        return {"\xD0\xB4\xC8\xEB\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC", unchanged};
    case outcome::sync_failed:
        // 临时文件同步到磁盘失败 (syncing the temporary file to disk failed)
        return {"\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE\xCD\xAC\xB2\xBD\xB5\xBD\xB4\xC5\xC5\xCC"
                "\xCA\xA7\xB0\xDC",
                unchanged};
    case outcome::replace_failed:
        // 无法替换文件 (the file could not be replaced)
        return {"\xCE\xDE\xB7\xA8\xCC\xE6\xBB\xBB\xCE\xC4\xBC\xFE", unchanged};
    case outcome::dir_sync_failed:
        // 文件已替换，但目录同步到磁盘失败 (the file was replaced, but syncing its
        // directory to disk failed)
        return {"\xCE\xC4\xBC\xFE\xD2\xD1\xCC\xE6\xBB\xBB\xA3\xAC\xB5\xAB\xC4\xBF\xC2\xBC"
                "\xCD\xAC\xB2\xBD\xB5\xBD\xB4\xC5\xC5\xCC\xCA\xA7\xB0\xDC",
                full_stop};
    case outcome::show_failed:
        // 无法输出解码后的文本 (the decoded text could not be shown),
        // ，文本已写入文件。 (; the file holds the text)
        return {"\xCE\xDE\xB7\xA8\xCA\xE4\xB3\xF6\xBD\xE2\xC2\xEB\xBA\xF3\xB5\xC4\xCE\xC4\xB1\xBE",
                "\xA3\xAC\xCE\xC4\xB1\xBE\xD2\xD1\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xA1\xA3"};
    case outcome::done:
    case outcome::cannot_open:
        break;
    }
    return {"", ""};
}

const char* cause_text(cause why)
{
    switch (why) {
    case cause::permission_denied:
        return "\xC8\xA8\xCF\xDE\xB2\xBB\xD7\xE3";  // 权限不足 (permission denied)
    case cause::read_only_file_system:
        return "\xD6\xBB\xB6\xC1\xCE\xC4\xBC\xFE\xCF\xB5\xCD\xB3";  // 只读文件系统 (read-only file system)
    case cause::no_space:
        return "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3";  // 磁盘空间不足 (not enough disk space)
    case cause::file_too_large:
        // 文件超出大小限制 (the file exceeds the size limit)
        return "\xCE\xC4\xBC\xFE\xB3\xAC\xB3\xF6\xB4\xF3\xD0\xA1\xCF\xDE\xD6\xC6";
    case cause::in_use:
        // 文件正被其他程序使用 (the file is in use by another program)
        return "\xCE\xC4\xBC\xFE\xD5\xFD\xB1\xBB\xC6\xE4\xCB\xFB\xB3\xCC\xD0\xF2\xCA\xB9\xD3\xC3";
    case cause::io_error:
        return "\xCA\xE4\xC8\xEB\xCA\xE4\xB3\xF6\xB4\xED\xCE\xF3";  // 输入输出错误 (input/output error)
    case cause::name_too_long:
        return "\xCE\xC4\xBC\xFE\xC3\xFB\xB9\xFD\xB3\xA4";  // 文件名过长 (file name too long)
    case cause::changed:
        // 运行期间文件已被改动 (the file was changed while the tool ran)
        return "\xD4\xCB\xD0\xD0\xC6\xDA\xBC\xE4\xCE\xC4\xBC\xFE\xD2\xD1\xB1\xBB\xB8\xC4\xB6\xAF";
    case cause::read_only:
        return "\xCE\xC4\xBC\xFE\xCE\xAA\xD6\xBB\xB6\xC1";  // 文件为只读 (the file is read-only)
    case cause::out_of_memory:
        return "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3";  // 内存不足 (out of memory)
    case cause::other:
        return "\xCF\xB5\xCD\xB3\xB4\xED\xCE\xF3\xC2\xEB ";  // 系统错误码 N (system error number N)
    case cause::none:
        break;
    }
    return "";
}

}  // namespace

fault fault_from_errno(int number)
{
    switch (number) {
    case EACCES:
    case EPERM:
        return {cause::permission_denied, number};
    case EROFS:
        return {cause::read_only_file_system, number};
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return {cause::no_space, number};
    case EFBIG:
        return {cause::file_too_large, number};
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return {cause::in_use, number};
    case EIO:
        return {cause::io_error, number};
    case ENOMEM:
        return {cause::out_of_memory, number};
    case ENAMETOOLONG:
        return {cause::name_too_long, number};
    default:
        return {cause::other, number};
    }
}

report show_text(const char* text)
{
    errno = 0;
    if (std::cout << text << '\n' << '\n' << std::flush) {
        return {};
    }
    // A stream closed before the run sets no error number of its own.
    return {outcome::show_failed, errno != 0 ? fault_from_errno(errno) : fault{cause::other, 0}};
}

int finish(const report& run)
{
    switch (run.result) {
    case outcome::done:
        return 0;
    case outcome::cannot_open:
        // Reported on standard output and still a normal end, as users
        // expect; but a message nobody could see is no normal end.
        return std::cout << open_failed << '\n' << std::flush ? 0 : 1;
    default:
        break;
    }
    const message text = message_for(run.result);
    std::cerr << text.step;
    if (run.failure) {
        std::cerr << open_parenthesis << cause_text(run.failure.why);
        if (run.failure.why == cause::other) {
            std::cerr << run.failure.number;
        }
        std::cerr << close_parenthesis;
    }
    std::cerr << text.after << '\n';
    if (run.leftover[0] != '\0') {
        std::cerr << leftover_prefix << run.leftover << '\n';
    }
    std::cerr << std::flush;
    return 1;
}
