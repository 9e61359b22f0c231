// Runs under strace, which tampers with a chosen system call of the run: an
// error, a signal or a delay at the moment that shows a fault.
#ifndef BASE64_E2E_STRACE_H
#define BASE64_E2E_STRACE_H

#include "harness.h"

#include <string>
#include <vector>

struct strace_injection {
    std::string calls;       // the system calls counted
    std::string action;      // e.g. "error=EIO", "signal=SIGKILL", "delay_enter=2000000"
    int when = 1;            // the call tampered with, counting from 1
    bool and_after = false;  // and every one after it
};

struct strace_request {
    std::string calls;  // the system calls traced (-e trace=), besides those injected into
    std::vector<strace_injection> injections;
    std::string output = "/dev/null";  // where the trace goes
    bool name_descriptors = false;     // -y: each descriptor shown with its file's name
};

// The strace command to put before a program.
std::vector<std::string> strace_command(const strace_request& request);

// Which `call` (one system call) of a run of `which` on a file holding
// `before`, counting from 1, is the first whose line in a trace (descriptors
// shown with their files' names) holds `mark`, found by a traced run in a
// scratch directory. Not a fixed number: the loader and a sanitizer runtime
// make such calls of their own before main.
// With `after` (another system call) given, the first such call once a call
// of that other kind was made.
int first_call_marked(const std::string& call, const std::string& mark, tool which,
                      const std::string& before, const std::string& after = "");

// The same in `dir` as it stands, a scene the caller set (and sets again
// afterwards: the probe's run changes it).
int first_call_marked_in(const std::string& dir, const std::string& call, const std::string& mark,
                         tool which, const std::string& after = "");

// The open that makes the unnamed temporary file.
extern const char* const unnamed_file_open_mark;

// Marks of a call on the temporary file ("text.txt." and a suffix, as a path
// or a descriptor's name, or while it is unnamed "#" and a number, deleted),
// on a descriptor of the working file, on the working file's path, and of
// the open that reads it (the steps that find it open it with O_PATH).
extern const char* const temporary_file_mark;
extern const char* const working_file_descriptor_mark;
extern const char* const working_file_path_mark;
extern const char* const working_file_open_mark;

// Holds the first fsync, the temporary file's, back for two seconds: a run
// then waits with its temporary file open, its interrupts held.
extern const strace_injection holding_the_sync;
// The strace command that does only that.
std::vector<std::string> strace_holding_the_sync();

// Runs that need strace: fails, saying why, where it cannot trace.
class TracedToolTest : public NativeToolTest {
protected:
    void SetUp() override;
};

#endif
