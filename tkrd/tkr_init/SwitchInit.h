#ifndef SWITCHINIT_H
#define SWITCHINIT_H

// Bring-up of one switch board (eight chips): power status, risers, chip
// registers and neighbours, send enables. Held by value in
// TKR_Init::SwInitList and found by frame and cage. Requests go out through
// the INIT unit's `pkt`; their replies come back on the INIT queue and the
// INIT dispatch hands them to the object here. INIT thread only.
//
// Results are the INIT codes (InitDefs.h): 0 success, RC_DEVDB_ERROR (3)
// when the device database refused an update, others as each says.

#include <list>
#include <vector>

#include "Switch.h"

class RiserInventory_MSG;
class SwJtagRead_MSG;
class SwJtagWrite_MSG;
class SwJtagMulti_MSG;
class SwitchPowerStat_MSG;
class DcaRiserBist_MSG;
class RiserI2C_MSG;

class SwitchInit : public Switch {
public:
    enum usage_t { INIT = 0, RESET = 1 };

    // Board of that frame and cage, OP_INIT, no acknowledgements.
    SwitchInit(unsigned int network, unsigned int plane, unsigned int type, unsigned int frame,
               unsigned int cage);

    // Queues the power-status query; records QSTAT.
    void sendQryDCAStat();
    // 0, 3, or a reply error: the board cannot be used.
    int RiserQueryResp(RiserInventory_MSG* m);
    // Connection and register reads; fills node_links. 0, 3, reply errors.
    virtual int SwJtagReadResp(SwJtagRead_MSG* m);
    // Traces a verify-mode read (correlator bit 0x10).
    void ReadRegsResp(SwJtagRead_MSG* m);
    // 0 or 2 (no data), never 3. A write of 0x40-0x42 sets
    // SS.setErrorHandling(loc, true).
    int SwJtagWriteResp(SwJtagWrite_MSG* m);
    // 0, or 2 when the reply carries no chip data.
    int SwJtagMultiResp(SwJtagMulti_MSG* m);
    // 0 powered at interface level 2 (S_POWERED_ON, riser inventory
    // started); 11 otherwise; 3; reply errors.
    int SwitchPowerStatusResp(SwitchPowerStat_MSG* m);
    void ReadRiserBistResp(DcaRiserBist_MSG* m);
    // Non-zero on a packet error.
    int ReadRiserI2CResp(RiserI2C_MSG* m);
    // Appends the links reported timing whose database status is still TIMING.
    void getPortsTiming(std::list<lnk_id_t>& out);
    // Writes the send-enable registers 0x23, 0x24, 0x27; S_ENABLE.
    void sendEnables();
    // Rewrites the chips' location-id register (0x34) with the board's
    // network and plane; nothing when it has no network yet.
    void updateSwitchLocids();

    board_state_t state = S_UNKNOWN;
    unsigned char switch_init_state = 0;  // bit per chip done; 0xFF all
    unsigned char chip_error_mask = 0;    // bit per failed chip
    unsigned int rediscoverType = 0;
    unsigned int interface_level = 0;
    usage_t usage_tag = INIT;
    std::list<lnk_id_t> switch_port_timing;
    bool mlt_is_loaded = false;
    std::vector<credit_count_t> credit_count_list = std::vector<credit_count_t>(8);
};

#endif
