#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

tool_setup& setup()
{
    static tool_setup instance;
    return instance;
}

const std::string open_failure_message =
    "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1";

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

std::string diagnostic(outcome which)
{
    return std::string(message_text(which)) + "\n";
}

const hello_run hello_runs[2] = {
    {tool::encrypt, "Hello\n", "SGVsbG8=\n", ""},
    {tool::decrypt, "SGVsbG8=\n", "Hello\n", "Hello\n\n"},
};

std::vector<std::string> command_for(tool which)
{
    std::vector<std::string> argv = setup().launcher;
    argv.push_back(which == tool::encrypt ? setup().encrypt : setup().decrypt);
    return argv;
}

namespace {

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
        if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        signal(SIGXFSZ, SIG_DFL);
        if (options.zero_file_size_limit) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
        }
        if (gate != nullptr) {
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
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(full, dir, options, null, out[1], err[1], gate);
    close(null);
    close(out[1]);
    close(err[1]);
    child started;
    started.pid = pid;
    started.out = out[0];
    started.err = err[0];
    return started;
}

}  // namespace

std::vector<run_result> run_together(const std::vector<std::vector<std::string>>& argvs,
                                     const std::string& dir, const run_options& options)
{
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<child> children;
    for (const auto& argv : argvs) {
        std::vector<std::string> full = options.wrapper;
        full.insert(full.end(), argv.begin(), argv.end());
        children.push_back(start(full, dir, options, gate));
    }
    close(gate[0]);
    close(gate[1]);

    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const auto seconds = [started](double s) {
        return started + std::chrono::microseconds(static_cast<long>(s * 1e6));
    };
    const auto deadline = seconds(options.timeout_seconds);
    const bool kill_early = options.kill_after_seconds > 0;
    const auto kill_time = seconds(options.kill_after_seconds);
    for (;;) {
        std::vector<pollfd> fds;
        for (const child& c : children) {
            fds.push_back({c.out_open ? c.out : -1, POLLIN, 0});
            fds.push_back({c.err_open ? c.err : -1, POLLIN, 0});
        }
        const bool any_open = std::any_of(children.begin(), children.end(),
                                          [](const child& c) { return c.out_open || c.err_open; });
        if (!any_open) {
            break;
        }
        const auto now = clock::now();
        if (now >= deadline) {
            for (const child& c : children) {
                kill(c.pid, SIGKILL);
            }
            ADD_FAILURE() << "timed out: " << options.timeout_seconds << " s";
            break;
        }
        auto until = deadline;
        if (kill_early) {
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
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            child& c = children[i];
            if (c.out_open && fds[2 * i].revents != 0) {
                drain(c.out, c.result.out, c.out_open);
            }
            if (c.err_open && fds[2 * i + 1].revents != 0) {
                drain(c.err, c.result.err, c.err_open);
            }
        }
    }

    std::vector<run_result> results;
    for (child& c : children) {
        close(c.out);
        close(c.err);
        int status = 0;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            c.result.exit_status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            c.result.signal = WTERMSIG(status);
        }
        results.push_back(c.result);
    }
    return results;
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
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    background_process process;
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
    while (open && seen.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd = {process.out, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) == 0) {
            return false;
        }
        drain(process.out, seen, open);
    }
    return seen.find(marker) != std::string::npos;
}

int stop_background(background_process& process)
{
    close(process.in);
    close(process.out);
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    process = {};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

int first_temporary_write(tool which, const std::string& before)
{
    std::string pattern = (fs::temp_directory_path() / "base64-probe-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::string dir = pattern;
    write_file(dir + "/text.txt", before);
    run_options traced;
    // -y names each descriptor's file, so the temporary file's writes stand out.
    traced.wrapper = {"strace", "-f", "-y", "-o", dir + "/trace", "-e", "trace=write",
                      "-E", "LSAN_OPTIONS=detect_leaks=0"};
    run_command(command_for(which), dir, traced);
    std::istringstream trace(read_file(dir + "/trace").value_or(""));
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    int count = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find("write(") == std::string::npos) {
            continue;
        }
        ++count;
        if (line.find("/text.txt.") != std::string::npos) {
            return count;
        }
    }
    throw std::runtime_error("no write to a temporary file in a traced run");
}

void tool_test::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "base64-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void tool_test::TearDown()
{
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

run_result tool_test::run(tool which, const run_options& options) const
{
    return run_command(command_for(which), dir_, options);
}
