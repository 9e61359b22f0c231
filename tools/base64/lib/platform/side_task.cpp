/*
 * Runs one piece of work on a thread and joins it for the answer.
 */
#include "side_task.h"

#include <cstring>

side_task::~side_task()
{
    unsigned char ignored[largest_answer];
    finish(ignored);
}

bool side_task::start(work run, const void* context, std::size_t answer_size)
{
    if (started_ || answer_size > largest_answer) {
        return false;
    }
    // Set before the thread starts, since it reads them.
    run_ = run;
    context_ = context;
    answer_size_ = answer_size;
    answered_ = false;
    started_ = start_thread();
    return started_;
}

bool side_task::finish(void* answer)
{
    if (!started_) {
        return false;
    }
    started_ = false;
    // Joined first: until then the thread may still write answered_ and answer_.
    if (!join_thread() || !answered_) {
        return false;
    }
    std::memcpy(answer, answer_, answer_size_);
    return true;
}
