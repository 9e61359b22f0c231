// Runs the built tools for real, each run in a fresh temporary directory, and
// captures what they leave: the working file's bytes, standard output,
// standard error and the exit status.
#ifndef BASE64_E2E_HARNESS_H
#define BASE64_E2E_HARNESS_H

#include "process.h"
#include "readme.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

enum class tool { encrypt, decrypt };
const char* tool_name(tool which);

// The programs under test and how to start them; set once from the command line.
struct tool_setup {
    std::string encrypt;
    std::string decrypt;
    std::vector<std::string> launcher;  // e.g. {"wine"} for the Windows programs
    bool windows = false;               // expect CR LF line ends
    std::string holder;                 // Windows: holds text.txt open (hold_file.exe)
};
tool_setup& setup();

// The platform's form of a text written with LF line ends.
std::string native_lines(const std::string& text);

// A message as the tools write it: the text, given in UTF-8 as the README
// shows it, as it stands on Linux and in code page 936 (GBK) from the
// Windows programs, then a newline.
std::string message_line(const std::string& utf8);

// A failure's message, named by its step and cause, as the tools write it.
std::string failure_line(const readme::failure_text& failure);

// One run of each tool on "Hello": the file before, the file after a
// successful run, and what the tool shows (LF line ends).
struct hello_run {
    tool which;
    std::string before, after, out;
};
extern const hello_run hello_runs[2];

// The programs to run for a tool, launcher included.
std::vector<std::string> command_for(tool which);

// Waits until `dir` holds a temporary file of the tools ("text.txt." and a
// suffix), or the process `pid` holds one open there still unnamed; false
// after the timeout.
bool wait_for_temporary_file(const std::string& dir, pid_t pid, double timeout_seconds = 60);

std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::vector<std::string> list_directory(const std::string& dir);

// The open-failure message, with its newline.
const std::string& open_failure_message();

// A fresh temporary directory per test, removed afterwards.
class ToolTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::optional<std::string> working_file() const { return read_file(path("text.txt")); }
    void set_working_file(const std::string& bytes) const { write_file(path("text.txt"), bytes); }
    run_result run(tool which, const run_options& options = {}) const;
    void expect_only_the_working_file() const;

    std::string dir_;
};

// For tests that work on Linux processes themselves (strace, signals, rlimits,
// mount namespaces, owners and modes); they skip, saying why, where the
// programs run under a launcher (Wine, qemu-user), whose process stands
// between the test and the program.
class NativeToolTest : public ToolTest {
protected:
    void SetUp() override;

    // The command that runs a copy of the program, placed in the test
    // directory (made writable by all), as the unprivileged user nobody with
    // the supplementary group 100: root may write anything and give files
    // away, which hides what these runs must get right. Throws where setpriv
    // (util-linux) cannot drop to nobody.
    std::vector<std::string> unprivileged_copy(tool which) const;

    // Whether this process may make a private mount namespace (unshare -m,
    // util-linux, as root); if not, says what is missing, so that a row
    // that needs one fails instead of passing for want of a scene.
    testing::AssertionResult can_make_mount_namespace() const;
};

// Names a parameterised case by its row and the tool it runs.
template <class Row>
std::string row_and_tool(const testing::TestParamInfo<std::tuple<Row, struct hello_run>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" +
           tool_name(std::get<1>(info.param).which);
}

#endif
