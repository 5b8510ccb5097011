// Two request builders for bench work on the DIAGS queue; no path of the
// system calls them.

#include "MsgTypes.h"
#include "PktLib.h"
#include "TKR_Diag.h"
#include "Tkr_MSG.h"

namespace {

// Chip 7 of cage 1, port 4: a port that stays on the board, so the tests
// need no riser card.
constexpr uint32_t kPrimeLoc = 23;
constexpr uint32_t kPrimePort = 4;

template <class M>
int prime(PktLib& pkt, uint8_t type)
{
    M* m = new M();
    m->hw.msgtype = type;
    m->location_id = loc_id_t::fromWord(kPrimeLoc);
    m->port = kPrimePort;
    return pkt.ReQueueMsg(DIAGS_MSGQ, m);
}

}  // namespace

int primeLC(PktLib& pkt) { return prime<LineContTest_MSG>(pkt, EXT_LINE_TEST); }

int primeLV(PktLib& pkt) { return prime<LinkVerTest_MSG>(pkt, EXT_LINK_TEST); }
