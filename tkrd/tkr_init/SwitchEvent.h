#ifndef SWITCHEVENT_H
#define SWITCHEVENT_H

// One switch event in progress (link up, no signal, riser change, send
// enables, location-id update, ...). Held by value in TKR_Init::SwEventList
// and found by frame, cage and event id; its requests carry correlator 0x80
// with the event id in user2. INIT thread only.

#include <vector>

#include "Switch.h"
#include "SwitchStates.h"

class SwJtagRead_MSG;
class SwJtagMask_MSG;
class SwJtagWrite_MSG;
class SwLinkStatChg_MSG;
class RiserStatChg_MSG;

class SwitchEvent : public Switch {
public:
    // user1 of an event's requests; user2 carries EventCount.
    static constexpr unsigned char CORR_EVENT = 0x80;

    // eventType: 1 link up or credit count, 2 send-enable read, 3 after an
    // IPL, 4 riser change, 5 receiver-init read, 6 node-port error enables,
    // 7 location-id update, 8 no signal.
    SwitchEvent(loc_id_t loc, unsigned char& id, unsigned int eventType);

    // 12 packet error, 13 send-enable work complete, 3, else 0.
    virtual int SwJtagReadResp(SwJtagRead_MSG* m);
    // 0 or 12; sets sendEnablesDone when the send enables are written.
    virtual int SwJtagMaskResp(SwJtagMask_MSG* m);
    // 0 or 12.
    virtual int SwJtagWriteResp(SwJtagWrite_MSG* m);
    void SwitchLinkUp(SwLinkStatChg_MSG* m);
    void NoSignal(SwLinkStatChg_MSG* m);
    void RiserStatusChange(RiserStatChg_MSG* m);
    void readCreditCountRegs(loc_id_t loc, unsigned int port);
    void readSendEnables();
    void readLinkStatuses();
    void readRcvrInit();
    void writeErrorEnables(unsigned int chip, unsigned int port);
    void writeNodePortErrorEnables(unsigned int chip, unsigned int port, unsigned int on);
    void setCecNbrs(std::vector<loc_id_t> cecs);
    // Location-id write with the event correlator; 0 = queued.
    int updateSwitchLocids();

    unsigned char EventCount = 0;
    unsigned int eventType = 0;
    std::vector<loc_id_t> CecNbrs;
    swUpdateList SwEnableUpdates;
    unsigned int sendEnablePortmask = 0;
    unsigned int sendEnableLinkType = 1;
    bool sendEnablesDone = false;
};

#endif
