#include "process_setup.h"

#include <initializer_list>

namespace process_setup {

namespace {

// Every signal but those a fault of the process itself raises, which cannot
// wait (SIGKILL and SIGSTOP cannot be blocked at all).
sigset_t interrupts()
{
    sigset_t set;
    sigfillset(&set);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&set, signal);
    }
    return set;
}

}  // namespace

void ignore_write_signals()
{
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

interrupt_guard::interrupt_guard()
{
    const sigset_t set = interrupts();
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

interrupt_guard::~interrupt_guard()
{
    // A signal that came meanwhile is delivered here and ends the run as it would have.
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace process_setup
