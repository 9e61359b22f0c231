#include "side_task.h"

#include <cstring>

#include <pthread.h>

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "a thread is held as an unsigned long");

side_task::~side_task()
{
    unsigned char ignored[largest_answer];
    finish(ignored);
}

void* side_task::thread_main(void* self)
{
    auto* task = static_cast<side_task*>(self);
    task->answered_ = task->run_(task->context_, task->answer_);
    return nullptr;
}

bool side_task::start(work run, const void* context, std::size_t answer_size)
{
    if (started_ || answer_size > largest_answer) {
        return false;
    }
    run_ = run;
    context_ = context;
    answer_size_ = answer_size;
    answered_ = false;
    pthread_t thread{};
    // The signals the run holds are held on the new thread too.
    started_ = pthread_create(&thread, nullptr, thread_main, this) == 0;
    thread_ = thread;
    return started_;
}

bool side_task::finish(void* answer)
{
    if (!started_) {
        return false;
    }
    started_ = false;
    if (pthread_join(static_cast<pthread_t>(thread_), nullptr) != 0 || !answered_) {
        return false;
    }
    std::memcpy(answer, answer_, answer_size_);
    return true;
}
