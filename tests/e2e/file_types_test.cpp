// "text.txt" naming something other than a regular file: both tools say the
// file cannot be opened, exit 0, and leave it as it was; nothing waits, and
// nothing is read, created or replaced.
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

namespace {

namespace fs = std::filesystem;

struct odd_file {
    const char* name;
    // Makes "text.txt" in `dir`; returns the entry whose type must not change.
    std::string (*make)(const std::string& dir);
    fs::file_type type;
    bool native_only;   // Wine shows these as other things, or Windows has none
    bool writer_waits;  // a process waits to open "text.txt" for writing
};

std::string make_directory(const std::string& dir)
{
    fs::create_directory(dir + "/text.txt");
    return "text.txt";
}

std::string make_dangling_link(const std::string& dir)
{
    fs::create_symlink("nowhere.txt", dir + "/text.txt");
    return "text.txt";
}

std::string make_fifo(const std::string& dir)
{
    // Opening it for reading would wait for a writer that never comes.
    if (mkfifo((dir + "/text.txt").c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    return "text.txt";
}

std::string make_link_to_device(const std::string& dir)
{
    // The null device's numbers, made here rather than touching /dev itself.
    if (mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        throw std::runtime_error("mknod failed (needs root)");
    }
    fs::create_symlink("null", dir + "/text.txt");
    return "null";
}

const odd_file odd_files[] = {
    {"Directory", make_directory, fs::file_type::directory, false, false},
    {"DanglingLink", make_dangling_link, fs::file_type::symlink, false, false},
    {"FifoWithoutWriter", make_fifo, fs::file_type::fifo, true, false},
    // Opening it for reading, even without waiting, would let the writer go on.
    {"FifoWithWaitingWriter", make_fifo, fs::file_type::fifo, true, true},
    {"LinkToCharacterDevice", make_link_to_device, fs::file_type::character, true, false},
};

// A process that opens a FIFO for writing, which waits until a reader opens it.
class fifo_writer {
public:
    explicit fifo_writer(const std::string& fifo)
    {
        pid_ = fork();
        if (pid_ == 0) {
            _exit(open(fifo.c_str(), O_WRONLY) < 0 ? 1 : 0);
        }
    }
    ~fifo_writer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

    // Asleep: it can sleep nowhere but in that open. Once a reader came, it
    // is running or gone, never asleep again.
    bool waiting() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t name_end = line.rfind(')');
        return name_end != std::string::npos && line.compare(name_end, 3, ") S") == 0;
    }
    bool wait_until_waiting() const
    {
        for (int attempt = 0; attempt < 20000 && pid_ > 0; ++attempt) {
            if (waiting()) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

class NotARegularFile : public ToolTest,
                        public testing::WithParamInterface<std::tuple<odd_file, tool>> {};

TEST_P(NotARegularFile, CannotBeOpenedAndIsLeftAlone)
{
    const auto& [file, which] = GetParam();
    if (file.native_only && setup().windows) {
        GTEST_SKIP() << "Windows has no FIFOs or device nodes; Wine shows them as other things";
    }
    const std::string kept = file.make(dir_);
    const std::vector<std::string> before = list_directory(dir_);
    std::optional<fifo_writer> writer;
    if (file.writer_waits) {
        writer.emplace(path("text.txt"));
        ASSERT_TRUE(writer->wait_until_waiting()) << "the writer did not wait at the FIFO";
    }

    run_options options;
    options.timeout_seconds = 20;
    const run_result result = run(which, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, native_lines(open_failure_message()));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fs::symlink_status(path(kept)).type(), file.type);
    EXPECT_EQ(list_directory(dir_), before);
    EXPECT_FALSE(fs::exists(path("nowhere.txt")));
    if (writer) {
        EXPECT_TRUE(writer->waiting()) << "the run opened the FIFO: its writer went on";
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<odd_file, tool>>& row)
{
    return std::string(std::get<0>(row.param).name) + "_" + tool_name(std::get<1>(row.param));
}

INSTANTIATE_TEST_SUITE_P(Types, NotARegularFile,
                         testing::Combine(testing::ValuesIn(odd_files),
                                          testing::Values(tool::encrypt, tool::decrypt)),
                         case_name);

}  // namespace
