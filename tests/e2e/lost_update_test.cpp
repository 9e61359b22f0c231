// Another program's change made while a run works is never undone: a write
// behind the re-check's position, a file renamed over "text.txt" in the
// last instant before the exchange, a file put in the name's place while the
// run takes its lock, a lease that another program holds on the file, and
// many runs beside a program that keeps saving new words.
#include "strace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace readme;

class LostUpdate : public TracedToolTest {};

// The other program's content, as its save puts it there.
const std::string theirs = "Zm9vYmFy\n";

// Runs `command` in the test directory `after` the traced run started.
std::function<void(pid_t)> after(const std::string& dir, double seconds, const std::string& command,
                                 int& status)
{
    return [dir, seconds, command, &status](pid_t) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        status = run_command({"sh", "-c", command}, dir).exit_status;
    };
}

class LastInstant : public LostUpdate, public testing::WithParamInterface<hello_run> {};

// The rename is held back for two seconds just before it is made; another
// program saves its own file over "text.txt" meanwhile, as editors save, or
// writes it in place. The exchange puts the other program's file where the
// run can see it, and puts it back.
// What "text.txt" holds after the run: the other program's text, the old
// text followed by it, or the old text alone (its status changed).
enum class left_in_place { their_text, old_then_their_text, old_text, nothing };

struct last_instant_case {
    const char* name;
    const char* save;  // run in the test directory, "new" holding the other program's text
    left_in_place left = left_in_place::their_text;
    // Run afterwards in the test directory; its output must be `checked`
    // (none: the old text).
    const char* check = nullptr;
    const char* checked = nullptr;
};

const last_instant_case last_instant_cases[] = {
    {"RenamedOver", "mv -T new text.txt"},
    {"WrittenInPlace", "cat new > text.txt && rm new"},
    // Its modification time put back: only the size shows the change.
    {"AppendedWithTheTimePutBack",
     "touch -r text.txt time && cat new >> text.txt && touch -r time text.txt && rm new time",
     left_in_place::old_then_their_text},
    // A change of the status alone is a change as well, and stays: access
    // narrowed, the file given away, a user shut out by an access-list
    // entry, a user attribute set.
    {"ModeNarrowed", "chmod 600 text.txt && rm new", left_in_place::old_text, "stat -c %a text.txt",
     "600\n"},
    {"OwnerChanged", "chown 65534 text.txt && rm new", left_in_place::old_text,
     "stat -c %u text.txt", "65534\n"},
    {"GroupChanged", "chgrp 100 text.txt && rm new", left_in_place::old_text, "stat -c %g text.txt",
     "100\n"},
    {"AccessListEntryAdded", "setfacl -m u:65534:- text.txt && rm new", left_in_place::old_text,
     "getfacl -cn text.txt 2>/dev/null | grep 65534", "user:65534:---\n"},
    {"UserAttributeSet", "setfattr -n user.note -v theirs text.txt && rm new",
     left_in_place::old_text, "getfattr --only-values -n user.note text.txt", "theirs"},
    // An editor's backup step: the file renamed away, no file in its place.
    {"RenamedAway", "mv -T text.txt backup && rm new", left_in_place::nothing, "cat backup"},
};

class JustBeforeTheExchange
    : public LostUpdate,
      public testing::WithParamInterface<std::tuple<last_instant_case, hello_run>> {};

TEST_P(JustBeforeTheExchange, TheOtherProgramsSaveIsKept)
{
    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    write_file(path("new"), theirs);
    strace_request request;
    request.injections = {{"renameat2", "delay_enter=2000000", 1}};
    run_options options = under(strace_command(request));
    int saved = -1;
    options.meanwhile = after(dir_, 0.7, c.save, saved);
    const run_result result = run(x.which, options);
    ASSERT_EQ(saved, 0) << "could not save while the run waited";
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::changed}));
    EXPECT_EQ(result.out, x.out);
    const std::optional<std::string> left =
        c.left == left_in_place::their_text            ? theirs
        : c.left == left_in_place::old_then_their_text ? x.before + theirs
        : c.left == left_in_place::old_text            ? x.before
                                                       : std::optional<std::string>{};
    EXPECT_EQ(working_file(), left);
    if (c.check != nullptr) {
        const std::string checked = c.checked != nullptr ? c.checked : x.before;
        EXPECT_EQ(run_command({"sh", "-c", c.check}, dir_).out, checked) << c.check;
    }
    if (c.left == left_in_place::nothing) {
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"backup"});
    } else {
        expect_only_the_working_file();
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, JustBeforeTheExchange,
                         testing::Combine(testing::ValuesIn(last_instant_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<last_instant_case>);

// A long text's re-check is held back after its third block; another
// program writes a byte the re-check has already read (the first space
// becomes a tab). Only a look at the file after the bytes were read again
// sees it.
TEST_P(LastInstant, WriteBehindTheRecheckIsKept)
{
    const hello_run& x = GetParam();
    const std::string before = std::string(2 << 20, ' ') + x.before;
    set_working_file(before);
    const int first = first_call_marked("pread64", working_file_descriptor_mark, x.which, before);
    strace_request request;
    request.injections = {{"pread64", "delay_exit=2000000", first + 2}};
    run_options options = under(strace_command(request));
    int written = -1;
    options.meanwhile =
        after(dir_, 0.7, "printf '\\t' | dd of=text.txt bs=1 conv=notrunc 2>/dev/null", written);
    const run_result result = run(x.which, options);
    ASSERT_EQ(written, 0) << "could not write while the run waited";
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::replace, why::changed}));
    EXPECT_EQ(working_file(), "\t" + before.substr(1));
    expect_only_the_working_file();
}

// The lock is taken on the file the run opened, and held back for a moment;
// another program puts a new file in the name's place meanwhile. The run
// starts over on the new file rather than work on one nobody else can find.
TEST_P(LastInstant, FilePutInPlaceWhileTheLockIsTakenIsTheOneWorkedOn)
{
    const hello_run& x = GetParam();
    set_working_file(x.which == tool::encrypt ? "World\n" : "V29ybGQ=\n");
    write_file(path("new"), x.before);
    strace_request request;
    request.injections = {{"flock", "delay_exit=1500000", 1}};
    run_options options = under(strace_command(request));
    int moved = -1;
    options.meanwhile = after(dir_, 0.5, "mv -T new text.txt", moved);
    const run_result result = run(x.which, options);
    ASSERT_EQ(moved, 0) << "could not rename while the run waited";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.after);
    expect_only_the_working_file();
}

// Another program keeps putting new files in the name's place, each while
// the run takes its lock: the run starts over exactly eight times (eight
// locks taken), then tells the file in use.
TEST_P(LastInstant, NameThatKeepsMovingIsInUseAfterEightStarts)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    background_process saver = start_background(
        {"sh", "-c",
         "echo started; while [ ! -e stop ]; do echo Zm9vYmFy > n && mv -f n text.txt; done"},
        dir_);
    ASSERT_TRUE(wait_for_output(saver, "started"));
    strace_request request;
    request.calls = "flock";
    request.output = dir_ + ".trace";
    request.injections = {{"flock", "delay_exit=100000", 1, true}};
    const run_result result = run(x.which, under(strace_command(request)));
    write_file(path("stop"), "");
    EXPECT_EQ(stop_background(saver), 0);
    const std::string trace = read_file(dir_ + ".trace").value_or("");
    std::remove((dir_ + ".trace").c_str());
    int locks = 0;
    for (std::size_t at = trace.find("flock("); at != std::string::npos;
         at = trace.find("flock(", at + 1)) {
        ++locks;
    }
    EXPECT_EQ(locks, 8) << trace;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, failure_line({step::read, why::in_use}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(working_file(), theirs);
    for (const std::string& name : list_directory(dir_)) {
        EXPECT_NE(name.rfind("text.txt.", 0), 0U) << name;
    }
}

// Whether `pid` comes to be in the system call `number` within a minute,
// as /proc shows a traced process's current call.
bool wait_for_call(pid_t pid, long number)
{
    const std::string calls = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream current(calls);
        long now = -1;
        if (current >> now && now == number) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Where no unnamed file can be made, the run's own file stands at the fixed
// name for the whole run, locked: a second run, on a new file another
// program put in the name's place meanwhile (locks are per file, the name
// is not), leaves it alone, takes a name of its own and replaces the new
// file; the first then finds the name moved and refuses.
TEST_P(LastInstant, LiveRunsFileAtTheFixedNameIsLeftToIt)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    write_file(path("new"), x.before);
    strace_request request;
    request.injections = {holding_the_sync,
                          {"openat", "error=EOPNOTSUPP",
                           first_call_marked("openat", unnamed_file_open_mark, x.which, x.before)}};
    run_options options = under(strace_command(request));
    run_result second;
    std::vector<std::string> seen;
    options.meanwhile = [&](pid_t tracer) {
        const pid_t tool_pid = traced_child(tracer, command_for(x.which).back());
        // Held in its sync, the first run has its file at the fixed name
        // locked; stopped from then until the second has run and been
        // looked at, as on a loaded machine the hold alone may end first.
        if (!wait_for_call(tool_pid, SYS_fsync)) {
            return;
        }
        kill(tool_pid, SIGSTOP);
        if (std::rename(path("new").c_str(), path("text.txt").c_str()) == 0) {
            second = run(x.which);
            seen = list_directory(dir_);
        }
        kill(tool_pid, SIGCONT);
    };
    const run_result first = run(x.which, options);
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.out, x.out);
    EXPECT_EQ(seen, (std::vector<std::string>{"text.txt", "text.txt.~b64~"}));
    EXPECT_EQ(first.exit_status, 1);
    EXPECT_EQ(first.err, failure_line({step::replace, why::changed}));
    EXPECT_EQ(working_file(), x.after);
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Strace, LastInstant, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

// Another program holds a write lease on the file, as Samba and NFS servers
// do for their clients: the run's open starts the lease's break and waits a
// few seconds for it. Given up in time, the run goes on; kept, the file is
// told to be in use.
struct lease_case {
    const char* name;
    double given_up_after;  // seconds; below 0: kept
};

const lease_case lease_cases[] = {
    {"GivenUp", 0.3},
    {"Kept", -1},
};

class Leased : public LostUpdate,
               public testing::WithParamInterface<std::tuple<lease_case, hello_run>> {
protected:
    void TearDown() override
    {
        signal(SIGIO, SIG_DFL);
        LostUpdate::TearDown();
    }
};

TEST_P(Leased, RunWaitsForTheLeaseToBeGivenUp)
{
    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    // The break's signal to the holder, which is this test.
    signal(SIGIO, SIG_IGN);
    const int holder = open(path("text.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(fcntl(holder, F_SETLEASE, F_WRLCK), 0)
        << "a write lease (fs.leases-enable, a file system with leases): " << std::strerror(errno);
    run_options options;
    const double given_up_after = c.given_up_after;
    options.meanwhile = [holder, given_up_after](pid_t) {
        if (given_up_after >= 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(given_up_after));
            fcntl(holder, F_SETLEASE, F_UNLCK);
        }
    };
    const run_result result = run(x.which, options);
    close(holder);
    if (c.given_up_after >= 0) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, x.out);
        EXPECT_EQ(working_file(), x.after);
    } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, failure_line({step::read, why::in_use}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(working_file(), x.before);
    }
    expect_only_the_working_file();
}

INSTANTIATE_TEST_SUITE_P(Lease, Leased,
                         testing::Combine(testing::ValuesIn(lease_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<lease_case>);

// RFC 4648's alphabet, decoded here without the code under test; false for
// anything that is no padded base64.
bool decoded(const std::string& text, std::string& bytes)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t at = 0; at < text.size(); at += 4) {
        unsigned value = 0;
        int symbols = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=') {
                continue;
            }
            const std::size_t found = alphabet.find(c);
            if (found == std::string::npos) {
                return false;
            }
            value |= static_cast<unsigned>(found) << (18 - 6 * i);
            ++symbols;
        }
        for (int i = 0; i < symbols - 1; ++i) {
            bytes += static_cast<char>((value >> (16 - 8 * i)) & 0xFF);
        }
    }
    return true;
}

// The number of the other program's word that `content` was made from by
// runs of the tools (encoded any number of times), or -1.
long word_number(std::string content)
{
    for (int depth = 0; depth < 16; ++depth) {
        if (content.empty() || content.back() != '\n') {
            return -1;
        }
        content.pop_back();
        if (content.size() > 1 && content[0] == 'w' &&
            content.find_first_not_of("0123456789", 1) == std::string::npos) {
            return std::stol(content.substr(1));
        }
        std::string bytes;
        if (!decoded(content, bytes)) {
            return -1;
        }
        content = bytes + "\n";
    }
    return -1;
}

// About ten seconds of six loops of both tools on one file, beside another
// program that saves a new word in turn by renaming its own file over it and
// by writing the file in place. No word the other program saw in place (it
// reads the file back after each save) is ever replaced by a result made
// from an older one (for an instant, while a run that finds the file changed
// at its exchange puts it back, the name may show the run's result). The
// words differ in length from one to the next and
// none is base64, so that each save changes the file's size and decrypt
// leaves the words themselves alone.
TEST_F(LostUpdate, ManyRunsBesideAProgramThatSavesNeverUndoItsSaves)
{
    set_working_file("w00000000\n");
    std::string loop;
    for (const tool which : {tool::encrypt, tool::decrypt}) {
        for (const std::string& word : command_for(which)) {
            loop += "'" + word + "' ";
        }
        loop += ">/dev/null 2>&1; ";
    }
    const std::string runners = "end=$(( $(date +%s) + 10 )); for i in 1 2 3 4 5 6; do "
                                "( while [ $(date +%s) -lt $end ]; do " +
                                loop + "done ) & done; wait";
    background_process runs = start_background({"sh", "-c", runners}, dir_);

    std::mt19937 random(31);
    std::uniform_int_distribution<int> pause_us(0, 2000);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    long confirmed = 0;
    int saves = 0;
    int seen_changed = 0;
    std::string failures;
    for (long i = 1; std::chrono::steady_clock::now() < stop && failures.size() < 2000; ++i) {
        const std::string word = "w" + std::string(static_cast<std::size_t>(i % 3), '0') +
                                 std::to_string(100000000 + i).substr(1) + "\n";
        const bool renamed = i % 2 == 0;
        if (renamed) {
            write_file(path("save"), word);
            if (rename(path("save").c_str(), path("text.txt").c_str()) != 0) {
                failures += "rename failed: " + std::string(std::strerror(errno)) + "\n";
                continue;
            }
        } else {
            const int fd = open(path("text.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0 ||
                write(fd, word.data(), word.size()) != static_cast<ssize_t>(word.size())) {
                failures += "write failed: " + std::string(std::strerror(errno)) + "\n";
            }
            if (fd >= 0) {
                close(fd);
            }
        }
        ++saves;
        // Saw it succeed: a rename always; a write in place if the name then
        // leads to the word (a write into a file a run had just put aside is
        // one the program does not see in place).
        if (renamed || word_number(working_file().value_or("")) == i) {
            confirmed = i;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        std::optional<std::string> now = working_file();
        if (word_number(now.value_or("")) < confirmed) {
            // A run that finds the file changed at its exchange puts it back
            // at once: only what stays counts.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = working_file();
        }
        const long made_from = word_number(now.value_or(""));
        if (made_from < confirmed) {
            failures += "after save " + std::to_string(i) +
                        " (seen in place: " + std::to_string(confirmed) +
                        ") the file was made from " + std::to_string(made_from) + ": " +
                        testing::PrintToString(now) + "\n";
        }
        if (now != word) {
            ++seen_changed;
        }
    }
    EXPECT_EQ(stop_background(runs), 0);
    EXPECT_EQ(failures, "");
    // Else the rounds proved nothing.
    EXPECT_GT(saves, 100);
    EXPECT_GT(seen_changed, 10) << "the runs hardly ever replaced the file";
}

}  // namespace
