#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts argv in dir with the given standard streams; the child applies the
// options that belong to the process itself.
pid_t spawn(std::vector<std::string> argv, const std::string& dir, const run_options& options,
            int in, int out, int err)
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
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

run_result run_command(const std::vector<std::string>& argv, const std::string& dir,
                       const run_options& options)
{
    std::vector<std::string> full = options.wrapper;
    full.insert(full.end(), argv.begin(), argv.end());

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(full, dir, options, null, out[1], err[1]);
    close(null);
    close(out[1]);
    close(err[1]);

    run_result result;
    bool out_open = true;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "timed out: " << full.front();
            break;
        }
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        if (out_open && fds[0].revents != 0) {
            drain(out[0], result.out, out_open);
        }
        if (err_open && fds[1].revents != 0) {
            drain(err[0], result.err, err_open);
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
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
