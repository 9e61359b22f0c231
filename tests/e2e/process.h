// Starts programs as child processes in a given directory and captures
// what they write and how they end (POSIX).
#ifndef BASE64_E2E_PROCESS_H
#define BASE64_E2E_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int exit_status = -1;  // valid when signal == 0
    int signal = 0;        // the signal that ended the process, if any
};

enum class output { pipe, full_device, closed, broken_pipe };

struct run_options {
    std::vector<std::string> wrapper;     // run under this command, e.g. strace
    std::optional<long> file_size_limit;  // bytes (RLIMIT_FSIZE)
    std::vector<int> blocked_signals;     // the signal mask it starts with
    // Variables set (or, without a value, removed) in its environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    output standard_output = output::pipe;
    double timeout_seconds = 120;
    double kill_after_seconds = 0;  // if above 0, SIGKILL the run then
    // Called once the process has started, with its process ID, while its
    // output is not yet read (it must not fill a pipe meanwhile).
    std::function<void(pid_t)> meanwhile;
};

inline run_options under(std::vector<std::string> wrapper)
{
    run_options options;
    options.wrapper = std::move(wrapper);
    return options;
}

run_result run_command(const std::vector<std::string>& argv, const std::string& dir,
                       const run_options& options = {});

// Starts every command at the same moment (each waits at a gate until all are
// forked) and returns their results in the same order.
std::vector<run_result> run_together(const std::vector<std::vector<std::string>>& argvs,
                                     const std::string& dir, const run_options& options = {});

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

// The process running `program` that `tracer` (strace) started, once it has
// started it (strace starts short-lived probes of its own first).
pid_t traced_child(pid_t tracer, const std::string& program);

#endif
