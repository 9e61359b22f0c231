/*
 * Runs a side_task's work_now() on a Win32 thread, which is started and later joined through
 * thread_.
 */
#include "side_task.h"

#include <windows.h>

unsigned long side_task::thread_main(void* self)
{
    static_cast<side_task*>(self)->work_now();
    return 0;
}

bool side_task::start_thread()
{
    // The thread works on this object, which must therefore outlive it.
    thread_ = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
    return thread_ != nullptr;
}

bool side_task::join_thread()
{
    const bool ended = WaitForSingleObject(thread_, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(thread_);
    thread_ = nullptr;
    return ended;
}
