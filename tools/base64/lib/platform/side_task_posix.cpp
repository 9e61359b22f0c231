#include "side_task.h"

#include "handle.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

side_task::~side_task()
{
    unsigned char ignored[largest_answer];
    finish(ignored);
}

bool side_task::start(work run, const void* context, std::size_t answer_size)
{
    if (answer_size > largest_answer) {
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        // Only system calls and the work itself here, then _exit: nothing
        // of the run's own (buffers, handlers, files) is touched twice.
        close(ends[0]);
        unsigned char message[1 + largest_answer] = {};
        message[0] = run(context, message + 1) ? 1 : 0;
        const bool sent = !file_ops::write_all(ends[1], reinterpret_cast<const char*>(message), 1 + answer_size);
        _exit(sent ? 0 : 1);
    }
    close(ends[1]);
    child_ = child;
    answers_ = ends[0];
    answer_size_ = answer_size;
    return true;
}

bool side_task::finish(void* answer)
{
    if (child_ < 0) {
        return false;
    }
    unsigned char message[1 + largest_answer] = {};
    std::size_t got = 0;
    while (got < 1 + answer_size_) {
        const ssize_t n = read(answers_, message + got, 1 + answer_size_ - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // it ended without answering
        }
        got += static_cast<std::size_t>(n);
    }
    close(answers_);
    answers_ = -1;
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    if (got < 1 + answer_size_ || message[0] != 1) {
        return false;
    }
    std::memcpy(answer, message + 1, answer_size_);
    return true;
}
