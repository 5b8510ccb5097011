#ifndef ROUTE_QUEUES_H
#define ROUTE_QUEUES_H

// What the route tests find on a message queue.

#include <memory>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"

// Every message waiting on queue q, taken off it.
inline std::vector<std::unique_ptr<MSG>> taken(int q)
{
    std::vector<std::unique_ptr<MSG>> out;
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.emplace_back(m);
    return out;
}

#endif
