#ifndef CSPVPD_H
#define CSPVPD_H

// VPD collection of one device (VPDget, held in TKR_Init::VPDgetList) and
// the VPD record builder (the INIT unit's global `vb`). INIT thread only.

#include <vector>

#include "HwWire.h"

class MSG;

class VPDget {
public:
    explicit VPDget(loc_id_t& loc);

    // Takes a VPD reply; counts the outstanding replies down and stores
    // the records when all are in.
    int handleVPDresp(MSG* m);
    // The FRU ids whose VPD is collected.
    static bool weCare(unsigned char fru);
    void riserCardPlugged(int slot, int event);
    void sendVPDreads();

    loc_id_t locid;
    std::vector<unsigned char> FRUids;
    unsigned int BPAnum = 0;
    int ack_count = 0;
    bool reads_initiated = false;
    int writesToVPD = 0;
    bool readCECmtms = false;
};

class buildVPD {
public:
    // Rewrites the stored record's location once network and plane are known.
    void updateLocid(loc_id_t loc);
};

#endif
