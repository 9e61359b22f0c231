#include "process_setup.h"

#include <initializer_list>
#include <new>

#include <signal.h>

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

sigset_t* saved_mask(unsigned char* bytes)
{
    static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8, "the saved mask fits");
    return std::launder(reinterpret_cast<sigset_t*>(bytes));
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
    sigprocmask(SIG_BLOCK, &set, new (saved_) sigset_t);
}

interrupt_guard::~interrupt_guard()
{
    // A signal that came meanwhile is delivered here and ends the run as it would have.
    sigprocmask(SIG_SETMASK, saved_mask(saved_), nullptr);
}

}  // namespace process_setup
