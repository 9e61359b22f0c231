// Work done beside the run, on a thread of its own (the system's own: no
// C++ runtime to start) and so on another processor where there is one,
// while the run does its own share. The work gives an answer of a few bytes,
// which the run takes when it has done its own share.
#ifndef BASE64_SIDE_TASK_H
#define BASE64_SIDE_TASK_H

#include <cstddef>

class side_task {
public:
    // The work: fills `answer`, the size given to start; false if it failed.
    using work = bool (*)(const void* context, void* answer);
    static constexpr std::size_t largest_answer = 64;

    side_task() = default;
    ~side_task();  // waits for work still running
    side_task(const side_task&) = delete;
    side_task& operator=(const side_task&) = delete;

    // Starts `run` on `context` for an answer of `answer_size` bytes (at most
    // largest_answer); false if no process or thread can be had, and the
    // caller does the work itself.
    bool start(work run, const void* context, std::size_t answer_size);
    // Waits for the work; its answer into `answer`. False if it failed or
    // ended without an answer.
    bool finish(void* answer);

private:
    // The thread's start (side_task_*.cpp): `self` is the task.
#ifdef _WIN32
    static unsigned long thread_main(void* self);
#else
    static void* thread_main(void* self);
#endif
    // The platform's own part: start a thread at thread_main, and wait for it.
    bool start_thread();
    bool join_thread();
    // On the thread: the work, its answer kept.
    void work_now() { answered_ = run_(context_, answer_); }

    bool started_ = false;
#ifdef _WIN32
    void* thread_ = nullptr;
#else
    unsigned long thread_ = 0;  // pthread_t
#endif
    work run_ = nullptr;
    const void* context_ = nullptr;
    bool answered_ = false;
    unsigned char answer_[largest_answer] = {};
    std::size_t answer_size_ = 0;
};

#endif
