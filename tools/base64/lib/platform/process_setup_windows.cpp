#include "process_setup.h"

#include <windows.h>

namespace process_setup {

namespace {

// Set while no temporary file exists: a console event that would end the
// run waits for it. Manual-reset, so that every waiting event goes on.
// Never closed: an event's thread may wait on it until the process ends.
HANDLE replace_finished()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

// Runs on a thread of its own for each console event. Windows ends the
// process when this returns, or a few seconds after a close, logoff or
// shutdown event; the replace takes far less than that.
BOOL WINAPI console_event(DWORD)
{
    WaitForSingleObject(replace_finished(), INFINITE);
    return FALSE;  // the default handling: the process ends
}

}  // namespace

void ignore_write_signals()
{
    // Windows has neither signal: such writes fail and are reported anyway.
}

interrupt_guard::interrupt_guard()
{
    // Ctrl-C is ignored while the temporary file exists; Ctrl-Break, closing
    // the console window, logoff and shutdown wait in console_event.
    // There is no file-size limit signal to ignore.
    static const bool installed = SetConsoleCtrlHandler(console_event, TRUE) != 0;
    static_cast<void>(installed);
    ResetEvent(replace_finished());
    // Whether Ctrl-C was ignored before cannot be read back: the guard's end
    // honours it again, as a run from a console starts.
    ignored_ = SetConsoleCtrlHandler(nullptr, TRUE) != 0;
}

interrupt_guard::~interrupt_guard()
{
    if (ignored_) {
        SetConsoleCtrlHandler(nullptr, FALSE);
    }
    SetEvent(replace_finished());
}

}  // namespace process_setup
