#ifndef SWITCHEVENT_H
#define SWITCHEVENT_H

// One switch event in progress (link up, no signal, riser change, send
// enables, location-id update, ...). Held by value in TKR_Init::SwEventList
// and found by frame, cage and event id; its requests carry correlator 0x80
// with the event id in user2, and one ACK entry per register whose answer
// it waits for. It is finished when no ACK is left. INIT thread only.
//
// The operations live in files by concern: SwitchEvent.cpp (object, reply
// dispatch, read builders), SwitchEventLinkUp.cpp (link up, switch-to-switch
// check, send enables), SwitchEventSma.cpp (switch-to-adapter check),
// SwitchEventEnables.cpp (error enables, receiver states, location ids,
// credit counts), SwitchEventRiser.cpp (riser change, lost signal).

#include <cstdint>
#include <vector>

#include "CecStates.h"
#include "DCA_MSGs.h"
#include "Switch.h"
#include "SwitchStates.h"

class SwitchEvent : public Switch {
public:
    // user1 of an event's requests; user2 carries EventCount.
    static constexpr unsigned char CORR_EVENT = 0x80;

    // eventType: 1 link up or credit count, 2 send-enable read, 3 after an
    // IPL, 4 riser change, 5 receiver-init read, 6 node-port error enables,
    // 7 location-id update, 8 no signal.
    SwitchEvent(loc_id_t loc, unsigned char& id, unsigned int eventType);
    ~SwitchEvent() override = default;

    // Reply handlers: 12 packet error, 13 the send enables asked for are on
    // already, 3 a database write failed, else 0.
    int SwJtagReadResp(SwJtagRead_MSG* m) override;
    int SwJtagMaskResp(SwJtagMask_MSG* m) override;
    virtual int SwJtagWriteResp(SwJtagWrite_MSG* m);

    // Link up and the neighbour checks.
    int SwitchLinkUp(SwLinkStatChg_MSG* m);
    int checkNbrRcvd(unsigned chip, unsigned port, uint32_t loc_rcvd) override;
    int verifyNbrRcvd(unsigned chip, unsigned port, uint32_t loc_rcvd);
    int checkNbrS2S(unsigned port, loc_id_t nbr_loc, unsigned nbr_port);
    int checkNbrSma(unsigned port, loc_id_t nbr_loc, unsigned nbr_port);
    int checkSendEnables(unsigned chip, uint32_t reg_value) override;
    // Masked write of 0x1F turning on the ports of sendEnablePortmask.
    void updateSendEnables(uint32_t current_val, unsigned chip) override;

    // No requests: they change the device database and the error log.
    int NoSignal(SwLinkStatChg_MSG* m);
    int RiserStatusChange(RiserStatChg_MSG* m);

    // Read builders on the event's chip, ports from sendEnablePortmask.
    int readRcvrInit();
    int readLinkStatuses();
    int readSendEnables();

    int writeErrorEnables(unsigned chip, unsigned port);
    int writeNodePortErrorEnables(unsigned chip, unsigned port, bool Off_On);
    int checkRcvrStates(unsigned chip, zrk_register_t& r);
    // Location-id multi-write with the event correlator.
    int updateSwitchLocids();
    int readCreditCountRegs(loc_id_t loc, unsigned port);
    void checkCreditError(unsigned chip, unsigned port, uint32_t reg_value);
    int resetCreditCountChip(loc_id_t loc);

    void printACKs() override;
    void setCecNbrs(const std::vector<loc_id_t>& nbrLocs);

    // TK_SWITCHLINKUP for a switch chip port, to the recovery task.
    static void sendSwitchLinkUp(const loc_id_t& chip, unsigned port);

    std::vector<loc_id_t> CecNbrs;
    swUpdateList SwEnableUpdates;
    unsigned int eventType = 0;
    unsigned char EventCount = 0;
    unsigned char LinkUpMask = 0;
    unsigned int sendEnableLinkType = 1;
    bool sendEnablesDone = false;
    uint32_t vl_value[CHIPS_PER_BOARD][PORTS_PER_CHIP] = {};

    // The registry state of an adapter's CEC; UNKNOWN when not registered.
    static CecStates::cec_state_t cecStateOf(const loc_id_t& adapter);
    // One hardware-error entry; a thrown int is traced with excFmt (given
    // `me` and the number) unless excFmt is null.
    static void logHwError(uint8_t component, uint16_t code, uint64_t fru, const char* text, const char* data,
                           const char* excFmt, const char* me);

private:
    // One request of the event on a chip (mask 1 << chip unless given),
    // with one ACK per register; queued at once unless told not to.
    void read(unsigned chip, const std::vector<unsigned>& addrs, bool queue = true, unsigned char mask = 0);
    void maskedWrite(unsigned chip, unsigned addr, uint32_t mask, uint32_t value, bool queue = true);
    // A failed reply: its registers' ACKs go, the cause is recorded; 12.
    int replyError(DCA_MSG* m, const char* fmt, const char* me, S_ACK_type_t t1, S_ACK_type_t t2,
                   const std::vector<zrk_register_t> (&regvals)[8]);
};

// Neighbour port p of a chip from its port-id register value.
inline unsigned nbrPortOf(uint32_t portIds, unsigned port)
{
    return (portIds >> (28 - 4 * (port & 7))) & 0xF;
}

#endif
