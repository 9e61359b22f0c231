#include "side_task.h"

#include <cstring>

#include <windows.h>

side_task::~side_task()
{
    unsigned char ignored[largest_answer];
    finish(ignored);
}

unsigned long side_task::thread_main(void* self)
{
    auto* task = static_cast<side_task*>(self);
    task->answered_ = task->run_(task->context_, task->answer_);
    return 0;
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
    // The system's own thread, not the C++ library's: no runtime to start.
    thread_ = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
    started_ = thread_ != nullptr;
    return started_;
}

bool side_task::finish(void* answer)
{
    if (!started_) {
        return false;
    }
    started_ = false;
    const bool ended = WaitForSingleObject(thread_, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(thread_);
    thread_ = nullptr;
    if (!ended || !answered_) {
        return false;
    }
    std::memcpy(answer, answer_, answer_size_);
    return true;
}
