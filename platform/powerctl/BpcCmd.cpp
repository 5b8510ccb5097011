#include "BpcCmd.h"

#include "HwServrComm.h"

namespace {

// BPC command 0x9c: the frame's cage list, 19-byte entries {cage type,
// MTMS[16], power status, owning cage}; entry 0 is the BPA itself.
constexpr unsigned char CMD_CAGE_LIST = 0x9c;
constexpr std::size_t ENTRY_MTMS = 1, MTMS_LEN = 16;
constexpr unsigned char BPA_ITSELF = 0xff;

}  // namespace

BpcCmd::BpcCmd() : hs(std::make_unique<HwServrComm>()) {}

BpcCmd::~BpcCmd() = default;

int BpcCmd::getBpaMtms(unsigned long vport, std::string& mtms)
{
    mtms.clear();
    unsigned char cmd[2] = {CMD_CAGE_LIST, 0x00};
    int rc = 0;
    unsigned char* reply = hs->retriveBpaPassThruCmd(&rc, vport, BPA_ITSELF, true, cmd, sizeof cmd);
    // payload_length counts the BPC's status and sequence bytes too.
    std::size_t data = hs->payload_length >= 2 ? hs->payload_length - 2u : 0u;
    if (rc == 0 && reply && data >= ENTRY_MTMS + MTMS_LEN)
        mtms.assign(reinterpret_cast<const char*>(reply) + ENTRY_MTMS, MTMS_LEN);
    else if (rc == 0)
        rc = -1;  // a reply too short to hold the frame's entry
    hs->deletePayload();
    return rc;
}
