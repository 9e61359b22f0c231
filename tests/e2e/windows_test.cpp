// Failures that exist only on Windows, run against the Windows programs.
#include "harness.h"
#include "readme.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace readme;

class WindowsTest : public ToolTest {
protected:
    void SetUp() override
    {
        if (!setup().windows) {
            GTEST_SKIP() << "Windows refuses to replace a file another process holds open, and "
                            "has the read-only attribute; Linux has tests of its own";
        }
        ToolTest::SetUp();
    }
};

class WindowsOnly : public WindowsTest, public testing::WithParamInterface<hello_run> {};

// How another program holds "text.txt" (hold_file.exe's arguments), as an
// editor, a virus scanner, a `cmd` redirection or a second run may. While it
// does, the replace is refused, the cause is that the file is in use, and
// the file and directory are unchanged.
struct holder_row {
    const char* name;
    std::vector<std::string> arguments;
    bool before_reading;  // refused before the file is read: decrypt shows nothing
    const char* refused_step = step::replace;
};

const holder_row holder_rows[] = {
    {"ReadSharingRead", {"--access=r", "--share=r"}, false},
    // Sharing delete lets a probe that asks for delete access through.
    {"ReadSharingDelete", {"--access=r", "--share=rd"}, false},
    // A program that may write, rename or delete the file: a run shares
    // none of that while it holds the file, so it does not even read it.
    {"DeleteAccessSharingAll", {"--access=rd", "--share=rwd"}, true, step::read},
    {"ByteRangeLock", {"--access=rw", "--share=rwd", "--lock"}, true, step::read},
    // How `cmd` opens the file of `>>text.txt`.
    {"Redirection", {"--access=w", "--share=rw"}, true, step::read},
    // The lock a run holds from before it reads until after it renames.
    {"SecondRun", {"--run"}, true},
    // As Explorer, indexers and virus scanners hold a file: the rename is
    // refused, while a probe for delete access goes through.
    {"AttributesOnly", {"--access=a", "--share=rwd"}, false},
    // A program that mapped the file and closed its handles.
    {"MappedView", {"--map"}, false},
    // Sharing nothing, the file cannot even be read: not "cannot open", but
    // the read refused for that cause.
    {"SharingNothing", {"--access=r", "--share=-"}, true, step::read},
};

class WindowsHeld : public WindowsTest,
                    public testing::WithParamInterface<std::tuple<holder_row, hello_run>> {};

TEST_P(WindowsHeld, FileHeldByAnotherProgramIsNotReplaced)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const holder_row& holding = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    set_working_file(x.before);
    std::vector<std::string> holder = setup().launcher;
    holder.push_back(setup().holder);
    holder.insert(holder.end(), holding.arguments.begin(), holding.arguments.end());
    background_process held = start_background(holder, dir_);
    ASSERT_TRUE(wait_for_output(held, "held")) << "hold_file.exe did not start";

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, holding.before_reading ? "" : native_lines(x.out));
    EXPECT_EQ(result.err, native_lines(failure_line({holding.refused_step, why::in_use})));
    EXPECT_EQ(stop_background(held), 0);
    EXPECT_EQ(working_file(), x.before);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

INSTANTIATE_TEST_SUITE_P(Holders, WindowsHeld,
                         testing::Combine(testing::ValuesIn(holder_rows),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<holder_row>);

// A file without write permission has the read-only attribute for Windows
// programs; it is refused, not replaced and stripped of the attribute.
TEST_P(WindowsOnly, ReadOnlyFileIsNotReplaced)
{
    const hello_run& x = GetParam();
    set_working_file(x.before);
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0444), 0);
    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(result.err, native_lines(failure_line({step::replace, why::read_only})));
    EXPECT_EQ(working_file(), x.before);
    struct stat status {};
    ASSERT_EQ(stat(path("text.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444U);
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

// hold_file.exe's answer about `file` in `dir` (its standard output), for
// what only Windows programs see of it; the test fails if it cannot tell.
std::string file_detail(const std::string& option, const std::string& file, const std::string& dir)
{
    std::vector<std::string> command = setup().launcher;
    command.push_back(setup().holder);
    command.push_back(option);
    command.push_back(file);
    const run_result result = run_command(command, dir);
    EXPECT_EQ(result.exit_status, 0) << "hold_file.exe " << option << ": " << result.err;
    return result.out;
}

// A hidden system file stays one: the attributes are carried over to the
// new file, which a plain rename of a new file would lose.
TEST_P(WindowsOnly, HiddenSystemFileKeepsItsAttributes)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const hello_run& x = GetParam();
    set_working_file(x.before);
    file_detail("--set-attributes=26", "text.txt", dir_);  // archive, system, hidden
    ASSERT_EQ(file_detail("--attributes", "text.txt", dir_), "00000026\r\n");

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(working_file(), native_lines(x.after));
    EXPECT_EQ(file_detail("--attributes", "text.txt", dir_), "00000026\r\n");
    EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
}

// A file whose own access list lets only its user and the system in keeps
// that list: the new file must not take the wider one the directory gives.
// (Wine keeps a list as the file's mode bits, and reads it back from them.)
TEST_P(WindowsOnly, RestrictiveAccessListIsKept)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const hello_run& x = GetParam();
    set_working_file(x.before);
    const std::string wide = file_detail("--dacl", "text.txt", dir_);
    file_detail("--restrict", "text.txt", dir_);
    const std::string restricted = file_detail("--dacl", "text.txt", dir_);
    ASSERT_NE(restricted, wide) << "the new file's list would not tell the two apart";
    ASSERT_EQ(restricted.find(";WD)"), std::string::npos) << restricted;

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), native_lines(x.after));
    EXPECT_EQ(file_detail("--dacl", "text.txt", dir_), restricted);
}

// A current directory whose Windows name (Z: and the Linux path) is 255 or
// more characters long, so that "text.txt" in it is beyond MAX_PATH: the
// file is found and replaced as anywhere else. (Wine cannot start a program
// in a directory of 260 characters or more.)
struct depth_row {
    const char* name;
    std::size_t windows_length;  // of the current directory, "Z:" included
};

const depth_row depth_rows[] = {{"Length255", 255}, {"Length258", 258}};

class WindowsDeep : public WindowsTest,
                    public testing::WithParamInterface<std::tuple<depth_row, hello_run>> {};

TEST_P(WindowsDeep, FileInDeepDirectoryIsReplaced)
{
    const depth_row& depth = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    const std::size_t length = depth.windows_length - 2;  // the Linux path's
    std::string deep = dir_;
    ASSERT_LT(deep.size() + 2, length);
    while (deep.size() < length) {
        const std::size_t left = length - deep.size() - 1;
        deep += "/" + std::string(left > 60 ? 60 : left, 'd');
        if (length - deep.size() == 1) {
            deep += "e";  // no component of its own for a single character
        }
    }
    ASSERT_EQ(deep.size(), length);
    std::filesystem::create_directories(deep);
    write_file(deep + "/text.txt", x.before);

    const run_result result = run_command(command_for(x.which), deep);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(deep + "/text.txt"), native_lines(x.after));
    EXPECT_EQ(list_directory(deep), std::vector<std::string>{"text.txt"});
}

INSTANTIATE_TEST_SUITE_P(Depths, WindowsDeep,
                         testing::Combine(testing::ValuesIn(depth_rows),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<depth_row>);

INSTANTIATE_TEST_SUITE_P(Tools, WindowsOnly, testing::ValuesIn(hello_runs),
                         [](const auto& row) { return std::string(tool_name(row.param.which)); });

// "text.txt" as a link: Wine shows a link of the host as a plain file,
// without the reparse-point attribute, so only the name of the opened file
// tells where the content is. The target
// gets the result and the link stays a link.
struct link_row {
    const char* name;
    bool absolute;  // else relative, into a subdirectory
};

const link_row link_rows[] = {{"Relative", false}, {"Absolute", true}};

class WindowsLink : public WindowsTest,
                    public testing::WithParamInterface<std::tuple<link_row, hello_run>> {};

TEST_P(WindowsLink, TargetIsReplacedAndLinkKept)
{
    namespace fs = std::filesystem;
    const link_row& link = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    fs::create_directory(path("data"));
    write_file(path("data/target.txt"), x.before);
    fs::create_symlink(link.absolute ? path("data/target.txt") : "data/target.txt",
                       path("text.txt"));

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(read_file(path("data/target.txt")), native_lines(x.after));
    EXPECT_TRUE(fs::is_symlink(path("text.txt")));
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"data", "text.txt"}));
    EXPECT_EQ(list_directory(path("data")), std::vector<std::string>{"target.txt"});
}

INSTANTIATE_TEST_SUITE_P(Links, WindowsLink,
                         testing::Combine(testing::ValuesIn(link_rows),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<link_row>);

// Another program that retries on a sharing violation, as sync clients,
// editors and backup tools do, lands in the first instant the run lets the
// file go. Whatever it did there must stand, or the run must refuse: never
// undone while the run ends with status 0. hold_file.exe loops on its
// action from the moment the run holds the file (bounded in time), so that
// every round meets the run's last instant if there is one.
//
// Where the volume cannot rename over a file held open (Wine, Windows
// before 10 1709, FAT, most shares), the run lets the file go for the one
// call of its rename; a write, a delete or a replace that fits in it is
// lost there (the README's remaining window): on such a volume those rows
// count the rounds it happened in and check all else. Where the volume can,
// the old file is held through the rename, but shared for deletion (the
// rename needs that): a delete or a rename away made whole between the
// run's last look at it and the rename call is undone there too.
enum class window { none, where_not_held, everywhere };

struct race_row {
    const char* name;
    const char* action;
    window lost_in;
};

const race_row race_rows[] = {
    {"Write", "write", window::where_not_held},
    {"Delete", "delete", window::everywhere},
    {"RenameAway", "rename", window::everywhere},
    {"Replace", "replace", window::where_not_held},
    // Marked to be deleted and held a moment: a rename refused meanwhile is
    // a change, not a want of permission.
    {"DeleteInProgress", "doom", window::none},
};

// hold_file.exe racing with `arguments`, started and waiting for its moment.
background_process start_race(const std::vector<std::string>& arguments, const std::string& dir)
{
    std::vector<std::string> probe = setup().launcher;
    probe.push_back(setup().holder);
    probe.insert(probe.end(), arguments.begin(), arguments.end());
    background_process started = start_background(probe, dir);
    EXPECT_TRUE(wait_for_output(started, "ready")) << "hold_file.exe did not start";
    return started;
}

// hold_file.exe's exit statuses for a race.
constexpr int race_acted = 0;
constexpr int race_tried_in_vain = 5;

class WindowsRace : public WindowsTest, public testing::WithParamInterface<race_row> {};

TEST_P(WindowsRace, ChangeInTheLastInstantStandsOrIsRefused)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const race_row& row = GetParam();
    const std::string before = "Hello\n";
    const std::string result = native_lines("SGVsbG8=\n");
    const std::string other = "other\r\n";
    const std::string changed = native_lines(failure_line({step::replace, why::changed}));
    const std::string in_use = native_lines(failure_line({step::replace, why::in_use}));
    const bool held = file_detail("--replaces-open-files", ".", dir_) == "yes\r\n";
    const bool may_be_lost =
        row.lost_in == window::everywhere || (row.lost_in == window::where_not_held && !held);
    int lost = 0;
    for (int round = 0; round < 12; ++round) {
        std::filesystem::remove_all(path("moved.txt"));
        std::filesystem::remove_all(path("other.txt"));
        set_working_file(before);
        write_file(path("other.txt"), other);
        background_process probe =
            start_race({"--race=" + std::string(row.action), "--for=4000"}, dir_);
        const run_result run_done = run(tool::encrypt);
        ASSERT_EQ(stop_background(probe), race_acted) << "round " << round;
        ASSERT_TRUE(run_done.exit_status == 0 || run_done.exit_status == 1)
            << "round " << round << ": " << run_done.err;
        if (run_done.exit_status == 1) {
            ASSERT_TRUE(run_done.err == changed || run_done.err == in_use)
                << "round " << round << ": " << run_done.err;
        }
        const std::string action = row.action;
        const std::optional<std::string> now = working_file();
        std::vector<std::string> expected = {"text.txt"};
        bool stands = true;
        if (action == "write") {
            // On the old file, kept, or on the result, after the run.
            stands = now == before + "+probe" || now == result + "+probe";
            // Lost, the result alone is there, exit 0.
            ASSERT_TRUE(stands || (now == result && run_done.exit_status == 0))
                << "round " << round << ": the file holds " << now.value_or("nothing");
            expected.insert(expected.begin(), "other.txt");
        } else if (action == "replace") {
            stands = now == other;
            ASSERT_TRUE(stands || (now == result && run_done.exit_status == 0))
                << "round " << round << ": the file holds " << now.value_or("nothing");
        } else {
            stands = !now.has_value();
            ASSERT_TRUE(stands || (now == result && run_done.exit_status == 0))
                << "round " << round << ": the file holds " << now.value_or("nothing");
            expected = {"other.txt"};
            if (action == "rename") {
                expected.insert(expected.begin(), "moved.txt");
            }
            if (!stands) {
                expected.push_back("text.txt");
            }
        }
        ASSERT_EQ(list_directory(dir_), expected) << "round " << round;
        if (!stands) {
            ++lost;
            ASSERT_TRUE(may_be_lost) << "round " << round << ": the " << action
                                     << " was undone, and the run ended with status 0";
        }
    }
    // The remaining window, measured where it is allowed.
    RecordProperty("rounds_lost_in_the_rename_call", lost);
    if (lost > 0) {
        std::printf("%s: lost in %d of 12 rounds, in the rename call this volume cannot hold "
                    "through\n",
                    row.name, lost);
    }
}

INSTANTIATE_TEST_SUITE_P(LastInstant, WindowsRace, testing::ValuesIn(race_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// Each of the next tests acts at a moment inside a run (hold_file.exe
// watches for it); a round whose run was over before the moment came, as on
// a loaded machine, shows nothing and is run again, up to a bound. The
// test fails if too few rounds met the moment.
constexpr int most_rounds = 12;
constexpr int rounds_wanted = 2;
constexpr int race_never_came = 3;

// The file's hidden attribute set after the run copied the attributes and
// before its rename: a change like any other, refused, not lost with the old
// file. (The test gives the file the system attribute, which the temporary
// file then shows once its attributes are copied.)
TEST_F(WindowsTest, AttributeSetDuringTheRunIsNotLost)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const std::string changed = native_lines(failure_line({step::replace, why::changed}));
    // The probe holds the file while it sets the attribute: a run that meets
    // it then refuses the file as in use, which loses nothing either.
    const std::string in_use = native_lines(failure_line({step::replace, why::in_use}));
    int met = 0;
    for (int round = 0; round < most_rounds && met < rounds_wanted; ++round) {
        set_working_file("Hello\n");
        file_detail("--set-attributes=24", "text.txt", dir_);  // archive, system
        background_process probe = start_race({"--race=hide", "--when=copied", "--for=3000"}, dir_);
        const run_result run_done = run(tool::encrypt);
        const int raced = stop_background(probe);
        if (raced == race_never_came) {
            continue;
        }
        ASSERT_EQ(raced, race_acted) << "round " << round;
        ++met;
        EXPECT_EQ(file_detail("--attributes", "text.txt", dir_), "00000026\r\n")
            << "round " << round << ": the hidden attribute is lost";
        if (run_done.exit_status == 0) {
            EXPECT_EQ(working_file(), native_lines("SGVsbG8=\n")) << "round " << round;
        } else {
            EXPECT_TRUE(run_done.err == changed || run_done.err == in_use)
                << "round " << round << ": " << run_done.err;
            EXPECT_EQ(working_file(), "Hello\n") << "round " << round;
        }
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"}) << "round " << round;
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(met, rounds_wanted) << "the attribute was set within too few runs";
}

// A run's temporary file is shared with no one for its whole life: a
// program that opens every new file to read it (a virus scanner, an
// indexer) is refused and cannot keep it from being renamed or removed.
TEST_F(WindowsTest, TemporaryFileIsSharedWithNoOne)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    int met = 0;
    for (int round = 0; round < most_rounds && met < rounds_wanted; ++round) {
        set_working_file("Hello\n");
        file_detail("--set-attributes=24", "text.txt", dir_);
        background_process probe = start_race({"--race=read", "--when=copied", "--for=2000"}, dir_);
        const run_result run_done = run(tool::encrypt);
        const int raced = stop_background(probe);
        if (raced == race_never_came) {
            continue;
        }
        ++met;
        EXPECT_EQ(raced, race_tried_in_vain)
            << "round " << round << ": hold_file.exe opened the temporary file (4)";
        EXPECT_EQ(run_done.exit_status, 0) << run_done.err;
        EXPECT_EQ(working_file(), native_lines("SGVsbG8=\n"));
        EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"});
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(met, rounds_wanted) << "the temporary file was met within too few runs";
}

// A run ended from outside (a crash, the task manager) after its temporary
// file was made and written leaves nothing: the system deletes the file
// with the run's handle. (Leading blanks of some megabytes make the bytes'
// second reading, after the attributes are copied, last a while. The run is
// a copy of encrypt.exe of a name of its own, so that hold_file.exe ends no
// other test's run.)
TEST_F(WindowsTest, RunKilledAfterWritingLeavesNothing)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    const std::string image = "encrypt-" + std::to_string(getpid()) + ".exe";
    std::filesystem::copy_file(setup().encrypt, path(image));
    const std::string work = path("work");
    std::filesystem::create_directory(work);
    std::vector<std::string> command = setup().launcher;
    command.push_back(path(image));
    const std::string before = std::string(32 << 20, ' ') + "Hello\n";
    int met = 0;
    for (int round = 0; round < most_rounds && met < rounds_wanted; ++round) {
        write_file(work + "/text.txt", before);
        file_detail("--set-attributes=24", "text.txt", work);
        background_process probe =
            start_race({"--race=kill", "--when=copied", "--image=" + image, "--for=3000"}, work);
        // Wine gives a process ended so the status 0: the file unchanged
        // shows that the run ended before its rename.
        run_command(command, work);
        const int raced = stop_background(probe);
        const bool ended = read_file(work + "/text.txt") == before;
        if (raced == race_never_came || !ended) {
            continue;
        }
        ASSERT_EQ(raced, race_acted) << "round " << round;
        ++met;
        EXPECT_EQ(list_directory(work), std::vector<std::string>{"text.txt"})
            << "round " << round << ": the killed run left its temporary file";
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(met, rounds_wanted) << "too few runs were ended before their rename";
}

// The directory of the file is renamed and a copy of the file (the same
// name, bytes and times: the same status) put at its old place while the
// run works, as a program restoring a backup may. The name now leads to
// another file: the run refuses as changed and touches neither. (Its
// temporary file moved with the directory; Wine deletes a file with its
// handle by the name it was opened by, so there it stays behind.)
TEST_F(WindowsTest, FileTheNameNowLeadsToIsNotReplaced)
{
    ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
    int met = 0;
    for (int round = 0; round < most_rounds && met < rounds_wanted; ++round) {
        const std::string scene = path("round" + std::to_string(round));
        std::filesystem::create_directories(scene + "/data");
        write_file(scene + "/data/target.txt", "Hello\n");
        std::filesystem::create_symlink("data/target.txt", scene + "/text.txt");
        file_detail("--set-attributes=24", "data/target.txt", scene);
        background_process probe =
            start_race({"--race=swap", "--when=copied", "--name=target.txt",
                        "--temporary=data\\target.txt.~b64~", "--directory=data", "--for=3000"},
                       scene);
        const run_result run_done = run_command(command_for(tool::encrypt), scene);
        const int raced = stop_background(probe);
        // Swapped after the rename (the old directory holds the result), or
        // not at all.
        if (raced == race_never_came ||
            read_file(scene + "/data.old/target.txt") != std::optional<std::string>("Hello\n")) {
            continue;
        }
        ASSERT_EQ(raced, race_acted) << "round " << round;
        ++met;
        EXPECT_EQ(run_done.exit_status, 1) << "round " << round;
        EXPECT_EQ(run_done.err, native_lines(failure_line({step::replace, why::changed})));
        EXPECT_EQ(read_file(scene + "/data/target.txt"), "Hello\n");
        EXPECT_EQ(read_file(scene + "/data.old/target.txt"), "Hello\n");
        EXPECT_EQ(list_directory(scene + "/data"), std::vector<std::string>{"target.txt"});
        std::vector<std::string> old = list_directory(scene + "/data.old");
        old.erase(std::remove(old.begin(), old.end(), "target.txt.~b64~"), old.end());
        EXPECT_EQ(old, std::vector<std::string>{"target.txt"});
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(met, rounds_wanted) << "the directory was swapped within too few runs";
}

// A link at the temporary file's fixed name is no leftover of a run, even
// where Wine shows it as a plain file: the file it leads to, outside the
// directory, stays as it was, and so does the link.
TEST_F(WindowsTest, LinkAtTheFixedNameIsLeftAlone)
{
    const std::string outside = dir_ + "-outside";
    std::filesystem::create_directory(outside);
    write_file(outside + "/kept.txt", "kept\n");
    std::filesystem::create_symlink(outside + "/kept.txt", path("text.txt.~b64~"));
    set_working_file("Hello\n");
    const run_result run_done = run(tool::encrypt);
    EXPECT_EQ(run_done.exit_status, 0) << run_done.err;
    EXPECT_EQ(working_file(), native_lines("SGVsbG8=\n"));
    EXPECT_EQ(read_file(outside + "/kept.txt"), "kept\n") << "the link's target was deleted";
    EXPECT_TRUE(std::filesystem::is_symlink(path("text.txt.~b64~")));
    EXPECT_EQ(list_directory(dir_), (std::vector<std::string>{"text.txt", "text.txt.~b64~"}));
    std::filesystem::remove_all(outside);
}

// Two files whose names agree in their first 32 units get the same fixed
// temporary name; reached through links from two directories, their runs
// take different locks. Run together, each still replaces its own file and
// neither removes or renames the other's temporary file.
TEST_F(WindowsTest, TwoFilesSharingATemporaryNameAreBothReplaced)
{
    const std::string shared(32, 'n');
    const std::string first = shared + "-first.txt";
    const std::string second = shared + "-second.txt";
    std::filesystem::create_directory(path("data"));
    for (const char* d : {"a", "b"}) {
        std::filesystem::create_directory(path(d));
    }
    std::filesystem::create_symlink("../data/" + first, path("a/text.txt"));
    std::filesystem::create_symlink("../data/" + second, path("b/text.txt"));
    const auto in = [](const char* d) {
        std::vector<std::string> command = {"sh", "-c", std::string("cd ") + d + " && exec \"$@\"",
                                            "sh"};
        const std::vector<std::string> tool_command = command_for(tool::encrypt);
        command.insert(command.end(), tool_command.begin(), tool_command.end());
        return command;
    };
    for (int round = 0; round < 20; ++round) {
        write_file(path("data/" + first), "Hello\n");
        write_file(path("data/" + second), "Hello\n");
        const std::vector<run_result> results = run_together({in("a"), in("b")}, dir_);
        for (const run_result& result : results) {
            ASSERT_EQ(result.exit_status, 0) << "round " << round << ": " << result.err;
        }
        ASSERT_EQ(read_file(path("data/" + first)), native_lines("SGVsbG8=\n")) << round;
        ASSERT_EQ(read_file(path("data/" + second)), native_lines("SGVsbG8=\n")) << round;
        ASSERT_EQ(list_directory(path("data")), (std::vector<std::string>{first, second}))
            << "round " << round;
    }
}

// Two runs started together on one file: the second to take the file's lock
// refuses at once, saying it is in use, or (having started after the first
// ended) encodes the first's result again; a run that read the file before
// the other replaced it refuses as changed. Never a mixture, never a
// temporary file left.
TEST_F(WindowsTest, TwoRunsTogetherLeaveOneCompleteResult)
{
    const std::string once = native_lines("SGVsbG8=\n");
    const std::string twice = native_lines("U0dWc2JHOD0=\n");
    const std::string in_use = native_lines(failure_line({step::replace, why::in_use}));
    const std::string changed = native_lines(failure_line({step::replace, why::changed}));
    for (int round = 0; round < 20; ++round) {
        set_working_file("Hello\n");
        const std::vector<run_result> results =
            run_together({command_for(tool::encrypt), command_for(tool::encrypt)}, dir_);
        int refused = 0;
        for (const run_result& result : results) {
            ASSERT_EQ(result.out, "") << "round " << round;
            if (result.exit_status != 0) {
                ASSERT_EQ(result.exit_status, 1) << "round " << round << ": " << result.err;
                ASSERT_TRUE(result.err == in_use || result.err == changed)
                    << "round " << round << ": " << result.err;
                ++refused;
            } else {
                ASSERT_EQ(result.err, "") << "round " << round;
            }
        }
        ASSERT_LE(refused, 1) << "round " << round;
        ASSERT_EQ(working_file(), refused == 1 ? once : twice) << "round " << round;
        ASSERT_EQ(list_directory(dir_), std::vector<std::string>{"text.txt"}) << "round " << round;
    }
}

// A real console: the program runs under Wine inside tmux, which gives it a
// terminal, so Wine gives it a console; the screen is read back as UTF-8.
// Messages show as Chinese whatever the console's code page; a stream sent
// to a file from that console gets the code page 936 bytes with CR LF.
struct console_row {
    const char* name;
    tool which;
    const char* working_file;  // nullptr: none
    std::vector<std::string> arguments;
    const char* redirect;             // shell redirection of the run, or ""
    std::vector<std::string> screen;  // the lines the run shows (UTF-8), from the top
    bool whole;                       // all of them; else only the first ones
    std::string file;                 // the message the redirection's file holds (UTF-8), or empty
    int status;
};

const std::vector<console_row>& console_rows()
{
    static const std::vector<console_row> rows = {
        {"OpenFailureOnOutput",
         tool::encrypt,
         nullptr,
         {},
         "",
         {message(text::open_failed)},
         true,
         "",
         0},
        {"RefusalOnError",
         tool::decrypt,
         "@@@@\n",
         {},
         "",
         {message(text::not_base64)},
         true,
         "",
         1},
        // The usage text's first line.
        {"Usage",
         tool::encrypt,
         nullptr,
         {"--help"},
         "",
         {"用法：encrypt [-h | --help | /? | --version]"},
         false,
         "",
         0},
        // An argument as typed, whatever the console's code page: in
        // Chinese, and in a script code page 936 lacks.
        {"ChineseArgument",
         tool::encrypt,
         nullptr,
         {"你好"},
         "",
         {message(text::unknown_argument, "你好")},
         true,
         "",
         2},
        {"ArgumentOutsideCodePage936",
         tool::decrypt,
         nullptr,
         {"한글"},
         "",
         {message(text::unknown_argument, "한글")},
         true,
         "",
         2},
        // Only the redirected stream changes.
        {"OutputToFile",
         tool::encrypt,
         nullptr,
         {},
         ">redirected",
         {},
         true,
         message(text::open_failed),
         0},
        {"ErrorToFile",
         tool::decrypt,
         "@@@@\n",
         {},
         "2>redirected",
         {},
         true,
         message(text::not_base64),
         1},
    };
    return rows;
}

std::string shell_quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class ConsoleTest : public WindowsTest {
protected:
    void TearDown() override
    {
        run_command({"tmux", "-L", server_, "kill-server"}, dir_);
        WindowsTest::TearDown();
    }

    // The lines the terminal shows, without the blanks and empty lines
    // that are the terminal's, its last the shell's "run ended" and the
    // run's exit status.
    static std::vector<std::string> shown(std::vector<std::string> screen)
    {
        for (std::string& line : screen) {
            line.erase(line.find_last_not_of(' ') + 1);
        }
        while (!screen.empty() && screen.back().empty()) {
            screen.pop_back();
        }
        return screen;
    }

    static std::string ended(int status) { return "run ended " + std::to_string(status); }

    // What the terminal shows once the run has ended, as UTF-8 lines.
    std::vector<std::string> screen_after(const std::string& command)
    {
        server_ = "base64-e2e-" + std::to_string(getpid()) + "-" +
                  std::filesystem::path(dir_).filename().string();
        // tmux draws in UTF-8 only in a UTF-8 locale; Wine converts a console's
        // UTF-16 to the locale's characters.
        const run_result started = run_command(
            {"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "tmux", "-L", server_, "-u", "new-session",
             "-d", "-x", "200", "-y", "40", command + "; echo \"run ended $?\"; sleep 600"},
            dir_);
        EXPECT_EQ(started.exit_status, 0)
            << "this test needs tmux (scripts/install-deps.sh): " << started.err;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const run_result shown = run_command({"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "tmux",
                                                  "-L", server_, "capture-pane", "-p"},
                                                 dir_);
            std::vector<std::string> lines;
            std::string line;
            for (const char c : shown.out) {
                if (c == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
            for (const std::string& each : lines) {
                if (each.rfind("run ended ", 0) == 0) {
                    return lines;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "the run in tmux did not end";
        return {};
    }

    std::string server_;
};

class WindowsConsole : public ConsoleTest, public testing::WithParamInterface<console_row> {};

TEST_P(WindowsConsole, MessagesShowAsChinese)
{
    const console_row& row = GetParam();
    if (row.working_file != nullptr) {
        set_working_file(row.working_file);
    }
    std::string command;
    for (const std::string& word : command_for(row.which)) {
        command += shell_quoted(word) + " ";
    }
    for (const std::string& word : row.arguments) {
        command += shell_quoted(word) + " ";
    }
    command += row.redirect;
    const std::vector<std::string> lines = shown(screen_after(command));
    ASSERT_FALSE(lines.empty()) << "the screen shows nothing";
    EXPECT_EQ(lines.back(), ended(row.status));
    std::vector<std::string> run_lines(lines.begin(), lines.end() - 1);
    if (!row.whole && run_lines.size() > row.screen.size()) {
        run_lines.resize(row.screen.size());
    }
    EXPECT_EQ(run_lines, row.screen);
    if (!row.file.empty()) {
        EXPECT_EQ(read_file(path("redirected")), native_lines(message_line(row.file)));
    }
    if (row.working_file != nullptr) {
        EXPECT_EQ(working_file(), row.working_file);
    }
}

INSTANTIATE_TEST_SUITE_P(Console, WindowsConsole, testing::ValuesIn(console_rows()),
                         [](const auto& row) { return std::string(row.param.name); });

// An append-only directory (chattr +a, which root may set on ext4) lets the
// temporary file be made but neither renamed nor removed: the message names
// the one left behind, whole, in code page 936, whatever the link's target
// is called. Wine tells the directory's refusal of the rename as the file
// being in use. The name a temporary file takes from the target is cut at 32
// UTF-16 units, and never inside a surrogate pair, then ".~b64~".
struct leftover_row {
    const char* name;
    std::string target;    // UTF-8; "text.txt" links to data/<target>
    std::string leftover;  // the leftover's name
};

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

const std::vector<leftover_row>& leftover_rows()
{
    static const std::vector<leftover_row> rows = {
        {"NonAsciiTarget", "数据文件.txt", "数据文件.txt.~b64~"},
        // 32 characters of three bytes each in UTF-8, then the suffix.
        {"LongestName", repeated("数", 40) + ".txt", repeated("数", 32) + ".~b64~"},
        // U+1F600 takes UTF-16 units 32 and 33: it goes whole.
        {"PairAtTheCut", std::string(31, 'a') + "\xF0\x9F\x98\x80.txt",
         std::string(31, 'a') + ".~b64~"},
    };
    return rows;
}

class WindowsLeftover : public WindowsTest,
                        public testing::WithParamInterface<std::tuple<leftover_row, hello_run>> {
protected:
    void TearDown() override
    {
        run_command({"chattr", "-a", path("data")}, dir_);
        WindowsTest::TearDown();
    }
};

TEST_P(WindowsLeftover, LeftoverIsNamedWhole)
{
    const leftover_row& row = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    std::filesystem::create_directory(path("data"));
    write_file(path("data/" + row.target), x.before);
    std::filesystem::create_symlink("data/" + row.target, path("text.txt"));
    const run_result made = run_command({"chattr", "+a", path("data")}, dir_);
    ASSERT_EQ(made.exit_status, 0)
        << "this test needs root and chattr (e2fsprogs) on ext4: " << made.err;

    const run_result result = run(x.which);
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<std::string> names = list_directory(path("data"));
    ASSERT_EQ(names.size(), 2U) << "the temporary file should stay";
    const std::string left = names[0] == row.target ? names[1] : names[0];
    EXPECT_EQ(left, row.leftover);
    EXPECT_EQ(read_file(path("data/" + left)), native_lines(x.after));
    EXPECT_EQ(read_file(path("data/" + row.target)), x.before);
    EXPECT_EQ(result.out, native_lines(x.out));
    EXPECT_EQ(result.err, native_lines(failure_line({step::replace, why::in_use}) +
                                       message_line(message(text::leftover, left))));
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsLeftover,
                         testing::Combine(testing::ValuesIn(leftover_rows()),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<leftover_row>);

// On a console the leftover's name is written as UTF-16, whole, even where
// code page 936 has no such characters (Hangul here).
class ConsoleLeftover : public ConsoleTest {
protected:
    void TearDown() override
    {
        run_command({"chattr", "-a", path("data")}, dir_);
        ConsoleTest::TearDown();
    }
};

TEST_F(ConsoleLeftover, NameOutsideCodePage936ShowsWhole)
{
    const std::string target = "\xED\x95\x9C\xEA\xB8\x80.txt";  // 한글.txt
    std::filesystem::create_directory(path("data"));
    write_file(path("data/" + target), "Hello\n");
    std::filesystem::create_symlink("data/" + target, path("text.txt"));
    const run_result made = run_command({"chattr", "+a", path("data")}, dir_);
    ASSERT_EQ(made.exit_status, 0)
        << "this test needs root and chattr (e2fsprogs) on ext4: " << made.err;
    std::string command;
    for (const std::string& word : command_for(tool::encrypt)) {
        command += shell_quoted(word) + " ";
    }
    const std::vector<std::string> lines = shown(screen_after(command));
    const std::vector<std::string> names = list_directory(path("data"));
    ASSERT_EQ(names.size(), 2U) << "the temporary file should stay";
    const std::string left = names[0] == target ? names[1] : names[0];
    EXPECT_EQ(lines, (std::vector<std::string>{failure(step::replace, why::in_use),
                                               message(text::leftover, left), ended(1)}));
    EXPECT_EQ(read_file(path("data/" + target)), "Hello\n");
}

// What a power cut between a run's commit and its rename leaves at the
// fixed name "text.txt.~b64~" is removed by the next run if it is a plain
// file of this user with one link that no live run holds. Everything else
// stays (the run then takes a random name), and no other name is looked at.
struct cleanup_row {
    const char* name;
    const char* entry;
    enum { file, two_links, directory, other_owner, held } kind;
    bool removed;
};

const cleanup_row cleanup_rows[] = {
    {"Leftover", "text.txt.~b64~", cleanup_row::file, true},
    {"TwoLinks", "text.txt.~b64~", cleanup_row::two_links, false},
    {"Directory", "text.txt.~b64~", cleanup_row::directory, false},
    {"OtherUser", "text.txt.~b64~", cleanup_row::other_owner, false},
    // A live run shares its temporary file with no one.
    {"HeldByALiveRun", "text.txt.~b64~", cleanup_row::held, false},
    // A random name of an earlier run: no run lists the directory for it.
    {"RandomName", "text.txt.0123456789abcdef.tmp", cleanup_row::file, false},
};

class WindowsCleanup : public WindowsTest,
                       public testing::WithParamInterface<std::tuple<cleanup_row, hello_run>> {};

TEST_P(WindowsCleanup, OnlyALeftoverAtTheFixedNameIsRemoved)
{
    const cleanup_row& row = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    set_working_file(x.before);
    std::vector<std::string> expected = {"text.txt"};
    if (row.kind == cleanup_row::directory) {
        std::filesystem::create_directory(path(row.entry));
    } else {
        write_file(path(row.entry), "SGVsbG8=\r\n");
    }
    if (row.kind == cleanup_row::two_links) {
        std::filesystem::create_hard_link(path(row.entry), path("other"));
        expected.push_back("other");
    }
    if (row.kind == cleanup_row::other_owner) {
        ASSERT_EQ(chown(path(row.entry).c_str(), 65534, 65534), 0) << "this test needs root";
    }
    std::optional<background_process> held;
    if (row.kind == cleanup_row::held) {
        ASSERT_FALSE(setup().holder.empty()) << "the Windows suite needs --holder=PATH";
        std::vector<std::string> holder = setup().launcher;
        holder.push_back(setup().holder);
        holder.insert(holder.end(),
                      {"--access=w", "--share=-", "--name=" + std::string(row.entry)});
        held.emplace(start_background(holder, dir_));
        ASSERT_TRUE(wait_for_output(*held, "held")) << "hold_file.exe did not start";
    }
    if (!row.removed) {
        expected.push_back(row.entry);
    }
    std::sort(expected.begin(), expected.end());

    const run_result result = run(x.which);
    if (held) {
        EXPECT_EQ(stop_background(*held), 0);
    }
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(working_file(), native_lines(x.after));
    EXPECT_EQ(list_directory(dir_), expected);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, WindowsCleanup,
                         testing::Combine(testing::ValuesIn(cleanup_rows),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<cleanup_row>);

}  // namespace

// Memory runs out from each allocation of a run in turn, and stays out, in
// copies of the programs whose operator new fails when told (installed beside
// hold_file.exe); the last run of each scene is out of memory from just after
// its last allocation. On a console, where a message goes out as UTF-16,
// every such run shows its message whole, ends with status 1 and leaves the
// file as it was; a run that could do without the memory leaves the whole
// result. A temporary file that cannot be removed (an append-only directory,
// which only root can make) is named whole on its own line.
namespace {

struct memory_row {
    const char* name;
    bool append_only;  // "text.txt" links to data/<leftover_target>, whose directory is +a
};

const char* const leftover_target = "数据.txt";

const memory_row memory_rows[] = {
    {"PlainFile", false},
    {"TemporaryFileLeft", true},
};

class ConsoleOutOfMemory : public ConsoleTest,
                           public testing::WithParamInterface<std::tuple<memory_row, hello_run>> {
protected:
    // Runs `command` in a terminal and returns every line it showed, those
    // scrolled away included, each wrapped line joined and without the
    // terminal's trailing blanks.
    std::vector<std::string> history_after(const std::string& command)
    {
        server_ = "base64-e2e-" + std::to_string(getpid()) + "-" +
                  std::filesystem::path(dir_).filename().string();
        const std::vector<std::string> tmux = {"env",  "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                               "tmux", "-L",           server_};
        const auto with = [&tmux](std::vector<std::string> words) {
            words.insert(words.begin(), tmux.begin(), tmux.end());
            return words;
        };
        const std::string done = "base64-runs-done";
        const run_result started =
            run_command(with({"-u", "new-session", "-d", "-x", "200", "-y", "40",
                              command + "; tmux -L " + shell_quoted(server_) + " wait-for -S " +
                                  done + "; sleep 600"}),
                        dir_);
        EXPECT_EQ(started.exit_status, 0)
            << "this test needs tmux (scripts/install-deps.sh): " << started.err;
        // A signal sent before anyone waits is kept for the first waiter.
        const run_result waited =
            run_command({"timeout", "1200", "tmux", "-L", server_, "wait-for", done}, dir_);
        EXPECT_EQ(waited.exit_status, 0) << "the runs in tmux did not end: " << waited.err;
        const run_result shown = run_command(with({"capture-pane", "-p", "-J", "-S", "-"}), dir_);
        std::vector<std::string> lines;
        std::string line;
        for (const char c : shown.out) {
            if (c != '\n') {
                line += c;
                continue;
            }
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }

    // The lines between "run N starts" and "run N ended S", and S; -1 if the
    // run never ended.
    static int run_lines(const std::vector<std::string>& history, int n,
                         std::vector<std::string>& shown)
    {
        const std::string starts = "run " + std::to_string(n) + " starts";
        const std::string ended = "run " + std::to_string(n) + " ended ";
        shown.clear();
        bool inside = false;
        for (const std::string& line : history) {
            if (line == starts) {
                inside = true;
            } else if (inside && line.rfind(ended, 0) == 0) {
                return std::atoi(line.c_str() + ended.size());
            } else if (inside) {
                shown.push_back(line);
            }
        }
        return -1;
    }

    static std::vector<std::string> lines_of(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            lines.push_back(text.substr(from, end - from));
        }
        return lines;
    }
};

TEST_P(ConsoleOutOfMemory, AtEachAllocationTheMessageShowsWhole)
{
#ifndef BASE64_E2E_WINDOWS_TESTS
    FAIL() << "the runner was built without the Windows install tree: configure the ci preset, "
              "which names it";
#else
    const memory_row& row = std::get<0>(GetParam());
    const hello_run& x = std::get<1>(GetParam());
    const std::string program =
        std::string(BASE64_E2E_WINDOWS_TESTS) + "/" + tool_name(x.which) + "_out_of_memory.exe";
    ASSERT_TRUE(std::filesystem::exists(program))
        << program << " is missing: run the workflow preset windows first";
    write_file(path("before"), x.before);
    // Where the file is, as each run finds it; the directory's attribute
    // goes again after the run, so that the test's directory can be removed.
    const std::string target =
        row.append_only ? std::string("data/") + leftover_target : "text.txt";
    std::string scene = "mkdir run.$n && cp before run.$n/text.txt";
    std::string after = "";
    if (row.append_only) {
        std::filesystem::create_directory(path("probe"));
        const run_result made = run_command({"chattr", "+a", path("probe")}, dir_);
        ASSERT_EQ(made.exit_status, 0)
            << "this test needs root and chattr (e2fsprogs) on ext4: " << made.err;
        run_command({"chattr", "-a", path("probe")}, dir_);
        scene = "mkdir -p run.$n/data && cp before run.$n/" + shell_quoted(target) + " && ln -s " +
                shell_quoted(target) + " run.$n/text.txt && chattr +a run.$n/data";
        after = "; chattr -a run.$n/data";
    }
    std::string launcher;
    for (const std::string& word : setup().launcher) {
        launcher += shell_quoted(word) + " ";
    }
    // Each run in a directory of its own, until one has had no allocation fail.
    const int most = 500;
    const std::string command =
        "n=0; while [ $n -lt " + std::to_string(most) + " ]; do n=$((n + 1)); " + scene +
        "; echo \"run $n starts\"; (cd run.$n && BASE64_FAIL_ALLOCATIONS_FROM=$n "
        "BASE64_FAILED_MARK=../failed.$n " +
        launcher + shell_quoted(program) + "); echo \"run $n ended $?\"" + after +
        "; [ -f failed.$n ] || break; done";
    const std::vector<std::string> history = history_after(command);
    std::string all;
    for (const std::string& line : history) {
        all += line + "\n";
    }

    const std::vector<std::string> result_lines = lines_of(x.out);
    std::vector<std::string> failures;
    for (const char* step : {step::read, step::create, step::write}) {
        failures.push_back(failure(step, why::out_of_memory));
    }
    std::vector<std::string> steps_seen;
    for (int n = 1;; ++n) {
        // The first run that went wrong tells enough.
        if (HasFailure()) {
            return;
        }
        ASSERT_LT(n, most) << "allocations never ran out";
        std::vector<std::string> shown;
        const int status = run_lines(history, n, shown);
        ASSERT_NE(status, -1) << "run " << n << " did not end; the terminal showed:\n" << all;
        std::string lines;
        for (const std::string& line : shown) {
            lines += line + "\n";
        }
        const std::string run = path("run." + std::to_string(n));
        const bool failed = std::filesystem::exists(path("failed." + std::to_string(n)));
        std::vector<std::string> left;
        if (row.append_only) {
            for (const std::string& name : list_directory(run + "/data")) {
                if (name != leftover_target) {
                    left.push_back(name);
                }
            }
            ASSERT_LE(left.size(), 1U) << "run " << n;
        } else {
            EXPECT_EQ(list_directory(run), std::vector<std::string>{"text.txt"}) << "run " << n;
        }
        if (!row.append_only && (!failed || status == 0)) {
            EXPECT_EQ(status, 0) << "run " << n << "; it showed:\n" << lines;
            EXPECT_EQ(shown, result_lines) << "run " << n;
            EXPECT_EQ(read_file(run + "/text.txt"), native_lines(x.after)) << "run " << n;
            if (!failed) {
                break;
            }
            continue;
        }
        // Failed: the decoded text first if it was made, so that it is not
        // lost, then the failure, then the name of what was left.
        EXPECT_EQ(status, 1) << "run " << n << "; it showed:\n" << lines;
        EXPECT_EQ(read_file(run + "/" + target), x.before) << "run " << n;
        std::vector<std::string> rest = shown;
        if (!left.empty()) {
            ASSERT_FALSE(rest.empty()) << "run " << n << " left " << left[0] << " unnamed";
            EXPECT_EQ(rest.back(), message(text::leftover, left[0]))
                << "run " << n << "; it showed:\n"
                << lines;
            rest.pop_back();
        }
        ASSERT_FALSE(rest.empty()) << "run " << n << " showed no message";
        const auto known = std::find(failures.begin(), failures.end(), rest.back());
        if (failed) {
            // The rename's refusal has Wine's cause; out of memory has one.
            EXPECT_TRUE(known != failures.end())
                << "run " << n << " told no failure for want of memory; it showed:\n"
                << lines;
        }
        if (known != failures.end()) {
            steps_seen.push_back(*known);
        }
        rest.pop_back();
        const bool read_failed = known == failures.begin();
        EXPECT_EQ(rest, read_failed ? std::vector<std::string>{} : result_lines)
            << "run " << n << "; it showed:\n"
            << lines;
        if (!failed) {
            // Run out of memory from just after its last allocation: it
            // still named what it left.
            EXPECT_EQ(left.size(), 1U) << "run " << n;
            break;
        }
    }
    // Reading and the temporary file's making both allocate; after the
    // latter decrypt shows its text, on the same console.
    for (const std::string& step : {failures[0], failures[1]}) {
        EXPECT_NE(std::find(steps_seen.begin(), steps_seen.end(), step), steps_seen.end())
            << "no run failed with: " << step;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Allocator, ConsoleOutOfMemory,
                         testing::Combine(testing::ValuesIn(memory_rows),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<memory_row>);

}  // namespace
