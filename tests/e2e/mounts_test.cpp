// Real file systems, each made in a private mount namespace so that nothing
// outside the test sees them: a full disk and a read-only directory, where
// the run is refused with exit status 1 and "text.txt" keeps its old bytes,
// and a link to a file on another file system, which is replaced there.
#include "harness.h"
#include "readme.h"

#include <filesystem>

namespace {

using namespace readme;

struct mount_case {
    const char* name;
    // Run in the test directory, which holds "text.txt": makes the directory
    // "d", holding the file the run works on, on its file system; exits 90 if
    // it cannot.
    const char* prepare;
    const char* run_in;            // the run's directory
    const char* file;              // the file in "d" that the run works on
    readme::failure_text message;  // none: the run succeeds
};

const mount_case mount_cases[] = {
    // Two pages: one for the old text, the filler takes the other.
    {"FullDisk",
     "mkdir d && mount -t tmpfs -o size=8k tmpfs d && cp text.txt d/ || exit 90\n"
     "dd if=/dev/zero of=d/filler bs=1024 2>/dev/null\n",
     "d",
     "text.txt",
     {step::write, why::no_space}},
    {"ReadOnlyDirectory",
     "mkdir d && cp text.txt d/ && mount --bind d d && mount -o remount,bind,ro d || exit 90\n",
     "d",
     "text.txt",
     {step::create, why::read_only_file_system}},
    // Entries there can be added but neither removed nor renamed over: refused
    // before a temporary file is made that could not be removed again.
    {"AppendOnlyDirectory",
     "mkdir d && cp text.txt d/ && chattr +a d || exit 90\n",
     "d",
     "text.txt",
     {step::create, why::denied}},
    // ramfs has no flags: its directories answer the flags ioctl ENOTTY.
    {"FileSystemWithoutFlags",
     "mkdir d && mount -t ramfs ramfs d && cp text.txt d/ || exit 90\n",
     "d",
     "text.txt",
     {}},
    // The temporary file must be made beside the target: renamed from the
    // link's own directory, it would cross file systems and fail.
    {"LinkToAnotherFileSystem",
     "mkdir d && mount -t tmpfs -o size=64k tmpfs d && mv text.txt d/real.txt || exit 90\n"
     "ln -s d/real.txt text.txt || exit 90\n",
     ".",
     "real.txt",
     {}},
};

// Runs the tool in $1, then copies what it left in "d" out of the namespace
// (a tmpfs goes away with it): the file $2 and the listing.
const char* const run_and_copy_out = "top=$PWD dir=$1 file=$2\n"
                                     "shift 2\n"
                                     "cd \"$dir\" && \"$@\"\n"
                                     "status=$?\n"
                                     "cat \"$top/d/$file\" > \"$top/after\"\n"
                                     "ls -A \"$top/d\" > \"$top/listing\"\n"
                                     "chattr -a \"$top/d\" 2>/dev/null\n"
                                     "exit $status\n";

class Mounted : public NativeToolTest,
                public testing::WithParamInterface<std::tuple<mount_case, hello_run>> {};

TEST_P(Mounted, KeepsOrReplacesTheFileWhole)
{
    ASSERT_TRUE(can_make_mount_namespace());

    const auto& [c, x] = GetParam();
    set_working_file(x.before);
    std::vector<std::string> argv = {
        "unshare", "-m",     "sh",  "-c", std::string(c.prepare) + run_and_copy_out,
        "sh",      c.run_in, c.file};
    const std::vector<std::string> command = command_for(x.which);
    argv.insert(argv.end(), command.begin(), command.end());

    const run_result result = run_command(argv, dir_);
    ASSERT_NE(result.exit_status, 90) << "could not make the fault: " << result.err;
    EXPECT_EQ(result.exit_status, c.message ? 1 : 0);
    EXPECT_EQ(result.err, c.message ? message_line(c.message.text()) : "");
    EXPECT_EQ(result.out, x.out);
    EXPECT_EQ(read_file(path("after")), c.message ? x.before : x.after);
    // No temporary file is left behind.
    const std::string listing = read_file(path("listing")).value_or("");
    EXPECT_EQ(listing.find("text.txt."), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Namespace, Mounted,
                         testing::Combine(testing::ValuesIn(mount_cases),
                                          testing::ValuesIn(hello_runs)),
                         row_and_tool<mount_case>);

}  // namespace
