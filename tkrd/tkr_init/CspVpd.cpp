// VPD collection: the reads of one location and their replies.
#include "CspVpd.h"

#include <algorithm>
#include <cstring>

#include "BPA_MSGs.h"
#include "CSP_MSGs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MsgTypes.h"

namespace {

constexpr unsigned char ENCLOSURE_FRU = 1;
constexpr int ENCLOSURE_LEN = 15;
constexpr int FRU_LEN = 256;

}  // namespace

VPDget::VPDget(loc_id_t& loc) : locid(loc) {}

// FRU 1 is not accepted here, because sendVPDreads reads it for every frame on its own, outside
// FRUids.
bool VPDget::weCare(unsigned char fru)
{
    return isBPCfru(fru) || isBPDfru(fru) || isBPRfru(fru) || isDCAfru(fru) || isRiserfru(fru) ||
           isSwitchBoardfru(fru);
}

// ack_count rises by one per request, while initVPD is told how many buffers processData will get.
// For an adapter that is 2 from a single request, since handleVPDresp passes on the VPD and the
// CEC MTMS together. For a frame with 4 FRUids both numbers are 5: the enclosure and the four
// FRUs.
int VPDget::sendVPDreads()
{
    if (locid.type == SMA) {
        reads_initiated = true;
        writesToVPD = false;
        pkt.GetSmaVpd(locid);
        ++ack_count;
        vb.initVPD(locid, 2);
    } else if (locid.type == BPA || locid.type == CHASSIS) {
        vb.initVPD(locid, int(FRUids.size()) + 1);
        reads_initiated = true;
        writesToVPD = false;
        pkt.ReadEEPROM(locid, ENCLOSURE_FRU, 0, ENCLOSURE_LEN, ENCLOSURE_FRU);
        ++ack_count;
        for (unsigned char f : FRUids) {
            pkt.ReadEEPROM(locid, f, 0, FRU_LEN, f);
            ++ack_count;
        }
    } else {
        tracef("sendVPDreads: unrecognized type %d for frame %d cage %d\n", int(locid.type), int(locid.frame),
               int(locid.uid));
    }
    pkt.QueueRequests(0);
    return 0;
}

// Each reply is counted before its result is looked at, so failed ones also use up their place in
// ack_count. Frame-down and remote errors return before any data reaches vb.
int VPDget::handleVPDresp(MSG* m)
{
    static const char* me = "handleVPDresp";
    // Stops at zero because the riser path below resets the count, and further replies may still
    // follow.
    if (ack_count > 0) --ack_count;
    const int rc = m->GetRet();
    if (rc == MSG_FRAMEDOWN_ERR) {
        tracef("%s: Frame Down Error for frame %d. Updating Device DB\n", me, int(locid.frame));
        devDB.setStatuses(locid, UNREACHABLE_ON_SERVICE_NETWORK);
        return -1;
    }
    if (rc == MSG_REMOTE_ERR || rc == MSG_REMOTE_ERR_BPA || rc == MSG_REMOTE_ERR_CSP) {
        tracef("%s: remote error %d for frame %d cage %d\n", me, rc, int(locid.frame), int(locid.uid));
        return -1;
    }
    if (locid.type == SMA) {
        if (m->hw.msgtype == CSP_GETCECMTMS) {
            auto* c = dynamic_cast<GetCECMTMS_MSG*>(m);
            if (rc != 0 || c == nullptr)
                cec_mtms[0] = 0xFF;
            else
                std::memcpy(cec_mtms, c->mtms, sizeof cec_mtms);
            // The MTMS waits in the object until the adapter VPD reply hands it to vb, so it has
            // to arrive before that reply to be part of the record.
            return 0;
        }
        if (m->hw.msgtype == CSP_GETSMAVPD) {
            auto* v = dynamic_cast<GetSmaVpd_MSG*>(m);
            char data[FRU_LEN];
            if (v != nullptr) std::memcpy(data, v->VPData, sizeof data);
            if (rc != 0 || v == nullptr) data[0] = char(0xFF);
            // Uses the location carried by the reply, not locid, for both buffers.
            loc_id_t at = m->hw.loc;
            vb.processData(at, data, buildVPD::SMA_VPD_CODE, 0);
            vb.processData(at, reinterpret_cast<char*>(cec_mtms), buildVPD::CEC_MTMS_CODE, 0);
            writesToVPD = true;
        }
        return 0;
    }
    if (locid.type == BPA || locid.type == CHASSIS) {
        const unsigned char fru = m->hw.user1;
        // The EEPROM bytes follow the status and sequence bytes; what the
        // reply did not fill reads as erased.
        char data[FRU_LEN];
        std::memset(data, 0xFF, sizeof data);
        const size_t end = std::min<size_t>(m->hw.length, sizeof m->payload);
        // A length of 17 copies 15 bytes to data[0] through data[14], and a length of 2 or less
        // copies nothing. The limit on end keeps the copy inside the payload whatever length the
        // reply claims.
        if (end > 2) std::memcpy(data, m->payload + 2, std::min<size_t>(end - 2, sizeof data));
        if (rc != 0) data[0] = char(0xFF);
        // False during the first pass, when replies go to processData. With two FRUids three reads
        // are out, and the third reply brings ack_count to 0, which sets the flag below. Later
        // replies then go to addRiserVPD.
        if (writesToVPD) {
            vb.addRiserVPD(locid, data, fru);
            ack_count = 0;
        } else {
            vb.processData(locid, data, fru, BPAnum);
        }
        if (ack_count == 0) writesToVPD = true;
        return 0;
    }
    tracef("handleVPDresp: unrecognized type %d for frame %d cage %d\n", int(locid.type), int(locid.frame),
           int(locid.uid));
    return 0;
}

// Risers 0 to 15 map to FRU ids 160 to 175, the range isRiserfru accepts, so riser 3 is FRU 163.
// Events other than 1 are ignored.
int VPDget::riserCardPlugged(int riser, int event)
{
    if (event != 1 || riser < 0 || riser > 15) return 0;
    const unsigned char fru = (unsigned char)(160 + riser);
    // Until the first pass is complete the plug joins its FRU list: a read
    // of its own would use up one of the pass's replies. After it, the
    // reply goes straight to addRiserVPD.
    if (!writesToVPD) {
        if (std::find(FRUids.begin(), FRUids.end(), fru) == FRUids.end()) FRUids.push_back(fru);
        return 0;
    }
    ++ack_count;
    pkt.ReadEEPROM(locid, fru, 0, FRU_LEN, fru);
    pkt.QueueRequests(0);
    return 0;
}

void VPDget::printIt() const
{
    char bpa[32] = "";
    if (locid.type == BPA) std::snprintf(bpa, sizeof bpa, " BPA number %d ", BPAnum);
    tracef("VPDget object for frame %d cage %d type %d%s. Reads initiated %d Reads outstanding %d\n",
           int(locid.frame), int(locid.uid), int(locid.type), bpa, int(reads_initiated), ack_count);
    std::string line = "FRU list (size " + std::to_string(FRUids.size()) + "):";
    for (unsigned char f : FRUids) {
        char b[8];
        // The ids are traced in hex without a prefix, so FRU 160 shows as a0.
        std::snprintf(b, sizeof b, " %x ", unsigned(f));
        line += b;
    }
    traceit(line);
}
