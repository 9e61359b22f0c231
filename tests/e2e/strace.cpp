#include "strace.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::vector<std::string> strace_command(const strace_request& request)
{
    // LeakSanitizer cannot work under a tracer; the sanitizer build checks
    // leaks in every other run.
    std::vector<std::string> argv = {"strace",       "-f", "-o",
                                     request.output, "-E", "LSAN_OPTIONS=detect_leaks=0"};
    if (request.name_descriptors) {
        argv.push_back("-y");
    }
    // strace tampers only with calls it traces.
    std::string traced = request.calls;
    for (const strace_injection& injection : request.injections) {
        traced += (traced.empty() ? "" : ",") + injection.calls;
        argv.push_back("-e");
        argv.push_back("inject=" + injection.calls + ":" + injection.action + ":when=" +
                       std::to_string(injection.when) + (injection.and_after ? "+" : ""));
    }
    argv.push_back("-e");
    argv.push_back("trace=" + traced);
    return argv;
}

const char* const temporary_file_mark = "/text.txt.";
const char* const working_file_descriptor_mark = "/text.txt>";
const char* const working_file_path_mark = "text.txt\"";
const char* const working_file_open_mark = "O_NONBLOCK";

int first_call_marked(const std::string& call, const std::string& mark, tool which,
                      const std::string& before)
{
    std::string pattern = (fs::temp_directory_path() / "base64-probe-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::string dir = pattern;
    write_file(dir + "/text.txt", before);
    strace_request request;
    request.calls = call;
    request.output = dir + "/trace";
    request.name_descriptors = true;
    run_command(command_for(which), dir, under(strace_command(request)));
    std::istringstream trace(read_file(dir + "/trace").value_or(""));
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    int count = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find(call + "(") == std::string::npos) {
            continue;
        }
        ++count;
        const bool unnamed_temporary = mark == temporary_file_mark &&
                                       line.find("/#") != std::string::npos &&
                                       line.find("(deleted)") != std::string::npos;
        if (line.find(mark) != std::string::npos || unnamed_temporary) {
            return count;
        }
    }
    throw std::runtime_error("no " + call + " marked " + mark + " in a traced run");
}

const strace_injection holding_the_sync = {"fsync", "delay_enter=2000000", 1};

std::vector<std::string> strace_holding_the_sync()
{
    strace_request request;
    request.injections = {holding_the_sync};
    return strace_command(request);
}

void TracedToolTest::SetUp()
{
    NativeToolTest::SetUp();
    if (IsSkipped()) {
        return;
    }
    const run_result probe = run_command({"strace", "-o", "/dev/null", "true"}, dir_);
    ASSERT_EQ(probe.exit_status, 0) << "strace is missing or cannot trace here: " << probe.err;
}
