#ifndef SEATSTEPS_H
#define SEATSTEPS_H

// seatpart's steps on one frame behind one vport: find the requested FRUs,
// read their levels, compare them with a DCF, and install those that need
// it, the BPC first. Answers go to `out`; every wait goes through the clock.

#include <cstdint>
#include <ostream>

#include "FrameClock.h"

class Dcf;
class DcfFru;
class HwServrComm;

struct FruInfo {
    int32_t fru_id;
    int32_t fru_type;
    int32_t fru_port;
    int32_t fru_cage;
    int32_t fru_ucode;
    int32_t fru_inst_rc;
};

constexpr int MAX_FRU_INFO = 32;

// Results of the check.
constexpr int SEAT_OK = 0, SEAT_BAD_VPORT = -10, SEAT_NOT_READY = -11, SEAT_NO_FRU = -12, SEAT_NO_DCF = -13,
              SEAT_DCF_LEVEL = -14, SEAT_ALLOC = -15, SEAT_NOT_NEEDED = -19, SEAT_RECOVER = -23;

class SeatSteps {
public:
    SeatSteps(HwServrComm* hws, std::ostream& out, FrameClock& clock = FrameClock::real())
        : hws(hws), out(out), clock(clock)
    {
    }

    int canInstall(unsigned long vport, Dcf*& dcf, int dcfversion, FruInfo* f_info, int* pnum_frus);
    int testReqVport(unsigned long vport, const FruInfo* req);
    int findReqFruInFrame(unsigned long vport, FruInfo* f_info);
    int retriveFruInfo(unsigned long vport, FruInfo* fru);
    int openDcf(Dcf*& dcf, int dcfversion);
    int isFruNeedsUpdate(const DcfFru* record, const FruInfo& fru);
    // The first failure of the FRUs tried, 0 when all were installed.
    int installFru(unsigned long vport, Dcf* dcf, FruInfo* fru_info, int num_frus);
    int setMinlic(unsigned long vport);
    int clearMinlic(unsigned long vport);

    static bool isAllFrame(const FruInfo& r) { return r.fru_type == -1 && r.fru_id == -1 && r.fru_cage == -1; }
    static bool isBpcRequest(const FruInfo& r) { return r.fru_type == 0xf6 || r.fru_id == 0x80; }

private:
    int send(unsigned long vport, uint8_t cage, const uint8_t* cmd, uint16_t len);
    int replyData() const;

    HwServrComm* hws;
    std::ostream& out;
    FrameClock& clock;
};

#endif
