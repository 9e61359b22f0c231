#include "harness.h"

#include "gbk.h"
#include "readme.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

tool_setup& setup()
{
    static tool_setup instance;
    return instance;
}

std::string message_line(const std::string& utf8)
{
    return (setup().windows ? to_gbk(utf8) : utf8) + "\n";
}

const std::string& open_failure_message()
{
    static const std::string line = message_line(readme::message("is missing, cannot be read, or is not a regular file"));
    return line;
}

std::string native_lines(const std::string& text)
{
    if (!setup().windows) {
        return text;
    }
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

const hello_run hello_runs[2] = {
    {tool::encrypt, "Hello\n", "SGVsbG8=\n", ""},
    {tool::decrypt, "SGVsbG8=\n", "Hello\n", "Hello\n\n"},
};

const char* tool_name(tool which)
{
    return which == tool::encrypt ? "encrypt" : "decrypt";
}

std::vector<std::string> command_for(tool which)
{
    std::vector<std::string> argv = setup().launcher;
    argv.push_back(which == tool::encrypt ? setup().encrypt : setup().decrypt);
    return argv;
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open() || fs::is_directory(path)) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> list_directory(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_for_temporary_file(const std::string& dir, double timeout_seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : list_directory(dir)) {
            if (name.rfind("text.txt.", 0) == 0) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

void ToolTest::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "base64-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void ToolTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

run_result ToolTest::run(tool which, const run_options& options) const
{
    return run_command(command_for(which), dir_, options);
}

void NativeToolTest::SetUp()
{
    if (!setup().launcher.empty()) {
        GTEST_SKIP() << "works on the tools' processes themselves (strace, signals, rlimits, "
                        "mount namespaces); under a launcher such as Wine or qemu-user, that "
                        "process is the launcher's, so this runs with the native programs only";
    }
    ToolTest::SetUp();
}
