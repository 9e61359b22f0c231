#include "side_task.h"

#include <pthread.h>
#include <sched.h>

#include <cstddef>

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "a thread is held as an unsigned long");

void* side_task::thread_main(void* self)
{
    static_cast<side_task*>(self)->work_now();
    return nullptr;
}

namespace {

// The processors the run may use but the one it is on, where there are
// such: Linux starts a thread on its creator's processor and may leave it
// there for the whole of a work this short, the two then taking turns on
// one while the other idles (seen here about every other run).
void set_other_processors(pthread_attr_t& attributes)
{
    cpu_set_t allowed;
    const int current = sched_getcpu();
    if (current < 0 || current >= CPU_SETSIZE || sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    CPU_CLR(static_cast<std::size_t>(current), &allowed);
    if (CPU_COUNT(&allowed) > 0) {
        // Should the system refuse, the thread goes where it puts it.
        static_cast<void>(pthread_attr_setaffinity_np(&attributes, sizeof allowed, &allowed));
    }
}

}  // namespace

bool side_task::start_thread()
{
    // The signals the run holds are held on the new thread too.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    // Without another processor the thread goes where the system puts it.
    set_other_processors(attributes);
    pthread_t thread{};
    const bool started = pthread_create(&thread, &attributes, thread_main, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        return false;
    }
    thread_ = thread;
    return true;
}

bool side_task::join_thread()
{
    return pthread_join(static_cast<pthread_t>(thread_), nullptr) == 0;
}
