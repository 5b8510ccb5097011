#ifndef SMAEVENT_H
#define SMAEVENT_H

// Event object of one adapter (event id = its chip): a new adapter brought
// into service, error enables, scratchpad writes. Held by value in
// TKR_Init::SMAEventList, found by frame, cage and chip. Base of CSPInit.
// INIT thread only.

#include <list>

#include "HwWire.h"

class CSP_MSG;

// Kinds of outstanding acknowledgement of the service-processor objects.
enum ACK_type_t {
    TBL_OPEN = 0, TBL_READ = 1, TBL_WRITE = 2, TBL_CLOSE = 3, SCOM_READ = 4,
    SCOM_WRITE = 5, GET_LINK = 6, GET_SYS = 7, BEGIN_DLOAD = 8, END_DLOAD = 9,
};
constexpr unsigned ACK_TYPES = 10;

class SMAEvent {
public:
    SMAEvent() = default;
    explicit SMAEvent(loc_id_t loc);
    virtual ~SMAEvent() = default;

    // Writes the adapter's 8-byte scratchpad entry to table 7.
    void updateScratchpad();
    // Accounts a CSP reply error of the object.
    void CSPpktError(CSP_MSG* m);
    void removeACK(ACK_type_t type, unsigned int value);
    bool findACK(ACK_type_t type, unsigned int value) const;
    void addACK(ACK_type_t type, unsigned int value);
    bool OutstandingAcks() const;
    virtual void printACKs();
    // Queues the SCOM writes that switch on the adapter's error reporting.
    void enableSmaErrors();
    // Once per object: brings an adapter found after initialisation into
    // service.
    void bringInNewSMA();

    unsigned int eventType = 0;  // 1 new adapter
    bool eventInProgress = false;
    loc_id_t locid;
    bool downloadWindowOpened = false;  // this object holds the CEC's window
    std::list<unsigned int> ack_list[ACK_TYPES];
};

#endif
