#ifndef TRANSPORT_RIG_H
#define TRANSPORT_RIG_H

// Helpers shared by the packet-library and transport tests: requests of any
// family built through a PktLib, and the queues left empty after a test.

#include <sys/time.h>

#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "PktLib.h"

// Appends a request of `type` for (frame, cage) to `pkt`'s pending list,
// with the header a builder of its family gives it.
inline MSG* buildRequest(PktLib& pkt, unsigned char type, unsigned frame, unsigned cage,
                         uint16_t length = 2) {
    MSG* m = NewMSG(type);
    loc_id_t loc;
    loc.frame = frame;
    loc.uid = cage;
    if (type >= 80 && type <= 121)
        pkt.FillHeader(m, type, HS_CSP_PASS_THROUGH, CSP_REQUEST, uint8_t(cage), frame, length, loc);
    else if (type >= 49 && type <= 77)
        pkt.FillHeader(m, type, HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, uint8_t(cage), frame, length,
                       loc);
    else
        pkt.FillHeader(m, type, HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, HS_BPA_CAGEID, frame, length,
                       loc);
    pkt.Append(m);
    return m;
}

// Every message still on a queue, taken off and deleted.
inline void drainQueues() {
    for (int q = 0; q < 9; ++q) {
        MSG* m = nullptr;
        timeval none = {0, 0};
        while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) delete m;
    }
}

// All messages currently on queue `q`, taken off (the caller deletes them).
inline std::vector<MSG*> takeAll(int q) {
    std::vector<MSG*> out;
    MSG* m = nullptr;
    timeval none = {0, 0};
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.push_back(m);
    return out;
}

#endif
