#ifndef PKTLIB_FAMILY_H
#define PKTLIB_FAMILY_H

// Header steps shared by the BPA, DCA and CSP request builders of PktLib.
// Internal to the builder files.

#include <cstdint>

#include "MSG.h"
#include "PktLib.h"

namespace pktfamily {

// BPA command: the frame's power controller, cage byte 0xFF. BPA and DCA
// requests carry the external client of the builder.
inline void bpaHeader(PktLib& p, MSG* m, uint8_t type, uint32_t vport, uint16_t length,
                      loc_id_t loc)
{
    p.FillHeader(m, type, HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, HS_BPA_CAGEID, vport, length, loc);
    m->clientfd = p.client;
    m->user1 = p.user;
}

// DCA command inside BPA command 0x71: payload bytes 1-6 and the header.
// DCA requests are resent up to three times.
inline void dcaHeader(PktLib& p, DCA_MSG* m, uint8_t type, uint8_t major, uint8_t minor,
                      uint16_t length, loc_id_t loc)
{
    p.FillHeader(m, type, HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, uint8_t(loc.uid), loc.frame,
                 length, loc);
    m->clientfd = p.client;
    m->user1 = p.user;
    m->retry = 3;
    m->dca.bpaseq = 0;
    m->dca.cageid = uint8_t(loc.uid);
    m->dca.srcid = 0;
    m->dca.seqnum = 0;
    m->dca.major = major;
    m->dca.minor = minor;
}

// Service-processor command: command, resource and opcode in bytes 5-7.
inline void cspHeader(PktLib& p, MSG* m, uint8_t type, uint32_t vport, uint16_t length,
                      loc_id_t loc, uint8_t cmd, uint8_t res, uint8_t op)
{
    p.FillHeader(m, type, HS_CSP_PASS_THROUGH, CSP_REQUEST, uint8_t(loc.uid), vport, length, loc);
    m->payload[5] = cmd;
    m->payload[6] = res;
    m->payload[7] = op;
}

// Bytes 8-15 of a request to one adapter: selection by device number,
// then the device of loc.chip.
inline void adapterSelect(MSG* m, loc_id_t loc)
{
    m->payload[8] = 1;
    m->payload[9] = 0;
    m->payload[10] = 0;
    m->payload[11] = 0;
    wire::put32be(m->payload + 12, MSG::ChipToDev(loc.chip));
}

}  // namespace pktfamily

#endif
