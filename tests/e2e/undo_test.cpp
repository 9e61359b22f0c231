// What a run moves back or removes is only its own. The undo after an
// exchange that found another program's file checks what it undoes, a failed
// undo says where the other program's file is and leaves it where no run
// removes it, runs whose commits cross lose no save, and the clean-up of what
// an earlier run left removes only the file it looked at, also while another
// run's exchange parks a save at the fixed name. strace holds each run at the
// instant that matters.
#include "strace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace readme;

class Undo : public TracedToolTest {
protected:
    // The entries of the test directory but "text.txt".
    std::vector<std::string> others() const
    {
        std::vector<std::string> names;
        for (const std::string& name : list_directory(dir_)) {
            if (name != "text.txt") {
                names.push_back(name);
            }
        }
        return names;
    }
};

// Two saves of another program, in turn.
const std::string first_save = "Zm9vYmFy\n";
const std::string second_save = "YmF6cXV4\n";

// What each tool makes of the first save.
std::string result_of_first_save(tool which)
{
    return which == tool::encrypt ? "Wm05dlltRnk=\n" : "foobar\n";
}

// The other tool's run, which turns a hello_run's result back into its start.
tool other_tool(tool which)
{
    return which == tool::encrypt ? tool::decrypt : tool::encrypt;
}

// A random name of the tools: "text.txt.~b64." and 12 letters or digits.
bool is_random_name(const std::string& name)
{
    return name.size() == 26 && name.rfind("text.txt.~b64.", 0) == 0;
}

struct timed_command {
    double at;  // seconds after the run started
    std::string command;
};

// Runs each command in the test directory at its time, in turn; their exit
// statuses go to `statuses`.
std::function<void(pid_t)> at_times(const std::string& dir, std::vector<timed_command> commands,
                                    std::vector<int>& statuses)
{
    return [dir, commands, &statuses](pid_t) {
        const auto start = std::chrono::steady_clock::now();
        for (const timed_command& c : commands) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(c.at));
            statuses.push_back(run_command({"sh", "-c", c.command}, dir).exit_status);
        }
    };
}

// The command that runs `which` under strace as `request` says.
std::vector<std::string> traced_command(const strace_request& request, tool which)
{
    std::vector<std::string> command = strace_command(request);
    for (const std::string& word : command_for(which)) {
        command.push_back(word);
    }
    return command;
}

class Undone : public Undo, public testing::WithParamInterface<hello_run> {};

// Every exchange held back two seconds. The first save lands before the
// exchange, which parks it at the fixed name; the run finds it and checks
// that "text.txt" still leads to its own file before it exchanges back; the
// second save lands in the instant of that exchange back, which puts it
// where the first one was. Neither is removed: the first is in place again,
// the second under a random name that the message gives.
TEST_P(Undone, SecondSaveInTheInstantOfTheExchangeBackIsKept)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    write_file(path("first"), first_save);
    write_file(path("second"), second_save);
    strace_request request;
    request.injections = {{"renameat2", "delay_enter=2000000", 1, true}};
    run_options options = under(strace_command(request));
    std::vector<int> saved;
    options.meanwhile =
        at_times(dir_, {{0.7, "mv -T first text.txt"}, {3.0, "mv -T second text.txt"}}, saved);
    const run_result result = run(x.which, options);
    ASSERT_EQ(saved, (std::vector<int>{0, 0})) << "could not save while the run waited";
    const std::vector<std::string> names = others();
    ASSERT_EQ(names.size(), 1U) << testing::PrintToString(names);
    EXPECT_TRUE(is_random_name(names[0])) << names[0];
    EXPECT_EQ(read_file(path(names[0])), second_save);
    EXPECT_EQ(working_file(), first_save);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line(message(text::kept_theirs)) +
                              message_line(message(text::theirs_at, names[0])));
    EXPECT_EQ(result.out, x.out);
}

// The name moved between two runs' claims (locks are per file, names are
// not): the first run works on the file it read, the second on the one
// another program saved meanwhile. Their exchanges are held so that they
// cross: the first exchanges, then the second, then the first finds the
// save and undoes, then the second. No save is lost and the first run's
// result, made from the older file, never stays in place.
TEST_P(Undone, CommitsThatCrossLoseNoSave)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    write_file(path("first"), first_save);
    strace_request first_hold;
    first_hold.injections = {{"renameat2", "delay_enter=1000000:delay_exit=3000000", 1}};
    strace_request second_hold;
    second_hold.injections = {{"renameat2", "delay_enter=1200000:delay_exit=4000000", 1}};
    const std::vector<std::string> second_command = traced_command(second_hold, x.which);
    run_options options = under(strace_command(first_hold));
    int saved = -1;
    run_result second;
    options.meanwhile = [&](pid_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        saved = run_command({"sh", "-c", "mv -T first text.txt"}, dir_).exit_status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second = run_command(second_command, dir_);
    };
    const run_result first = run(x.which, options);
    ASSERT_EQ(saved, 0) << "could not save while the run waited";
    EXPECT_EQ(first.exit_status, 1);
    EXPECT_EQ(first.err, failure_line({step::replace, why::changed}));
    const std::optional<std::string> now = working_file();
    EXPECT_NE(now, x.after) << "the result of the older file is in place";
    if (second.exit_status == 0) {
        EXPECT_EQ(now, result_of_first_save(x.which));
    } else {
        EXPECT_EQ(second.exit_status, 1);
        EXPECT_TRUE(second.err == failure_line({step::replace, why::changed}) ||
                    second.err == failure_line({step::replace, why::in_use}))
            << second.err;
        EXPECT_EQ(now, first_save);
    }
    EXPECT_EQ(others(), std::vector<std::string>{});
}

// The exchange back itself is refused: an input/output error, or the
// directory made immutable in that instant. The result stays in place, the
// message says so and where the other program's file stands: moved off the
// fixed name to a random one, or, where nothing in the directory can be
// renamed, still at the fixed name. The next run (the other tool) keeps it.
struct refused_undo_case {
    const char* name;
    std::vector<strace_injection> injections;
    std::vector<timed_command> scene;
    const char* cause;
    bool moved;  // the other program's file went to a random name
};

const refused_undo_case refused_undo_cases[] = {
    // Held just before the exchange (its last access check), the save
    // made then; the exchange back fails.
    {"InputOutputError",
     {{"faccessat2", "delay_exit=2000000", 2}, {"renameat2", "error=EIO", 2}},
     {{0.7, "mv -T new text.txt"}},
     why::io,
     true},
    {"DirectoryMadeImmutable",
     {{"renameat2", "delay_enter=2000000:delay_exit=2000000", 1}},
     {{0.7, "mv -T new text.txt"}, {3.0, "chattr +i ."}},
     why::denied,
     false},
};

class RefusedUndo : public Undo,
                    public testing::WithParamInterface<std::tuple<refused_undo_case, hello_run>> {
protected:
    void TearDown() override
    {
        run_command({"chattr", "-i", dir_}, "/");
        Undo::TearDown();
    }
};

TEST_P(RefusedUndo, ResultStaysAndTheOtherFileIsKept)
{
    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    write_file(path("new"), first_save);
    strace_request request;
    request.injections = c.injections;
    run_options options = under(strace_command(request));
    std::vector<int> statuses;
    options.meanwhile = at_times(dir_, c.scene, statuses);
    const run_result result = run(x.which, options);
    ASSERT_EQ(statuses, std::vector<int>(c.scene.size(), 0)) << "could not set the scene";
    ASSERT_EQ(run_command({"chattr", "-i", "."}, dir_).exit_status, 0);

    const std::vector<std::string> names = others();
    ASSERT_EQ(names.size(), 1U) << testing::PrintToString(names);
    const std::string theirs_name = names[0];
    if (c.moved) {
        EXPECT_TRUE(is_random_name(theirs_name)) << theirs_name;
    } else {
        EXPECT_EQ(theirs_name, "text.txt.~b64~");
    }
    EXPECT_EQ(read_file(path(theirs_name)), first_save);
    EXPECT_EQ(working_file(), x.after);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message_line(failure(step::undo, c.cause)) +
                              message_line(message(text::theirs_at, theirs_name)));
    EXPECT_EQ(result.out, x.out);

    const run_result next = run(other_tool(x.which));
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(others(), std::vector<std::string>{theirs_name});
    EXPECT_EQ(read_file(path(theirs_name)), first_save);
}

INSTANTIATE_TEST_SUITE_P(Strace, RefusedUndo,
                         testing::Combine(testing::ValuesIn(refused_undo_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<refused_undo_case>);

// A file another program holds (flock) is renamed onto the fixed name while
// the run is held just before its first removal: of an earlier run's
// leftover there, or of the old file after the exchange. The run removes
// only the file it looked at; the other program's stays at the fixed name.
struct renamed_on_case {
    const char* name;
    bool leftover;  // an earlier run's leftover stands at the fixed name
};

const renamed_on_case renamed_on_cases[] = {
    {"BeforeTheLeftoversRemoval", true},
    {"BeforeTheOldFilesRemoval", false},
};

class RenamedOntoTheFixedName
    : public Undo,
      public testing::WithParamInterface<std::tuple<renamed_on_case, hello_run>> {};

TEST_P(RenamedOntoTheFixedName, OnlyTheFileLookedAtIsRemoved)
{
    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    const std::string fixed = path("text.txt.~b64~");
    if (c.leftover) {
        write_file(fixed, "an earlier run's\n");
    }
    write_file(path("held"), first_save);
    const int holder = open(path("held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    strace_request request;
    request.injections = {{"unlinkat", "delay_enter=2000000", 1}};
    run_options options = under(strace_command(request));
    bool renamed = false;
    options.meanwhile = [&](pid_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        renamed = std::rename(path("held").c_str(), fixed.c_str()) == 0;
    };
    const run_result result = run(x.which, options);
    close(holder);
    ASSERT_TRUE(renamed) << "could not rename while the run waited";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.after);
    EXPECT_EQ(others(), std::vector<std::string>{"text.txt.~b64~"});
    EXPECT_EQ(read_file(fixed), first_save);
}

INSTANTIATE_TEST_SUITE_P(Strace, RenamedOntoTheFixedName,
                         testing::Combine(testing::ValuesIn(renamed_on_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<renamed_on_case>);

// A FIFO at the fixed name, its writer waiting at its open: its type is
// looked at before anything is opened, so the writer is never let through
// (it would meet a reader that goes at once, and lose its data).
TEST_P(Undone, FifoWithAWaitingWriterAtTheFixedNameIsNotOpened)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    ASSERT_EQ(mkfifo(path("text.txt.~b64~").c_str(), 0644), 0) << std::strerror(errno);
    background_process writer = start_background(
        {"sh", "-c", "echo started; echo data > text.txt.~b64~ && echo written"}, dir_);
    ASSERT_TRUE(wait_for_output(writer, "started"));
    // Long enough for the writer to reach its open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const run_result result = run(x.which);
    int status = 0;
    const bool waiting = waitpid(writer.pid, &status, WNOHANG) == 0;
    EXPECT_TRUE(waiting) << "the writer was let through and ended";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(working_file(), x.after);
    EXPECT_EQ(others(), std::vector<std::string>{"text.txt.~b64~"});

    // The writer's data, whole, for its own reader.
    std::string data;
    if (waiting) {
        const int reader = open(path("text.txt.~b64~").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        for (int polls = 0; polls < 100; ++polls) {
            pollfd fd = {reader, POLLIN, 0};
            poll(&fd, 1, 100);
            char buffer[64];
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                data.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 && !data.empty()) {
                break;
            }
        }
        close(reader);
        EXPECT_TRUE(wait_for_output(writer, "written"));
    }
    EXPECT_EQ(data, "data\n");
    stop_background(writer);
}

// A hard-linked "text.txt" killed after the exchange: the old file stands
// under a name of the tools' as well as its other one. The next run (the
// other tool) removes that name, which loses nothing (the content stays
// under its other name), and takes the fixed name again.
struct killed_after_case {
    const char* name;
    const char* call;
    const char* mark;  // of the call killed at, found after the exchange
    bool after_the_exchange;
};

const killed_after_case killed_after_cases[] = {
    // The look at the old file where the exchange put it.
    {"AtTheLookAfterTheExchange", "newfstatat", ".~b64~\"", true},
    // The step that removes the old file's name.
    {"AtTheRemoval", "unlinkat", "", false},
};

class KilledAfterTheExchange
    : public Undo,
      public testing::WithParamInterface<std::tuple<killed_after_case, hello_run>> {};

TEST_P(KilledAfterTheExchange, HardLinkedFileLeavesNothingTheNextRunKeeps)
{
    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    const int when = c.after_the_exchange
                         ? first_call_marked(c.call, c.mark, x.which, x.before, "renameat2")
                         : 1;
    ASSERT_EQ(link(path("text.txt").c_str(), path("other").c_str()), 0) << std::strerror(errno);
    strace_request request;
    request.injections = {{c.call, "signal=SIGKILL", when}};
    const run_result killed = run(x.which, under(strace_command(request)));
    ASSERT_EQ(killed.signal, SIGKILL);
    ASSERT_EQ(working_file(), x.after);

    const run_result next = run(other_tool(x.which));
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(read_file(path("other")), x.before);
    EXPECT_EQ(others(), std::vector<std::string>{"other"});
}

INSTANTIATE_TEST_SUITE_P(Strace, KilledAfterTheExchange,
                         testing::Combine(testing::ValuesIn(killed_after_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<killed_after_case>);

// A run on an older file (the name moved after it took its lock) reaches its
// clean-up while another run's exchange has parked a save at the fixed
// name: the clean-up waits for that exchange to be looked at and undone, and
// removes nothing of the save, which ends in place.
TEST_P(Undone, CleanUpDuringAnotherRunsExchangeKeepsTheParkedSave)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    write_file(path("first"), x.before);
    write_file(path("second"), second_save);
    strace_request older_hold;
    older_hold.injections = {
        {"read", "delay_exit=3000000",
         first_call_marked("read", working_file_descriptor_mark, x.which, x.before)}};
    strace_request newer_hold;
    newer_hold.injections = {{"renameat2", "delay_enter=1000000:delay_exit=3000000", 1}};
    const std::vector<std::string> newer_command = traced_command(newer_hold, x.which);
    run_options options = under(strace_command(older_hold));
    int moved = -1;
    std::vector<int> saved;
    run_result newer;
    options.meanwhile = [&](pid_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        moved = run_command({"sh", "-c", "mv -T first text.txt"}, dir_).exit_status;
        run_options newer_options;
        newer_options.meanwhile = at_times(dir_, {{0.6, "mv -T second text.txt"}}, saved);
        newer = run_command(newer_command, dir_, newer_options);
    };
    const run_result older = run(x.which, options);
    ASSERT_EQ(moved, 0) << "could not put a new file in place";
    ASSERT_EQ(saved, std::vector<int>{0}) << "could not save while the run waited";
    EXPECT_EQ(newer.exit_status, 1);
    EXPECT_EQ(newer.err, failure_line({step::replace, why::changed}));
    EXPECT_EQ(older.exit_status, 1);
    EXPECT_TRUE(older.err == failure_line({step::replace, why::changed}) ||
                older.err == failure_line({step::replace, why::in_use}))
        << older.err;
    EXPECT_EQ(working_file(), second_save);
    EXPECT_EQ(others(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Strace, Undone, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

// An earlier run's leftover at the fixed name goes with every run that takes
// the working file's lock, also one that then refuses the file.
struct refusing_case {
    const char* name;
    std::string before;
};

const refusing_case refusing_cases[] = {
    {"NoWord", " \n\t\n"},
    {"WordTooLong", std::string(400, 'a') + "\n"},
};

class RefusingRun : public Undo,
                    public testing::WithParamInterface<std::tuple<refusing_case, hello_run>> {};

TEST_P(RefusingRun, RemovesTheLeftover)
{
    const auto& [c, x] = GetParam();
    set_working_file(c.before);
    write_file(path("text.txt.~b64~"), "an earlier run's\n");
    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              message_line(c.before[0] == ' ' ? message(text::no_word)
                                              : message(text::too_long,
                                                        x.which == tool::encrypt ? "255" : "340")));
    EXPECT_EQ(working_file(), c.before);
    EXPECT_EQ(others(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Leftover, RefusingRun,
                         testing::Combine(testing::ValuesIn(refusing_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<refusing_case>);

}  // namespace
