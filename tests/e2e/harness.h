// Runs the built tools for real, each run in a fresh temporary directory, and
// captures what they leave: the working file's bytes, standard output,
// standard error and the exit status.
#ifndef BASE64_E2E_HARNESS_H
#define BASE64_E2E_HARNESS_H

#include "working_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

enum class tool { encrypt, decrypt };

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

struct run_result {
    std::string out;
    std::string err;
    int exit_status = -1;  // valid when signal == 0
    int signal = 0;        // the signal that ended the process, if any
};

struct run_options {
    std::vector<std::string> wrapper;  // run under this command, e.g. strace
    bool zero_file_size_limit = false;
    double timeout_seconds = 120;
    double kill_after_seconds = 0;  // if above 0, SIGKILL the run then
};

// The line a tool writes on standard error for `which`, with LF line ends.
std::string diagnostic(outcome which);

// One run of each tool on "Hello": the file before, the file after a
// successful run, and what the tool shows (LF line ends).
struct hello_run {
    tool which;
    std::string before, after, out;
};
extern const hello_run hello_runs[2];

// The programs to run for a tool, launcher included.
std::vector<std::string> command_for(tool which);

run_result run_command(const std::vector<std::string>& argv, const std::string& dir,
                       const run_options& options = {});

// Starts every command at the same moment (each waits at a gate until all are
// forked) and returns their results in the same order.
std::vector<run_result> run_together(const std::vector<std::vector<std::string>>& argvs,
                                     const std::string& dir, const run_options& options = {});

// Which write(2) of a run of `which` on a file holding `before`, counting
// from 1, is its first to the temporary file; found by a traced run in a
// scratch directory. Not always the first: a sanitizer runtime writes to
// pipes while it starts.
int first_temporary_write(tool which, const std::string& before);

// A process left running while a test goes on; its standard input stays
// open until stop_background().
struct background_process {
    int pid = -1;
    int in = -1;
    int out = -1;
};
background_process start_background(const std::vector<std::string>& argv, const std::string& dir);
// Reads standard output until it holds `marker`; false at its end or after the timeout.
bool wait_for_output(const background_process& process, const std::string& marker,
                     double timeout_seconds = 120);
// Closes its standard input and waits for it; returns its exit status.
int stop_background(background_process& process);

std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::vector<std::string> list_directory(const std::string& dir);

// The 14 GBK bytes of the open-failure message, written out here on their own
// so that a change of the tools' constant cannot go unnoticed.
extern const std::string open_failure_message;

// A fresh temporary directory per test, removed afterwards.
class tool_test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::optional<std::string> working_file() const { return read_file(path("text.txt")); }
    void set_working_file(const std::string& bytes) const { write_file(path("text.txt"), bytes); }
    run_result run(tool which, const run_options& options = {}) const;

    std::string dir_;
};

#endif
