// The file steps as the working file uses them, one test body for both
// platforms: only how a test opens a handle of its own, and how it asks
// whether a file may be written, differ. Each test
// runs in a directory of its own, made current, as the steps take a name
// relative to the current directory. Names are written in UTF-8 and given
// to the steps in the platform's own characters.
#include "file_ops.h"
#include "handle.h"
#include "read_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using file_ops::claim;
using file_ops::commit_step;

// A handle opened for reading outside the code under test.
file_ops::native_handle open_natively(const fs::path& name)
{
#ifdef _WIN32
    const HANDLE opened = CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return reinterpret_cast<file_ops::native_handle>(opened);
#else
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Whether `value` is still an open handle of this process.
bool still_open(file_ops::native_handle value)
{
#ifdef _WIN32
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
#else
    return fcntl(static_cast<int>(value), F_GETFD) != -1;
#endif
}

fs::path path_of(const std::string& utf8)
{
    return fs::u8path(utf8).make_preferred();
}

// Whether writing to the file in place is refused here. Windows refuses
// every write to a file with the read-only attribute, which Wine run as root
// does not enforce: the attribute is Windows' own word. POSIX is asked by
// opening the file for writing (root may write anything).
bool write_refused(const std::string& name)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path_of(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    return !std::ofstream(path_of(name), std::ios::binary | std::ios::app).is_open();
#endif
}

// Whether another program can open `name` for reading now.
bool readable_by_another(const std::string& name)
{
    return std::ifstream(path_of(name), std::ios::binary).is_open();
}

// Windows: a run's temporary file is shared with no one until the rename.
#ifdef _WIN32
constexpr bool held_new_file = true;
#else
constexpr bool held_new_file = false;
#endif

std::string told(const fault& failed)
{
    return "cause " + std::to_string(static_cast<int>(failed.why)) + ", error " +
           std::to_string(failed.number);
}

void write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream out(path_of(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out) << "could not write " << name;
}

// Writes `bytes` at `offset` of the file `name`, made if missing; what lies
// before stays a hole (on Windows the file is made sparse first, where the
// file system can).
void write_at(const std::string& name, std::uint64_t offset, const std::string& bytes)
{
#ifdef _WIN32
    const HANDLE file = CreateFileW(path_of(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "could not open " << name << ": " << GetLastError();
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at);
    const DWORD error = GetLastError();
    CloseHandle(file);
    ASSERT_TRUE(wrote && written == bytes.size()) << "could not write " << name << ": " << error;
#else
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << "could not open " << name;
    const ssize_t written = pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::close(file);
    ASSERT_EQ(written, static_cast<ssize_t>(bytes.size())) << "could not write " << name;
#endif
}

std::string read_file(const std::string& name)
{
    std::ifstream in(path_of(name), std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "could not read " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the current directory, in UTF-8, sorted.
std::vector<std::string> entries()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// A run's start, as the working file makes it: find the file, look at it,
// open and lock it.
struct claimed {
    file_ops::place where;
    file_ops::handle file;
    file_ops::file_info info;
    file_ops::claim_result result;
};

void claim_file(const std::string& name, claimed& run)
{
    const file_ops::path_string native = path_of(name).native();
    run.result = file_ops::resolve(native.c_str(), run.where);
    if (run.result.status != claim::taken) {
        return;
    }
    file_ops::file_info found;
    if (const fault failed = file_ops::describe_by_name(run.where, found)) {
        run.result = failed;
        return;
    }
    run.result = file_ops::open_for_reading(run.where, run.file, run.info);
}

// text.txt claimed and its first token read as a run reads it, into a token
// area of 256 bytes.
struct token_read {
    claimed run;
    read_record record;
    char token[256];
    std::size_t length = 0;
    fault failure;
    token_status result = token_status::found;

    std::string word() const { return std::string(token, length); }
};

void read_working_token(token_read& read)
{
    claim_file("text.txt", read.run);
    ASSERT_EQ(read.run.result.status, claim::taken) << told(read.run.result.failure);
    read.record.as_opened = read.run.info;
    read.result = read_recorded_token(read.run.file, read.record, read.token, sizeof read.token,
                                      read.length, read.failure);
}

// The same start by another run. On its own thread: the Windows lock is a
// mutex, which the thread that holds it may take again.
claim claim_on_another_thread(const std::string& name)
{
    claim status = claim::failed;
    std::thread other([&] {
        claimed run;
        claim_file(name, run);
        status = run.result.status;
    });
    other.join();
    return status;
}

// The "cannot open" of the working file: a file that is not taken for a
// condition of its own.
bool the_files_own_condition(const file_ops::claim_result& result)
{
    return result.status == claim::not_regular ||
           (result.status == claim::failed && file_ops::is_file_condition(result.failure));
}

// Bytes a text-mode read or write would change: CR LF, Ctrl-Z, NUL.
const char old_literal[] = "  SGVsbG8=\r\nsecond\x1A line\0end\n";
const std::string old_bytes(old_literal, sizeof old_literal - 1);
const char new_literal[] = "Hello\r\n\0\x1A\xFF last";
const std::string new_bytes(new_literal, sizeof new_literal - 1);

class FileOps : public testing::Test {
protected:
    // The scene of ACommitRefusesAFileMadeReadOnlyBeforeTheRename.
    void replace_made_read_only();

    void SetUp() override
    {
        std::random_device random;
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
            const fs::path candidate = base / ("file_ops_test-" + std::to_string(random()));
            if (fs::create_directory(candidate)) {
                directory_ = candidate;
            }
        }
        ASSERT_FALSE(directory_.empty()) << "no directory of its own could be made in " << base;
        previous_ = fs::current_path();
        fs::current_path(directory_);
    }

    void TearDown() override
    {
        if (directory_.empty()) {
            return;
        }
        fs::current_path(previous_);
        // Windows removes no read-only file.
        std::error_code ignored;
        for (fs::recursive_directory_iterator it(directory_, ignored), end; !ignored && it != end;
             it.increment(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        std::error_code error;
        fs::remove_all(directory_, error);
        EXPECT_FALSE(error) << directory_ << ": " << error.message();
    }

    // Makes, writes, syncs and commits a temporary file of `bytes` beside
    // `run`'s file, doing `between` between the commit's two steps.
    static file_ops::commit_result replace(claimed& run, const std::string& bytes,
                                           const std::function<void()>& between = {})
    {
        file_ops::temporary_file out(run.where);
        file_ops::commit_result failed;
        if ((failed.failure = out.create(run.info)) ||
            (failed.failure = out.write(bytes.data(), bytes.size())) ||
            (failed.failure = out.sync())) {
            ADD_FAILURE() << "a step before the commit failed: " << told(failed.failure);
            return failed;
        }
        if (const file_ops::commit_result prepared = out.prepare()) {
            return prepared;
        }
        if (between) {
            between();
        }
        return out.put_in_place(run.file, run.info);
    }

private:
    fs::path directory_;
    fs::path previous_;
};

TEST_F(FileOps, ARegularFileIsTakenAndReadAsItsBytes)
{
    write_file("text.txt", old_bytes);
    claimed run;
    claim_file("text.txt", run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);
    EXPECT_TRUE(run.file.is_open());
    EXPECT_TRUE(run.info.regular);
    EXPECT_EQ(run.info.size, old_bytes.size());

    // In pieces smaller than the file, to its end.
    std::string got;
    char piece[5];
    for (int reads = 0; reads <= static_cast<int>(old_bytes.size()); ++reads) {
        std::size_t n = 0;
        ASSERT_FALSE(file_ops::read(run.file, piece, sizeof piece, n));
        if (n == 0) {
            break;
        }
        ASSERT_LE(n, sizeof piece);
        got.append(piece, n);
    }
    EXPECT_EQ(got, old_bytes);
}

TEST_F(FileOps, ReadAtGivesTheBytesAtAnOffset)
{
    write_file("text.txt", "0123456789");
    claimed run;
    claim_file("text.txt", run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);

    struct row {
        std::uint64_t offset;
        std::size_t capacity;
        std::string bytes;
    };
    const row rows[] = {
        {0, 10, "0123456789"}, {3, 4, "3456"},
        {7, 10, "789"},  // fewer than asked: the end comes first
        {10, 4, ""},     // at the end
        {12, 4, ""},     // beyond it
    };
    for (const row& r : rows) {
        SCOPED_TRACE("offset " + std::to_string(r.offset));
        std::vector<char> buffer(r.capacity);
        std::size_t got = 99;
        ASSERT_FALSE(file_ops::read_at(run.file, r.offset, buffer.data(), buffer.size(), got));
        EXPECT_EQ(std::string(buffer.data(), got), r.bytes);
    }
}

// Beyond 4 GiB an offset needs more than 32 bits: the bytes there are read,
// not those at the offset's low 32 bits.
TEST_F(FileOps, ReadAtBeyondFourGibibytesReadsThere)
{
    constexpr std::uint64_t high = (std::uint64_t{1} << 32) + 7;
    write_at("text.txt", 7, "low");
    ASSERT_FALSE(HasFatalFailure());
    write_at("text.txt", high, "high");
    ASSERT_FALSE(HasFatalFailure());
    claimed run;
    claim_file("text.txt", run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);
    ASSERT_EQ(run.info.size, high + 4);

    char buffer[8] = {};
    std::size_t got = 0;
    ASSERT_FALSE(file_ops::read_at(run.file, high, buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), "high");
    ASSERT_FALSE(file_ops::read_at(run.file, high - 2, buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), std::string(2, '\0') + "high");
}

// The re-check before the rename compares what describe_by_name() tells now with what
// open_for_reading() told: equal for the file as it was, different for any
// change the status shows.
TEST_F(FileOps, ALookByNameTellsTheOpenedFileApartFromAChangedOne)
{
    struct change {
        const char* name;
        std::function<void()> make;
        bool same;
    };
    const change changes[] = {
        {"None", [] {}, true},
        {"Appended",
         [] { std::ofstream(path_of("text.txt"), std::ios::binary | std::ios::app) << 'x'; },
         false},
        {"RewrittenLaterInPlace",
         [] {
             const fs::file_time_type then = fs::last_write_time("text.txt");
             std::fstream(path_of("text.txt"), std::ios::binary | std::ios::in | std::ios::out)
                 << 'X';
             fs::last_write_time("text.txt", then + std::chrono::seconds(2));
         },
         false},
        {"ReplacedBySameBytesAndTime",
         [] {
             write_file("new.txt", old_bytes);
             fs::last_write_time("new.txt", fs::last_write_time("text.txt"));
             fs::rename("new.txt", "text.txt");
         },
         false},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        write_file("text.txt", old_bytes);
        claimed run;
        claim_file("text.txt", run);
        ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);
        // Closed first: Windows renames nothing over an open file.
        run.file.reset();
        c.make();
        file_ops::file_info now;
        ASSERT_FALSE(file_ops::describe_by_name(run.where, now));
        EXPECT_EQ(now.unchanged_since(run.info), c.same);
        EXPECT_EQ(!now.unchanged_since(run.info), !c.same);
    }
}

TEST_F(FileOps, AMissingFileIsTheFilesOwnCondition)
{
    file_ops::place where;
    const file_ops::path_string name = path_of("text.txt").native();
    const file_ops::claim_result found = file_ops::resolve(name.c_str(), where);
    EXPECT_EQ(found.status, claim::failed);
    EXPECT_TRUE(file_ops::is_file_condition(found.failure)) << told(found.failure);
}

// Found, then removed before it was looked at or opened.
TEST_F(FileOps, AFileGoneAfterItWasFoundIsTheFilesOwnCondition)
{
    write_file("text.txt", old_bytes);
    file_ops::place where;
    const file_ops::path_string name = path_of("text.txt").native();
    ASSERT_EQ(file_ops::resolve(name.c_str(), where).status, claim::taken);
    ASSERT_TRUE(fs::remove("text.txt"));

    file_ops::file_info info;
    const fault queried = file_ops::describe_by_name(where, info);
    ASSERT_TRUE(queried);
    EXPECT_TRUE(file_ops::is_file_condition(queried)) << told(queried);

    file_ops::handle file;
    const file_ops::claim_result opened = file_ops::open_for_reading(where, file, info);
    EXPECT_EQ(opened.status, claim::failed);
    EXPECT_TRUE(file_ops::is_file_condition(opened.failure)) << told(opened.failure);
    EXPECT_FALSE(file.is_open());
}

// A directory is found and described as no regular file; opening it is
// refused as not regular (POSIX) or fails as the file's own condition
// (Windows opens no directory for reading): "cannot open" either way.
TEST_F(FileOps, ADirectoryIsNeverTaken)
{
    fs::create_directory("text.txt");
    write_file("text.txt/inside", "x");
    file_ops::place where;
    const file_ops::path_string name = path_of("text.txt").native();
    ASSERT_EQ(file_ops::resolve(name.c_str(), where).status, claim::taken);

    file_ops::file_info info;
    ASSERT_FALSE(file_ops::describe_by_name(where, info));
    EXPECT_FALSE(info.regular);

    file_ops::handle file;
    const file_ops::claim_result opened = file_ops::open_for_reading(where, file, info);
    EXPECT_TRUE(the_files_own_condition(opened))
        << "status " << static_cast<int>(opened.status) << ", " << told(opened.failure);
}

// Another run is refused at once while the file is held, by the same name
// or by a link from another directory.
TEST_F(FileOps, ASecondRunIsRefusedWhileTheFileIsHeld)
{
    write_file("text.txt", old_bytes);
    fs::create_directory("sub");
    fs::create_hard_link("text.txt", path_of("sub/link.txt"));
    claimed first;
    claim_file("text.txt", first);
    ASSERT_EQ(first.result.status, claim::taken) << told(first.result.failure);

    for (const char* name : {"text.txt", "sub/link.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(claim_on_another_thread(name), claim::held_by_another_run);
    }
    EXPECT_EQ(read_file("text.txt"), old_bytes);
}

// Found, described and taken as the other platform has it: between the
// commit's steps the old file is in place beside the complete new one,
// still held, and after the commit the name holds exactly the new bytes
// with the old permissions.
TEST_F(FileOps, ACommitPutsExactlyTheNewBytesInPlace)
{
    write_file("text.txt", old_bytes);
    fs::permissions("text.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const fs::perms permissions = fs::status("text.txt").permissions();
    claimed run;
    claim_file("text.txt", run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);

    std::vector<std::string> seen;
    std::string old_seen;
    std::string new_seen;
    claim other = claim::taken;
    const auto look = [&] {
        seen = entries();
        old_seen = read_file("text.txt");
        for (const std::string& name : seen) {
            if (name != "text.txt") {
                new_seen = readable_by_another(name) ? read_file(name) : "held";
            }
        }
        other = claim_on_another_thread("text.txt");
    };
    {
        file_ops::temporary_file out(run.where);
        ASSERT_FALSE(out.create(run.info));
        // Two writes: the second follows the first.
        ASSERT_FALSE(out.write(new_bytes.data(), 3));
        ASSERT_FALSE(out.write(new_bytes.data() + 3, new_bytes.size() - 3));
        ASSERT_FALSE(out.copy_attributes(run.info, run.file));
        ASSERT_FALSE(out.sync());
        ASSERT_FALSE(out.prepare());
        look();
        const file_ops::commit_result result = out.put_in_place(run.file, run.info);
        EXPECT_FALSE(result) << "step " << static_cast<int>(result.step) << ", "
                             << told(result.failure);
        // Kept: discarding it now removes nothing.
        EXPECT_TRUE(out.discard());
    }
    EXPECT_EQ(seen.size(), 2U);
    EXPECT_EQ(old_seen, old_bytes);
    // Windows: held by its run, shared with no one.
    EXPECT_EQ(new_seen, held_new_file ? std::string("held") : new_bytes);
    EXPECT_EQ(other, claim::held_by_another_run);

    EXPECT_EQ(read_file("text.txt"), new_bytes);
    EXPECT_EQ(entries(), std::vector<std::string>{"text.txt"});
    EXPECT_EQ(fs::status("text.txt").permissions(), permissions);
}

// Created, perhaps written and synced, then given up: by discard() or by
// the destructor alone.
TEST_F(FileOps, ATemporaryFileNotCommittedLeavesNothing)
{
    write_file("text.txt", old_bytes);
    claimed run;
    claim_file("text.txt", run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);

    for (int steps = 1; steps <= 3; ++steps) {
        for (const bool discarded : {true, false}) {
            SCOPED_TRACE(std::to_string(steps) +
                         (discarded ? " steps, discarded" : " steps, destroyed"));
            {
                file_ops::temporary_file out(run.where);
                ASSERT_FALSE(out.create(run.info));
                if (steps >= 2) {
                    ASSERT_FALSE(out.write(new_bytes.data(), new_bytes.size()));
                }
                if (steps >= 3) {
                    ASSERT_FALSE(out.sync());
                }
                if (discarded) {
                    EXPECT_TRUE(out.discard());
                }
            }
            EXPECT_EQ(entries(), std::vector<std::string>{"text.txt"});
            EXPECT_EQ(read_file("text.txt"), old_bytes);
        }
    }
}

// The file made read-only between the commit's steps: it asks again before
// the rename, and refuses exactly when a write in place would be refused.
// Root on POSIX may write it, so a root run plays the scene as the user
// nobody, in a child process.
TEST_F(FileOps, ACommitRefusesAFileMadeReadOnlyBeforeTheRename)
{
    write_file("text.txt", old_bytes);
#ifndef _WIN32
    if (geteuid() == 0) {
        ASSERT_EQ(chown("text.txt", 65534, 65534), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(".", 0777), 0) << std::strerror(errno);
        EXPECT_EXIT(
            {
                if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                    setresuid(65534, 65534, 65534) != 0) {
                    std::fprintf(stderr, "cannot become the user nobody: %s\n",
                                 std::strerror(errno));
                    _exit(2);
                }
                replace_made_read_only();
                _exit(HasFailure() || !write_refused("text.txt") ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
        return;
    }
#endif
    replace_made_read_only();
}

void FileOps::replace_made_read_only()
{
    claimed run;
    claim_file("text.txt", run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);
    EXPECT_FALSE(file_ops::may_replace(run.where));

    bool writable = true;
    fault refused;
    const file_ops::commit_result result = replace(run, new_bytes, [&] {
        fs::permissions("text.txt",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        writable = !write_refused("text.txt");
        refused = file_ops::may_replace(run.where);
        // The status change the permissions made is no change of content.
        ASSERT_FALSE(file_ops::describe_by_name(run.where, run.info));
    });

    EXPECT_EQ(static_cast<bool>(refused), !writable) << told(refused);
    if (refused) {
        EXPECT_TRUE(refused.why == cause::permission_denied || refused.why == cause::read_only)
            << told(refused);
    }
    if (writable) {
        EXPECT_FALSE(result) << told(result.failure);
        EXPECT_EQ(read_file("text.txt"), new_bytes);
    } else {
        EXPECT_EQ(result.step, commit_step::renaming);
        EXPECT_TRUE(result.failure.why == cause::permission_denied ||
                    result.failure.why == cause::read_only)
            << told(result.failure);
        EXPECT_EQ(read_file("text.txt"), old_bytes);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"text.txt"});
}

// Names at and beyond the length each platform keeps of the file's name in
// a temporary name: one that is cut, one of three-byte characters that
// reaches the longest name on both, one whose cut falls inside a UTF-16
// surrogate pair.
struct name_row {
    const char* label;
    std::string name;
};

std::string repeated(const std::string& unit, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += unit;
    }
    return all;
}

const name_row name_rows[] = {
    {"Plain", "text.txt"},
    {"LongestAscii", std::string(255, 'x')},
    {"LongestThreeByte", repeated("\xE6\x96\x87", 85)},         // U+6587
    {"AfterOneAscii", "a" + repeated("\xF0\x9F\x98\x80", 63)},  // U+1F600
};

class FileOpsNames : public FileOps, public testing::WithParamInterface<name_row> {};

// A commit that finds the file changed keeps the old bytes; the new file,
// named by then, stays until discard() and is the one leftover_name()
// names, whole.
TEST_P(FileOpsNames, AFailedCheckKeepsTheOldBytesAndDiscardRemovesTheNamedFile)
{
    const std::string& name = GetParam().name;
    write_file(name, old_bytes);
    claimed run;
    claim_file(name, run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);

    file_ops::temporary_file out(run.where);
    ASSERT_FALSE(out.create(run.info));
    ASSERT_FALSE(out.write(new_bytes.data(), new_bytes.size()));
    ASSERT_FALSE(out.sync());
    ASSERT_FALSE(out.prepare());
    // As if written since it was read.
    file_ops::file_info expected = run.info;
    expected.modified -= 1;
    const file_ops::commit_result result = out.put_in_place(run.file, expected);
    EXPECT_EQ(result.step, commit_step::checking);
    EXPECT_EQ(result.failure.why, cause::changed);
    EXPECT_EQ(read_file(name), old_bytes);

    char leftover[file_ops::longest_temporary_name + 1];
    std::memset(leftover, 'X', sizeof leftover);
    out.leftover_name(leftover);
    char* const end = std::find(leftover, leftover + sizeof leftover, '\0');
    ASSERT_NE(end, leftover + sizeof leftover) << "no NUL";
    const std::string left(leftover, end);
    EXPECT_EQ(entries(), sorted({name, left}));
    if (!held_new_file) {
        EXPECT_EQ(read_file(left), new_bytes);
    }

    EXPECT_TRUE(out.discard());
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_EQ(read_file(name), old_bytes);
}

TEST_P(FileOpsNames, ACommitReplacesTheFileOfThatName)
{
    const std::string& name = GetParam().name;
    write_file(name, old_bytes);
    claimed run;
    claim_file(name, run);
    ASSERT_EQ(run.result.status, claim::taken) << told(run.result.failure);

    const file_ops::commit_result result = replace(run, new_bytes);
    EXPECT_FALSE(result) << "step " << static_cast<int>(result.step) << ", "
                         << told(result.failure);
    EXPECT_EQ(read_file(name), new_bytes);
    EXPECT_EQ(entries(), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(FileOps, FileOpsNames, testing::ValuesIn(name_rows),
                         [](const testing::TestParamInfo<name_row>& row) {
                             return std::string(row.param.label);
                         });

// The handle owns what it holds: closed once, by its last owner.
TEST_F(FileOps, AHandleClosesOnceByItsLastOwner)
{
    write_file("a.txt", "a");
    write_file("b.txt", "b");

    std::optional<file_ops::handle> first(file_ops::handle(open_natively(path_of("a.txt"))));
    const file_ops::native_handle value = first->get();
    ASSERT_TRUE(first->is_open());
    ASSERT_TRUE(still_open(value));

    // Moved: the old owner holds nothing, and its end closes nothing.
    file_ops::handle second(std::move(*first));
    EXPECT_FALSE(first->is_open());
    EXPECT_EQ(second.get(), value);
    first.reset();
    EXPECT_TRUE(still_open(value));

    // Moved onto itself: still held.
    file_ops::handle& same = second;
    second = std::move(same);
    EXPECT_TRUE(second.is_open());
    EXPECT_TRUE(still_open(value));

    // Moved onto a handle that held another: that one is closed.
    file_ops::handle third(open_natively(path_of("b.txt")));
    const file_ops::native_handle other = third.get();
    third = std::move(second);
    EXPECT_FALSE(still_open(other));
    EXPECT_EQ(third.get(), value);

    // Closed: reported once, and not again by the destructor, even when the
    // system hands the same value out anew.
    std::optional<file_ops::handle> closing(std::move(third));
    EXPECT_FALSE(closing->close());
    EXPECT_FALSE(closing->is_open());
    EXPECT_FALSE(still_open(value));
    EXPECT_FALSE(closing->close());
    const file_ops::handle reopened(open_natively(path_of("a.txt")));
    closing.reset();
    EXPECT_TRUE(still_open(reopened.get()));

    // Released: given up without closing.
    file_ops::handle released(open_natively(path_of("b.txt")));
    const file_ops::native_handle kept = released.release();
    EXPECT_FALSE(released.is_open());
    EXPECT_TRUE(still_open(kept));
    {
        const file_ops::handle owner(kept);
    }
    EXPECT_FALSE(still_open(kept));
}

// The re-check of what was read, through the working file's record: a byte
// changed anywhere in what was read, or a text cut short, is seen, for a
// text kept whole, one just long enough to be kept as its sum, and one read
// in several blocks. The changed text is another file, opened natively:
// Windows lets no one write the file a run holds.
struct recheck_row {
    const char* name;
    std::size_t spaces;  // before the word
};

const recheck_row recheck_rows[] = {
    {"KeptWhole", 100},
    {"JustKeptAsItsSum", 128 - 11},  // 128 bytes in all with "Hello\nrest\n"
    {"KeptAsItsSum", 3 * 128 * 1024 + 10},
};

class FileOpsRecheck : public FileOps, public testing::WithParamInterface<recheck_row> {};

TEST_P(FileOpsRecheck, AChangedByteIsSeenWhereTheStatusShowsNothing)
{
    const std::size_t spaces = GetParam().spaces;
    const std::string text = std::string(spaces, ' ') + "Hello\nrest\n";
    write_file("text.txt", text);
    token_read read;
    read_working_token(read);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(read.result, token_status::found);
    ASSERT_EQ(read.word(), "Hello");
    EXPECT_TRUE(same_bytes(read.record, read.run.file));

    const auto seen = [&](const std::string& changed) {
        write_file("changed.txt", changed);
        const file_ops::handle other(open_natively(path_of("changed.txt")));
        return !same_bytes(read.record, other);
    };
    EXPECT_FALSE(seen(text)) << "the same bytes in another file";
    for (const std::size_t at : {std::size_t{0}, spaces / 2 - 1, spaces / 2 + 1, spaces - 1,
                                 spaces + 2, text.size() - 1}) {
        std::string changed = text;
        changed[at] = changed[at] == ' ' ? '\t' : ' ';
        EXPECT_TRUE(seen(changed)) << "byte " << at << " of " << text.size();
    }
    EXPECT_TRUE(seen(text.substr(0, text.size() - 1))) << "cut short";
}

INSTANTIATE_TEST_SUITE_P(FileOps, FileOpsRecheck, testing::ValuesIn(recheck_rows),
                         [](const testing::TestParamInfo<recheck_row>& row) {
                             return std::string(row.param.name);
                         });

#ifdef _WIN32
// Why a rename over "text.txt" was refused, from the error it failed with and
// what stands at the name now: a file renamed away, deleted or replaced by
// another program meanwhile is a change, a holder is "in use", and any other
// error keeps its own cause. Each scene is set up for real; the error is put
// in as if the rename had failed with it.
enum class scene {
    same_file,        // the file read, as it was
    gone,             // renamed away or deleted
    other_file,       // another file put at the name
    held_no_sharing,  // the file read, held by a program that shares only reading
};

struct refusal_row {
    const char* name;
    DWORD error;
    scene at_the_name;
    cause why;
};

const refusal_row refusal_rows[] = {
    {"RenamedAway", ERROR_ACCESS_DENIED, scene::gone, cause::changed},
    {"RenamedAwayWhileHeld", ERROR_SHARING_VIOLATION, scene::gone, cause::changed},
    {"Replaced", ERROR_ACCESS_DENIED, scene::other_file, cause::changed},
    {"ReplacedWhileHeld", ERROR_SHARING_VIOLATION, scene::other_file, cause::changed},
    {"Held", ERROR_ACCESS_DENIED, scene::held_no_sharing, cause::in_use},
    {"HeldSharingViolation", ERROR_SHARING_VIOLATION, scene::held_no_sharing, cause::in_use},
    // A holder that lets a probe for delete access through, as Explorer does.
    {"HeldForItsAttributes", ERROR_ACCESS_DENIED, scene::same_file, cause::in_use},
    {"DiskError", ERROR_CRC, scene::same_file, cause::io_error},
    {"DiskErrorGone", ERROR_CRC, scene::gone, cause::io_error},
};

class RenameRefusal : public FileOps, public testing::WithParamInterface<refusal_row> {};

TEST_P(RenameRefusal, TheCauseIsWhatStandsAtTheName)
{
    const refusal_row& row = GetParam();
    write_file("text.txt", "Hello\n");
    file_ops::place where;
    ASSERT_EQ(file_ops::resolve(L"text.txt", where).status, file_ops::claim::taken);
    file_ops::file_info expected;
    ASSERT_FALSE(file_ops::describe_by_name(where, expected));

    HANDLE holder = INVALID_HANDLE_VALUE;
    switch (row.at_the_name) {
    case scene::same_file:
        break;
    case scene::gone:
        ASSERT_TRUE(MoveFileExW(L"text.txt", L"moved.txt", 0));
        break;
    case scene::other_file:
        write_file("other.txt", "Hello\n");
        ASSERT_TRUE(MoveFileExW(L"other.txt", L"text.txt", MOVEFILE_REPLACE_EXISTING));
        break;
    case scene::held_no_sharing:
        holder = CreateFileW(L"text.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        break;
    }
    const fault told = file_ops::rename_refusal(row.error, where, expected);
    if (holder != INVALID_HANDLE_VALUE) {
        CloseHandle(holder);
    }
    EXPECT_EQ(told.why, row.why);
}

INSTANTIATE_TEST_SUITE_P(Windows, RenameRefusal, testing::ValuesIn(refusal_rows),
                         [](const auto& row) { return std::string(row.param.name); });

#endif

}  // namespace
