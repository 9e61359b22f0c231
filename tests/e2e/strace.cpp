/*
 * Builds strace command lines and works out which occurrence of a system call an injection should
 * hit. first_call_marked prepares a scratch directory and hands it to first_call_marked_in, which
 * makes a traced run there and counts lines in the trace. The number found goes into a
 * strace_injection's `when`, and strace_command turns the request into arguments that stand before
 * the program. Such a number holds only for a run that makes the same calls in the same order,
 * hence the same tool and the same starting files.
 */
#include "strace.h"

#include <filesystem>
#include <cstdio>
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
    // For fsync, error=EIO and when 2 this adds "-e inject=fsync:error=EIO:when=2", or "when=2+"
    // with and_after, and puts fsync on the trace list.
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

// The marks are plain substrings of a trace line. The final dot here, and the ">" that closes a
// descriptor's name in the next one, keep the temporary and the working file apart.
const char* const temporary_file_mark = "/text.txt.";
const char* const working_file_descriptor_mark = "/text.txt>";
// The closing quote ties this to a path argument; names that -y adds to descriptors end in ">"
// instead.
const char* const working_file_path_mark = "text.txt\"";
const char* const working_file_open_mark = "O_NONBLOCK";
const char* const unnamed_file_open_mark = "O_TMPFILE";

int first_call_marked_in(const std::string& dir, const std::string& call, const std::string& mark,
                         tool which, const std::string& after)
{
    // Placed beside the directory, not in it, so the traced run does not find an extra file there.
    const std::string trace_file = dir + ".probe-trace";
    strace_request request;
    request.calls = after.empty() ? call : call + "," + after;
    request.output = trace_file;
    request.name_descriptors = true;
    run_command(command_for(which), dir, under(strace_command(request)));
    std::istringstream trace(read_file(trace_file).value_or(""));
    std::remove(trace_file.c_str());

    // Calls before `after` are counted too, because strace counts `when` from the start of the
    // run. With two newfstatat calls, a linkat and then a marked newfstatat, the result is 3.
    int count = 0;
    bool past = after.empty();
    for (std::string line; std::getline(trace, line);) {
        if (!past && line.find(after + "(") != std::string::npos) {
            past = true;
            continue;
        }
        if (line.find(call + "(") == std::string::npos) {
            continue;
        }
        ++count;
        if (!past) {
            continue;
        }
        // An unnamed temporary file has no "text.txt." in its name; "/#" together with "(deleted)"
        // identifies it instead.
        const bool unnamed_temporary = mark == temporary_file_mark &&
                                       line.find("/#") != std::string::npos &&
                                       line.find("(deleted)") != std::string::npos;
        if (line.find(mark) != std::string::npos || unnamed_temporary) {
            return count;
        }
    }
    // Throws rather than returning a number that would aim an injection at the wrong call.
    throw std::runtime_error("no " + call + " marked " + mark +
                             (after.empty() ? "" : " after a " + after) + " in a traced run");
}

int first_call_marked(const std::string& call, const std::string& mark, tool which,
                      const std::string& before, const std::string& after)
{
    std::string pattern = (fs::temp_directory_path() / "base64-probe-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `dir` is copied from the pattern
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::string dir = pattern;
    write_file(dir + "/text.txt", before);
    const int found = first_call_marked_in(dir, call, mark, which, after);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return found;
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
    // A skip in the base returns only from the base's SetUp, so it has to be asked about here.
    if (IsSkipped()) {
        return;
    }
    const run_result probe = run_command({"strace", "-o", "/dev/null", "true"}, dir_);
    // A fatal failure in SetUp keeps GoogleTest from running the test body.
    ASSERT_EQ(probe.exit_status, 0) << "strace is missing or cannot trace here: " << probe.err;
}
