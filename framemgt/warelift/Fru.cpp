// A FRU's identity, its level and its redundancy.
#include "Fru.h"

#include "FrameErrors.h"
#include "HwServrComm.h"
#include "HwWire.h"
#include "UcodeMain.h"

namespace {

// The sub-type steers both the redundancy test and the waits of a load. An id outside the table
// takes the plain path at the end of testFepromSector, and setFaultSrc does nothing for it.
int subTypeOf(uint8_t id)
{
    switch (id) {
    case 0x80: return Fru::SUB_BPC;
    case 0x88:
    case 0x89:
    case 0x8a: return Fru::SUB_BPR;
    case 0x8f: return Fru::SUB_MDA_BR;
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x98:
    case 0x99:
    case 0xc8:
    case 0xc9: return Fru::SUB_CAGE;
    default: return Fru::NO_SUB_TYPE;
    }
}

constexpr int FRU_INFO_LENGTH = 9;

}  // namespace

Fru::Fru(uint8_t cage, uint8_t id, uint32_t vport, uint32_t other_vport, HwServrComm* comm, FrameClock& clk)
    : cage_id(cage), fru_id(id), sub_type(subTypeOf(id)), bpa_port(vport), bpa_sec_port(other_vport),
      hwsrvr_comm(comm), clock(&clk)
{
}

// Asks through the FRU's own side first and through the peer side if that fails, so one dead BPC
// does not hide the FRU. Level, type and port address change only after a full reply; on an error
// they keep their earlier values.
int Fru::retriveUcodeLevel()
{
    if (bpa_port == NO_PORT) {
        FRU_TRACE(1, "Fru::retriveUcodeLevel: vp=0x%x. fruid=0x%x, type=0x%x, cage=0x%x. No bpc_port assigned to this FRU.",
                  bpa_port, unsigned(fru_id), unsigned(fru_type), unsigned(cage_id));
        return ERR_FRU_INFO;
    }
    const uint8_t cmd[] = {0xa2, 0x00, cage_id, fru_id, 0x03};
    int rc = send(bpa_port, cage_id, cmd, sizeof cmd);
    if (rc != 0 && bpa_sec_port != NO_PORT) {
        release();
        rc = send(bpa_sec_port, cage_id, cmd, sizeof cmd);
    }
    if (rc != 0) {
        release();
        return rc;
    }
    // The length counts two bytes beyond the data, so 9 leaves seven data bytes and r[6] below is
    // the last of them. A shorter reply must not get that far.
    if (hwsrvr_comm->payload_length != FRU_INFO_LENGTH) {
        release();
        return ERR_FRU_INFO;
    }
    const uint8_t* r = reply();
    ucode_level = wire::get32be(r);
    fru_type = r[5];
    fru_port_addr = r[6];
    FRU_TRACE_DATA(1, 1, hwsrvr_comm->payload, hwsrvr_comm->payload_length,
                   "Fru::retriveUcodeLevel: vp=0x%x. fruid=0x%x, type=0x%x, cage=0x%x, fru-port=0x%x, ucode-level=0x%x.",
                   bpa_port, unsigned(fru_id), unsigned(fru_type), unsigned(cage_id), unsigned(fru_port_addr),
                   ucode_level);
    release();
    return 0;
}

int Fru::retriveRedundancy()
{
    const uint8_t query[] = {0x9b, 0x00, cage_id, fru_id};
    int rc = send(bpa_port, cage_id, query, sizeof query);
    if (rc == 0) {
        release();
        return 0;
    }
    FRU_TRACE_DATA(1, 3, nullptr, 0, "Fru::retriveRedundancy: Failed. vp=0x%x. id=%x:cg=%x. frc=0x%x, len=%d.", bpa_port,
                   unsigned(fru_id), unsigned(cage_id), unsigned(rc), int(hwsrvr_comm->payload_length));
    release();
    // A side in minlic mode answers every redundancy query as failed: clear
    // it and ask once more.
    bool cleared = false;
    for (uint32_t port : {bpa_port, bpa_sec_port}) {
        if (port == NO_PORT) continue;
        const uint8_t minlic[] = {0x12, 0x00};
        rc = send(port, cage_id, minlic, sizeof minlic);
        release();
        if (rc != 0) {
            FRU_TRACE_DATA(1, 3, nullptr, 0, "Fru::retriveRedundancy: vp=0x%x. id=%x:cg=%x. Minlic ON on port=0x%x. Clear it.",
                           bpa_port, unsigned(fru_id), unsigned(cage_id), port);
            const uint8_t clear[] = {0x12, 0x00, 0x00};
            rc = send(port, cage_id, clear, sizeof clear);
            release();
            cleared = true;
        }
    }
    // Once a side has been taken out of minlic mode the first failure says nothing, so the
    // repeated query supplies the result.
    if (cleared) {
        rc = send(bpa_port, cage_id, query, sizeof query);
        release();
    }
    return rc;
}

// Cage FRUs are judged by one query to the BPC. FRUs of the BPA itself need both sides: a status
// byte from this side and a power byte from the peer. Every kind of failure comes back as
// ERR_REDUNDANCY, with the underlying status left to the trace.
int Fru::checkRedundancy()
{
    if (sub_type == SUB_CAGE || cage_id != BPA_CAGE) {
        const uint8_t cmd[] = {0x9b, 0x00, cage_id, fru_id};
        int rc = send(bpa_port, BPA_CAGE, cmd, sizeof cmd);
        release();
        if (rc == 0) return 0;
        FRU_TRACE(2, "Fru::checkRedundancy: DCA cg=0x%x, id=0x%x not redundant. (vp=0x%x). rc=%d (0x%x).",
                  unsigned(cage_id), unsigned(fru_id), bpa_port, rc, unsigned(rc));
        return ERR_REDUNDANCY;
    }
    if (bpa_sec_port == NO_PORT) {
        FRU_TRACE(2, "Fru::checkRedundancy: connection to only one bpa - not redundant.");
        return ERR_REDUNDANCY;
    }
    const uint8_t status[] = {0x90, 0x00};
    int rc = send(bpa_port, BPA_CAGE, status, sizeof status);
    if (rc != 0 || replyData() < 1) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::checkRedundancy: vp=0x%x. Failed redundant check (0x90), rc=%u(0x%x). return %d (0x%x).",
                       bpa_port, unsigned(rc), unsigned(rc), ERR_REDUNDANCY, unsigned(ERR_REDUNDANCY));
        release();
        return ERR_REDUNDANCY;
    }
    uint8_t thisSide = reply()[0];
    release();
    const uint8_t power[] = {0x97, 0x00};
    // Up to three tries, with 5 s after each failed one, so a silent peer costs at least 15 s. A
    // reply with status 0 but fewer than two data bytes is turned into an error, so that the test
    // after the loop catches it and reply()[1] is not read.
    for (int t = 0; t < 3; ++t) {
        release();
        rc = send(bpa_sec_port, BPA_CAGE, power, sizeof power);
        if (rc == 0 && replyData() >= 2) break;
        if (rc == 0) rc = ERR_POWER_NO_DATA;
        sleepMs(5000);
    }
    if (rc != 0) {
        FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::checkRedundancy: vp=0x%x. Failed redundant check (0x97), rc=%u(0x%x). return %d (0x%x)",
                       bpa_sec_port, unsigned(rc), unsigned(rc), ERR_REDUNDANCY, unsigned(ERR_REDUNDANCY));
        release();
        return ERR_REDUNDANCY;
    }
    uint8_t otherSide = reply()[1];
    release();
    // Bit 0x40 clear on this side is enough. Otherwise the peer must have 0x80, 0x10 and 0x01 set
    // and 0x40 clear: 0xb1 & 0xd1 gives 0x91 and passes, while 0xd1 keeps its 0x40 bit and fails.
    if ((thisSide & 0x40) == 0 || (otherSide & 0xd1) == 0x91) return 0;
    FRU_TRACE_DATA(2, 3, nullptr, 0, "Fru::checkRedundancy: vp=0x%x. Failed redundant check. this-side=0x%x, other-side=0x%x.",
                   bpa_port, unsigned(thisSide), unsigned(otherSide));
    return ERR_REDUNDANCY;
}

// Clears src and fault_src even when the answer is false, so asking is not free of side effects.
// The overload by cage and id range leaves both alone.
bool Fru::isDownloadNow(int type, int ord)
{
    src = 0;
    fault_src = 0;
    return fru_type == type && order == ord;
}

// Both ends of the range count: 0x88 to 0x8a covers the three BPR ids.
bool Fru::isDownloadNow(uint8_t cage, uint8_t lowId, uint8_t highId, int ord)
{
    return cage_id == cage && fru_id >= lowId && fru_id <= highId && order == ord;
}
