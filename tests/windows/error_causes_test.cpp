// Which Windows errors in finding, opening or reading "text.txt" keep the
// exit-0 open-failure message, and the cause every other one is told with.
// Some cannot be brought about under Wine (it enforces no byte-range lock on
// a read), so each error is put in as if a step had failed with it.
#include "file_ops.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

struct error_row {
    const char* name;
    DWORD error;
    bool file_condition;  // the file's own: the open-failure message, exit 0
    cause why;            // otherwise: the cause told, exit 1
};

const error_row error_rows[] = {
    {"Missing", ERROR_FILE_NOT_FOUND, true, cause::none},
    {"MissingDirectory", ERROR_PATH_NOT_FOUND, true, cause::none},
    {"NotPermitted", ERROR_ACCESS_DENIED, true, cause::none},
    {"LinkLoop", ERROR_CANT_RESOLVE_FILENAME, true, cause::none},
    {"LinkRefused", ERROR_CANT_ACCESS_FILE, true, cause::none},
    // Another program's byte-range lock on a read, or its sharing mode.
    {"LockViolation", ERROR_LOCK_VIOLATION, false, cause::in_use},
    {"SharingViolation", ERROR_SHARING_VIOLATION, false, cause::in_use},
    {"NameTooLong", ERROR_FILENAME_EXCED_RANGE, false, cause::name_too_long},
    {"OutOfMemory", ERROR_NOT_ENOUGH_MEMORY, false, cause::out_of_memory},
    {"OutOfResources", ERROR_OUTOFMEMORY, false, cause::out_of_memory},
    {"DiskError", ERROR_CRC, false, cause::io_error},
    {"DeviceError", ERROR_IO_DEVICE, false, cause::io_error},
    {"OutOfHandles", ERROR_TOO_MANY_OPEN_FILES, false, cause::too_many_files},
    // Standard output: a pipe whose reader has gone, or is going; no handle.
    {"BrokenPipe", ERROR_BROKEN_PIPE, false, cause::closed_pipe},
    {"PipeBeingClosed", ERROR_NO_DATA, false, cause::closed_pipe},
    {"PipeWithoutReader", ERROR_PIPE_NOT_CONNECTED, false, cause::closed_pipe},
    {"NoHandle", ERROR_INVALID_HANDLE, false, cause::no_stream},
    {"NameCutShort", ERROR_MORE_DATA, false, cause::other},
};

class ErrorCauses : public testing::TestWithParam<error_row> {};

TEST_P(ErrorCauses, OnlyTheFilesOwnConditionsAreCannotOpen)
{
    const error_row& row = GetParam();
    const fault failed = system_fault(static_cast<int>(row.error));
    EXPECT_EQ(file_ops::is_file_condition(failed), row.file_condition);
    if (!row.file_condition) {
        EXPECT_EQ(failed.why, row.why);
        EXPECT_EQ(failed.number, static_cast<int>(row.error));  // shown for cause::other
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ErrorCauses, testing::ValuesIn(error_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
