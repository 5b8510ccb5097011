/*
 * Spawns through the ThreadMgr singleton, passing `this` as void* for svc_run to cast back.
 */
#include "Task.h"

#include <cstdint>

#include "ThreadMgr.h"

int Task::activate(long flags) { return ThreadMgr::instance()->spawn(Task::svc_run, this, flags, nullptr); }

void* Task::svc_run(void* task)
{
    int rc = static_cast<Task*>(task)->svc();
    return reinterpret_cast<void*>(static_cast<intptr_t>(rc));
}
