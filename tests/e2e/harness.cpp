/*
 * Builds the commands, expected texts and scratch directories that the end-to-end tests share.
 * Almost everything depends on the one object behind setup(), which must be filled before a test
 * asks for a command or a message. A test's SetUp makes its directory, run() starts a tool there,
 * and the file helpers then read back what it left for comparison. Expected messages are built
 * with plain LF, so a caller comparing them with a Windows program's output still passes them
 * through native_lines.
 */
#include "harness.h"

#include "gbk.h"
#include "readme.h"

#include <sys/stat.h>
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

std::string failure_line(const readme::failure_text& failure)
{
    return message_line(failure.text());
}

const std::string& open_failure_message()
{
    // Built on the first call and kept, so setup().windows must be final by then; a later change
    // would not reach this text.
    static const std::string line = message_line(readme::message(readme::text::open_failed));
    return line;
}

std::string native_lines(const std::string& text)
{
    if (!setup().windows) {
        return text;
    }
    // A CR goes before every LF, even one that already has it: "a\r\n" would become "a\r\r\n", so
    // convert a text only once.
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// The line end is not part of the encoded data: the five bytes of "Hello" give "SGVsbG8=", while
// encoding the LF too would give "SGVsbG8K".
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
    // On Linux a stream can open a directory for reading, hence the second test. An empty file
    // gives an empty string, not nullopt.
    if (!in.is_open() || fs::is_directory(path)) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a failed write, such as a full disk, which the destructor would
    // swallow.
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
    // Directory order is unspecified; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Whether `pid` holds a file open in `dir` that has no name yet (O_TMPFILE):
// its descriptor's link reads "<dir>/#<inode> (deleted)".
bool holds_unnamed_file(const std::string& dir, pid_t pid)
{
    std::error_code error;
    // The links under /proc show resolved paths, so a symlink in `dir` must be resolved before
    // prefixes can match.
    const std::string unnamed = fs::canonical(dir, error).string() + "/#";
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // A descriptor may close between the listing and this read; the error then just passes
        // over it.
        if (!error && target.rfind(unnamed, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool wait_for_temporary_file(const std::string& dir, pid_t pid, double timeout_seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : list_directory(dir)) {
            // The final dot keeps "text.txt" itself from matching.
            if (name.rfind("text.txt.", 0) == 0) {
                return true;
            }
        }
        if (holds_unnamed_file(dir, pid)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

void ToolTest::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "base64-e2e-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so `pattern` holds the directory's path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void ToolTest::TearDown()
{
    // GoogleTest also comes here after a skipped or failed SetUp; dir_ is then empty and nothing
    // is removed.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

run_result ToolTest::run(tool which, const run_options& options) const
{
    return run_command(command_for(which), dir_, options);
}

void ToolTest::expect_only_the_working_file() const
{
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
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

testing::AssertionResult NativeToolTest::can_make_mount_namespace() const
{
    const run_result probe = run_command({"unshare", "-m", "true"}, dir_);
    if (probe.exit_status == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "unshare -m is missing or cannot make a mount namespace (util-linux, run as root): "
           << probe.err;
}

std::vector<std::string> NativeToolTest::unprivileged_copy(tool which) const
{
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                "--groups=100"};
    const run_result probe = run_command({"setpriv", "--reuid=65534", "true"}, dir_);
    if (probe.exit_status != 0) {
        throw std::runtime_error("setpriv (util-linux) cannot drop to nobody: " + probe.err);
    }
    const std::string copy = path(tool_name(which));
    // Throws if the copy already exists, so call this once per tool in a test. The copy also shows
    // in the listing, which makes expect_only_the_working_file fail.
    fs::copy_file(which == tool::encrypt ? setup().encrypt : setup().decrypt, copy);
    // mkdtemp leaves the directory open to its owner only; nobody must be able to enter it and
    // create files there.
    if (chmod(dir_.c_str(), 0777) != 0) {
        throw std::runtime_error(std::string("chmod of the test directory: ") +
                                 std::strerror(errno));
    }
    std::vector<std::string> argv = as_nobody;
    argv.insert(argv.end(), setup().launcher.begin(), setup().launcher.end());
    argv.push_back(copy);
    return argv;
}
