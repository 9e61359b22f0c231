/*
 * Forks commands with their output on pipes, gathers that output and decodes how they ended. A run
 * goes through start_together, the optional meanwhile callback, pump and reap, with a vector of
 * child records carrying descriptors and partial results from step to step. pump has to come
 * before reap: waiting first could hang on a child that is blocked writing to a full pipe.
 * Background processes share spawn and drain with that path, but their caller holds the
 * descriptors until stop_background.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Makes a single read, so callers poll first and loop. End of stream and a real error both clear
// `open`; an interrupted read leaves it set, and the caller's next round tries again.
void drain(int fd, std::string& into, bool& open)
{
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        open = false;
    }
}

// The descriptors are the parent's read ends. pump fills in the result's text and reap its ending.
// The open flags say whether a stream may still yield data, not whether its descriptor is closed:
// reap closes both regardless.
struct child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    bool out_open = true;
    bool err_open = true;
    bool killed = false;
    run_result result;
};

// Starts argv in dir with the given standard streams; the child applies the
// options that belong to the process itself. With a gate, it execs only once
// the parent closes the gate pipe, so that several start together.
pid_t spawn(std::vector<std::string> argv, const std::string& dir, const run_options& options,
            int in, int out, int err, const int* gate = nullptr)
{
    // These pointers lead into the by-value copy of argv, because execvp wants writable strings
    // and a null pointer at the end. Built before the fork, the array needs no allocation in the
    // child.
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Its own process group, so that a timeout ends whatever it started too.
        setpgid(0, 0);
        // dup2 leaves close-on-exec off on its copies, so pipes opened with O_CLOEXEC reach the
        // program as 0, 1 and 2 alone. A failed setup shows up as exit status 126 and a failed
        // exec as 127, not as an exception in the parent.
        if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        // An ignored signal stays ignored across exec. If the test process ignored these two, the
        // program would get EFBIG or EPIPE from write instead of being ended.
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : options.blocked_signals) {
            sigaddset(&blocked, signal_number);
        }
        // Replaces the inherited mask rather than adding to it, so with no blocked_signals the
        // program starts with nothing blocked.
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        for (const auto& [name, value] : options.environment) {
            if (value ? setenv(name.c_str(), value->c_str(), 1) != 0
                      : unsetenv(name.c_str()) != 0) {
                _exit(126);
            }
        }
        if (options.file_size_limit) {
            const auto bytes = static_cast<rlim_t>(*options.file_size_limit);
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // These choices override the pipe already placed at descriptor 1, so result.out stays
        // empty under them.
        if (options.standard_output == output::full_device) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0) {
                _exit(126);
            }
        } else if (options.standard_output == output::closed) {
            close(1);
        } else if (options.standard_output == output::broken_pipe) {
            int unread[2];
            if (pipe(unread) != 0 || close(unread[0]) != 0 || dup2(unread[1], 1) < 0) {
                _exit(126);
            }
        }
        if (gate != nullptr) {
            // The child inherited a write end too; while it kept that copy, its own read below
            // would never see the end of the pipe.
            close(gate[1]);
            char byte = 0;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

child start(const std::vector<std::string>& full, const std::string& dir,
            const run_options& options, const int (&gate)[2])
{
    int out[2];
    int err[2];
    // Without O_CLOEXEC the program would hold spare copies of the write ends, and closing its
    // standard output would not end the stream.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(full, dir, options, null, out[1], err[1], gate);
    close(null);
    // The parent's write ends must go, or pump would wait for an end of stream that cannot come
    // while they are open.
    close(out[1]);
    close(err[1]);
    child started;
    started.pid = pid;
    started.out = out[0];
    started.err = err[0];
    return started;
}

// Starts every command, each held at a gate until all are forked.
std::vector<child> start_together(const std::vector<std::vector<std::string>>& argvs,
                                  const std::string& dir, const run_options& options)
{
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<child> children;
    for (const auto& argv : argvs) {
        // The wrapper goes first, so the process ID recorded is the wrapper's: under strace it is
        // the tracer's, and the program is its child.
        std::vector<std::string> full = options.wrapper;
        full.insert(full.end(), argv.begin(), argv.end());
        children.push_back(start(full, dir, options, gate));
    }
    close(gate[0]);
    // This drops the last write end once every child is forked; their reads then return 0 and they
    // go on to exec.
    close(gate[1]);
    return children;
}

// Reads the children's output until every stream ends, killing them at the
// options' moment, or at the timeout as a failure.
void pump(std::vector<child>& children, const run_options& options)
{
    using clock = std::chrono::steady_clock;
    // Counted from here, after meanwhile has returned, so time spent in that callback uses up
    // neither the timeout nor the delay before a kill.
    const auto started = clock::now();
    const auto seconds = [started](double s) {
        return started + std::chrono::microseconds(static_cast<long>(s * 1e6));
    };
    const auto deadline = seconds(options.timeout_seconds);
    const bool kill_early = options.kill_after_seconds > 0;
    const auto kill_time = seconds(options.kill_after_seconds);
    for (;;) {
        // Child i keeps entries 2i and 2i+1, so the second child's standard error is fds[3]. A
        // finished stream becomes -1, which poll skips, rather than being left out, which would
        // shift the indexes.
        std::vector<pollfd> fds;
        for (const child& c : children) {
            fds.push_back({c.out_open ? c.out : -1, POLLIN, 0});
            fds.push_back({c.err_open ? c.err : -1, POLLIN, 0});
        }
        const bool any_open = std::any_of(children.begin(), children.end(),
                                          [](const child& c) { return c.out_open || c.err_open; });
        // Streams decide the end, not processes: a descendant that inherited a pipe keeps the loop
        // going after the child itself has exited.
        if (!any_open) {
            return;
        }
        const auto now = clock::now();
        if (now >= deadline) {
            for (const child& c : children) {
                // A tracer killed alone would leave its stuck tracee behind.
                kill(-c.pid, SIGKILL);
            }
            ADD_FAILURE() << "timed out: " << options.timeout_seconds << " s";
            return;
        }
        auto until = deadline;
        if (kill_early) {
            // Unlike the timeout, this hits the process alone and then keeps reading until the
            // streams end. The killed flag stops a second signal on later rounds, which wait for
            // the deadline.
            if (now >= kill_time) {
                for (child& c : children) {
                    if (!c.killed) {
                        kill(c.pid, SIGKILL);
                        c.killed = true;
                    }
                }
            } else {
                until = kill_time;
            }
        }
        // Rounded up, so a wait never spins at 0 ms before its moment.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                          std::chrono::milliseconds(1);
        // With 0.4 ms left the cast gives 0 and the added one makes it 1. A failed poll, say an
        // interrupted one, starts the round again with fresh times.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            child& c = children[i];
            // Tests for any event, not just POLLIN: a hang-up without data must still reach drain,
            // whose read of 0 marks the stream as ended.
            if (c.out_open && fds[2 * i].revents != 0) {
                drain(c.out, c.result.out, c.out_open);
            }
            if (c.err_open && fds[2 * i + 1].revents != 0) {
                drain(c.err, c.result.err, c.err_open);
            }
        }
    }
}

// Closes the children's streams, waits for each and says how it ended.
std::vector<run_result> reap(std::vector<child>& children)
{
    std::vector<run_result> results;
    for (child& c : children) {
        // Closed before the wait, so that a process still writing after a timeout meets a broken
        // pipe instead of blocking on a full one.
        close(c.out);
        close(c.err);
        int status = 0;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The field not set keeps its default: signal 0 after a normal exit, exit_status -1 after
        // a signal.
        if (WIFEXITED(status)) {
            c.result.exit_status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            c.result.signal = WTERMSIG(status);
        }
        results.push_back(c.result);
    }
    return results;
}

}  // namespace

std::vector<run_result> run_together(const std::vector<std::vector<std::string>>& argvs,
                                     const std::string& dir, const run_options& options)
{
    std::vector<child> children = start_together(argvs, dir, options);
    if (options.meanwhile) {
        // The fork is done by now but the exec may not be, so a callback that looks for the
        // program has to poll, as traced_child does.
        for (const child& c : children) {
            options.meanwhile(c.pid);
        }
    }
    pump(children, options);
    return reap(children);
}

run_result run_command(const std::vector<std::string>& argv, const std::string& dir,
                       const run_options& options)
{
    return run_together({argv}, dir, options).front();
}

background_process start_background(const std::vector<std::string>& argv, const std::string& dir)
{
    int in[2];
    int out[2];
    // Close-on-exec matters for `in`: if the program, or another one started meanwhile, held its
    // write end, stop_background's close would bring no end of input and its wait could hang.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    background_process process;
    // Passing 2 leaves standard error where the test's own goes, so nobody has to read it.
    process.pid = spawn(argv, dir, {}, in[0], out[1], 2);
    close(in[0]);
    close(out[1]);
    process.in = in[1];
    process.out = out[0];
    return process;
}

bool wait_for_output(const background_process& process, const std::string& marker,
                     double timeout_seconds)
{
    std::string seen;
    bool open = true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    // Searches everything read so far, so a marker split as "he" and "ld" is found. Text read
    // beyond the marker is dropped with `seen`, and a later call will not find it.
    while (open && seen.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd = {process.out, POLLIN, 0};
        // The time left is tested first because a negative timeout would make poll wait without
        // limit.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) == 0) {
            return false;
        }
        drain(process.out, seen, open);
    }
    return seen.find(marker) != std::string::npos;
}

int stop_background(background_process& process)
{
    // End of input is the request to stop, and no signal is sent: a program that does not end on
    // it keeps the wait below going.
    close(process.in);
    close(process.out);
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Resetting the record keeps stale descriptor numbers, which the system may hand out again,
    // from being used through it.
    process = {};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t traced_child(pid_t tracer, const std::string& program)
{
    const std::string children =
        "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    // The exe link shows a resolved path, so the program's must be resolved too; canonical throws
    // if it does not exist.
    const fs::path wanted = fs::canonical(program);
    // At 1 ms a try this allows at least a minute. A fork that has not yet reached its exec still
    // shows strace's own executable and is passed over.
    for (int attempt = 0; attempt < 60000; ++attempt) {
        std::ifstream file(children);
        std::stringstream list;
        list << file.rdbuf();
        for (pid_t pid = 0; list >> pid;) {
            std::error_code gone;
            // A process may vanish after it was listed; the error then yields an empty path, which
            // does not match.
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) == wanted) {
                return pid;
            }
        }
        usleep(1000);
    }
    throw std::runtime_error("strace did not start " + program);
}
