#include "working_file.h"

#include <iostream>

namespace {

// The users' consoles show code page 936 (GBK), so every message is stored as
// its GBK bytes and written without conversion; the comment gives the text
// and its meaning.

// 文件打开失败！ (opening the file failed)
constexpr char open_failed[] = "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1";

// 首个词过长，文件未改动。 (the first word is too long; the file was not changed)
constexpr char too_long[] =
    "\xCA\xD7\xB8\xF6\xB4\xCA\xB9\xFD\xB3\xA4\xA3\xAC"
    "\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";

// 首个词不是有效的Base64编码，文件未改动。
// (the first word is not valid base64; the file was not changed)
constexpr char not_base64[] =
    "\xCA\xD7\xB8\xF6\xB4\xCA\xB2\xBB\xCA\xC7\xD3\xD0\xD0\xA7\xB5\xC4"
    "Base64"
    "\xB1\xE0\xC2\xEB\xA3\xAC\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";

// 无法创建临时文件，文件未改动。
// (the temporary file could not be created; the file was not changed)
constexpr char create_failed[] =
    "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE\xA3\xAC"
    "\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";

// 写入临时文件失败，文件未改动。
// (writing the temporary file failed; the file was not changed)
constexpr char write_failed[] =
    "\xD0\xB4\xC8\xEB\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xAC"
    "\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";

// 临时文件同步到磁盘失败，文件未改动。
// (syncing the temporary file to disk failed; the file was not changed)
constexpr char sync_failed[] =
    "\xC1\xD9\xCA\xB1\xCE\xC4\xBC\xFE\xCD\xAC\xB2\xBD\xB5\xBD\xB4\xC5\xC5\xCC"
    "\xCA\xA7\xB0\xDC\xA3\xAC\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";

// 无法替换文件，文件未改动。 (the file could not be replaced; it was not changed)
constexpr char replace_failed[] =
    "\xCE\xDE\xB7\xA8\xCC\xE6\xBB\xBB\xCE\xC4\xBC\xFE\xA3\xAC"
    "\xCE\xC4\xBC\xFE\xCE\xB4\xB8\xC4\xB6\xAF\xA1\xA3";

// 文件已替换，但目录同步到磁盘失败。
// (the file was replaced, but syncing its directory to disk failed)
constexpr char dir_sync_failed[] =
    "\xCE\xC4\xBC\xFE\xD2\xD1\xCC\xE6\xBB\xBB\xA3\xAC"
    "\xB5\xAB\xC4\xBF\xC2\xBC\xCD\xAC\xB2\xBD\xB5\xBD\xB4\xC5\xC5\xCC\xCA\xA7\xB0\xDC\xA1\xA3";

}  // namespace

const char* message_text(outcome result)
{
    switch (result) {
    case outcome::done: return "";
    case outcome::cannot_open: return open_failed;
    case outcome::token_too_long: return too_long;
    case outcome::not_base64: return not_base64;
    case outcome::create_failed: return create_failed;
    case outcome::write_failed: return write_failed;
    case outcome::sync_failed: return sync_failed;
    case outcome::replace_failed: return replace_failed;
    case outcome::dir_sync_failed: return dir_sync_failed;
    }
    return "";
}

int finish(outcome result)
{
    switch (result) {
    case outcome::done:
        return 0;
    case outcome::cannot_open:
        // Reported on standard output and still a normal end, as users expect.
        std::cout << open_failed << '\n' << std::flush;
        return 0;
    default:
        std::cerr << message_text(result) << '\n' << std::flush;
        return 1;
    }
}
