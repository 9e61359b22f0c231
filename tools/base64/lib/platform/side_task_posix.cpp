#include "side_task.h"

#include <pthread.h>

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "a thread is held as an unsigned long");

void* side_task::thread_main(void* self)
{
    static_cast<side_task*>(self)->work_now();
    return nullptr;
}

bool side_task::start_thread()
{
    // The signals the run holds are held on the new thread too.
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, thread_main, this) != 0) {
        return false;
    }
    thread_ = thread;
    return true;
}

bool side_task::join_thread()
{
    return pthread_join(static_cast<pthread_t>(thread_), nullptr) == 0;
}
