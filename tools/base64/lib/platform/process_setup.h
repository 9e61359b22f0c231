// How the process treats signals and console events while it runs.
#ifndef BASE64_PROCESS_SETUP_H
#define BASE64_PROCESS_SETUP_H

namespace process_setup {

// Makes a write beyond the file-size limit, or into a pipe whose reader has
// gone, fail and be reported instead of ending the process. Called once, at
// the start of a run.
void ignore_write_signals();

// While it lives, a signal that would end the process (an interrupt from the
// terminal, a plain kill, a timer) waits, so that it cannot strand a
// temporary file; when it ends, the signal mask is as before and a signal
// that came meanwhile ends the run as it would have.
class interrupt_guard {
public:
    interrupt_guard();
    ~interrupt_guard();
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

private:
#ifdef _WIN32
    bool ignored_ = false;
#else
    // The mask as it was: a sigset_t, kept as bytes so that no includer
    // gets <signal.h>.
    alignas(8) unsigned char saved_[128];
#endif
};

}  // namespace process_setup

#endif
