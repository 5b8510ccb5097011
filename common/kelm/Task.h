#ifndef TASK_H
#define TASK_H

#include "Event_Handler.h"
#include "Thread.h"

// An active object: a thread whose body is the derived class's svc().
class Task : public Thread, public Event_Handler {
public:
    virtual int open(void* args) = 0;
    virtual int svc() = 0;

    // Starts svc() on a new thread through the thread manager; the spawn
    // result (0, or -1 with errno).
    int activate(long flags);
    // The thread's start function; svc()'s result is the thread's exit value.
    static void* svc_run(void* task);
};

#endif
