// "text.txt" naming something other than a regular file: both tools say the
// file cannot be opened, exit 0, and leave it as it was; nothing waits, and
// nothing is read, created or replaced.
#include "harness.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

namespace {

namespace fs = std::filesystem;

struct odd_file {
    const char* name;
    // Makes "text.txt" in `dir`; returns the entry whose type must not change.
    std::string (*make)(const std::string& dir);
    fs::file_type type;
    bool native_only;  // Wine shows these as other things, or Windows has none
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
    {"Directory", make_directory, fs::file_type::directory, false},
    {"DanglingLink", make_dangling_link, fs::file_type::symlink, false},
    {"FifoWithoutWriter", make_fifo, fs::file_type::fifo, true},
    {"LinkToCharacterDevice", make_link_to_device, fs::file_type::character, true},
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
