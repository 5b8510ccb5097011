/*
 * Holds the state and register traffic shared by the objects that talk to one switch board. A
 * request goes out through pkt and leaves an entry in ack_list; the reply handler takes that entry
 * out again, even for a failed reply, so OutstandingAcks tells whether the object still waits.
 * Location ids read from the chips go to checkNbrRcvd, which combines them with port_ids_rcvd and
 * the stored link status and records the link in devDB. The port ids of a chip must therefore be
 * stored before its location ids are checked. Adapters still to be brought in are collected in
 * node_links.
 */
#include "Switch.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "QjEventLog.h"
#include "SwitchInit.h"
#include "TKR_Glob.h"

namespace {

// Indexed by S_ACK_type_t in printACKs, so the order here must follow the enum and a new reply
// kind needs a name at the same position.
const char* const ackNames[SW_MAX_ACK_TYPE] = {"JRead",    "JReadConnx", "JWrite",   "JWriteMulti", "JWriteMask",
                                               "QRiser",   "QI2C",       "QDcaStat", "QRiserBist",  "DCARead"};

// Network, plane and type are left out of the comparison, so two locations that differ only in
// those fields still count as the same chip.
bool sameChip(const loc_id_t& a, const loc_id_t& b)
{
    return a.frame == b.frame && a.uid == b.uid && a.chip == b.chip;
}

}  // namespace

void syseventf(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vformatLine(buf, sizeof buf, fmt, ap);
    va_end(ap);
    sysevent(buf);
}

Switch::Switch(loc_id_t loc) : locid(loc) {}

// The chip field starts at 0 because the object stands for the whole board; chipLoc fills it in
// for a single chip. optype keeps its default OP_INIT here.
Switch::Switch(unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage)
{
    locid.network = network;
    locid.plane = plane;
    locid.type = type;
    locid.frame = frame;
    locid.uid = cage;
    locid.chip = 0;
}

loc_id_t Switch::chipLoc(unsigned chip) const
{
    loc_id_t l = locid;
    l.chip = chip;
    return l;
}

// Packs the location into fixed fields: port in bits 0-3, chip 4-7, card 8-11, type 12-15, cage
// type 16-19, cage from bit 20 and frame from bit 28. Frame 2, cage 5, type 3, card 0, chip 6,
// port 1 gives 0x20503061. Port, chip, card and type are cut to four bits; the cage is not masked,
// so it must stay below 256 to keep out of the frame bits.
uint64_t Switch::fruLoc(unsigned port, unsigned chip, unsigned card, unsigned type) const
{
    return (uint64_t(locid.frame) << 28) | (uint64_t(locid.uid) << 20) | (uint64_t(SWITCH_CG) << 16) |
           (uint64_t(type & 0xF) << 12) | (uint64_t(card & 0xF) << 8) | (uint64_t(chip & 0xF) << 4) |
           uint64_t(port & 0xF);
}

void Switch::hwError(const char* op, uint8_t component, uint16_t code, uint64_t fru, const char* text)
{
    try {
        QjSwtHWErrLog(component, code, REPORT_ERROR, fru, text, nullptr, 0);
    } catch (int e) {
        tracef("%s: errlog exception %d\n", op, e);
    }
}

// Leaves ack_list alone, so a JREAD entry is released only by an override such as the one in
// SwitchEvent.
int Switch::SwJtagReadResp(SwJtagRead_MSG*) { return 0; }

int Switch::checkSendEnables(unsigned, uint32_t) { return 0; }

void Switch::addACK(S_ACK_type_t type, unsigned int value)
{
    // Duplicates are kept on purpose of the count: two requests for the same register make two
    // entries, and each removeACK takes one away. The unsigned cast turns a negative type into a
    // large number, so one comparison covers both ends of the range.
    if (unsigned(type) < SW_MAX_ACK_TYPE) ack_list[type].push_back(value);
}

void Switch::removeACK(S_ACK_type_t type, unsigned int value)
{
    if (unsigned(type) >= SW_MAX_ACK_TYPE) return;
    auto& l = ack_list[type];
    auto it = std::find(l.begin(), l.end(), value);
    if (it != l.end()) l.erase(it);
}

bool Switch::findACK(S_ACK_type_t type, unsigned int value) const
{
    if (unsigned(type) >= SW_MAX_ACK_TYPE) return false;
    const auto& l = ack_list[type];
    return std::find(l.begin(), l.end(), value) != l.end();
}

bool Switch::OutstandingAcks() const
{
    for (const auto& l : ack_list)
        if (!l.empty()) return true;
    return false;
}

// The two low bits give the riser kind and the three high bits qualify it; bits 2-4 are ignored.
// With low bits 3 there is no usable riser: 0x03 is RIS_NONE, 0x83 and 0xA3 are RIS_WRAPPED, 0x43
// is RIS_ERROR. Otherwise the high bits must be exactly 0x80, so 0x80 is RIS_LDC, 0x81 RIS_FBC,
// 0x82 RIS_OPT, while 0xA2 is RIS_ERROR.
riser_type_t Switch::decodeRiserByte(unsigned char b)
{
    unsigned low = b & 3, high = b & 0xE0;
    if (low == 3) {
        if (high == 0x00) return RIS_NONE;
        if (high == 0x80 || high == 0xA0) return RIS_WRAPPED;
        return RIS_ERROR;
    }
    if (high != 0x80) return RIS_ERROR;
    return low == 0 ? RIS_LDC : low == 1 ? RIS_FBC : RIS_OPT;
}

// Leaves ack_list to the caller, which has to remove the entries of the failed request itself.
// Codes without a case are returned without a trace.
int Switch::DCApktError(DCA_MSG* m)
{
    TKR_Glob::Trace("int Switch::DCApktError(DCA_MSG*)");
    const char* me = "DCApktError";
    int rc = m->GetRet();
    switch (rc) {
    case 8:
    case 5:
        if (m->dca.status[3] & 0x80)
            tracef("%s: remote error - malformed packet\n", me);
        else
            tracef("%s: remote error. Status bytes %02x %02x %02x\n", me, m->dca.status[3], m->dca.status[2],
                   m->dca.status[1]);
        break;
    case 1:
        tracef("%s: Hardware Server Error\n", me);
        break;
    case 4:
        tracef("%s: Frame Down Error for frame %d. Updating Device DB\n", me, int(locid.frame));
        // The one case that changes state: both the database and this object record the loss, so
        // later code can see it from either side.
        devDB.setStatuses(locid, UNREACHABLE_ON_SERVICE_NETWORK);
        state = S_FRAME_DOWN;
        break;
    default:
        break;
    }
    return rc;
}

void Switch::printACKs()
{
    tracef("Outstanding responses for switch f%d-%d:\n", int(locid.frame), int(locid.uid));
    for (unsigned t = 0; t < SW_MAX_ACK_TYPE; ++t) {
        if (ack_list[t].empty()) continue;
        tracef(" Jtype %s  registers:", ackNames[t]);
        // The kinds up to JWRITEM hold register addresses worth printing; for the queries after it
        // only the number of entries is shown.
        if (t <= JWRITEM) {
            for (uint32_t v : ack_list[t]) tracef(" %02x", v);
            traceit("\n");
        } else {
            tracef(" list size is %d\n", int(ack_list[t].size()));
        }
    }
}

void Switch::updateSendEnables(uint32_t value, unsigned chip)
{
    TKR_Glob::Trace("virtual void Switch::updateSendEnables(uint32_t, unsigned int)");
    // The port mask lands in bits 8-15 and is ORed in, so bits already set in value stay on. Value
    // 0x00000001 with port mask 0xC0 writes 0x0000C001.
    uint32_t out = value | (uint32_t(sendEnablePortmask) << 8);
    pkt.SwJtagWrite(locid, (unsigned char)(1u << chip), {zrk_register_t(0x1F, out)}, 0, 0);
    addACK(JWRITE, 0x1F);
    pkt.QueueRequests(0);
    tracef("%s: set send enables for f%d-%d %d: reg in %08x portmask %x reg out %08x\n", "Switch::updateSendEnables",
           int(locid.frame), int(locid.uid), int(chip), value, unsigned(sendEnablePortmask), out);
}

int Switch::SwJtagMaskResp(SwJtagMask_MSG* m)
{
    TKR_Glob::Trace("virtual int Switch::SwJtagMaskResp(SwJtagMask_MSG*)");
    unsigned n = m->dca.regcnt;
    tracef("Handling response to Jtag write/mask, f%d-%d (%d regs)\n", int(locid.frame), int(locid.uid), int(n));
    if (m->GetRet() == 0) {
        for (unsigned i = 0; i < n; ++i)
            for (unsigned chip = 0; chip < 8; ++chip) {
                // regcnt applies to the message as a whole, while a chip's own list may be
                // shorter, so each list is checked before it is indexed.
                if (i >= m->regvals[chip].size()) continue;
                const zrk_register_t& r = m->regvals[chip][i];
                tracef("SwitchEvent::%s entered for chip %d register %02x, value %08x\n", "SwJtagMaskResp", int(chip),
                       r.addr, r.value);
                removeACK(JWRITEM, r.addr);
            }
        return 0;
    }
    tracef("%s: error (%02x %02x %02x ) in msg from f%d-%d\n", "SwJtagMaskResp", m->dca.status[3], m->dca.status[2],
           m->dca.status[1], int(locid.frame), int(locid.uid));
    // A failed reply must release its entries too, or OutstandingAcks would stay true for good.
    // The break takes one entry per register index, from the first chip that lists it.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned chip = 0; chip < 8; ++chip)
            if (i < m->regvals[chip].size()) {
                removeACK(JWRITEM, m->regvals[chip][i].addr);
                break;
            }
    DCApktError(m);
    return 12;   // RC_PACKET_ERROR
}

// Only a recorded, non-empty neighbour counts; the link statuses are traced but do not influence
// the mask. Neighbours on ports 0 and 2 give 0x80 | 0x20 = 0xA0.
unsigned char Switch::getActiveNodePorts(unsigned chip)
{
    unsigned char mask = 0;
    loc_id_t l = chipLoc(chip);
    for (unsigned p = 0; p < 4; ++p) {
        loc_id_t nbr;
        unsigned np = 0;
        if (devDB.getNeighbor(l, p, nbr, np) != 0 || emptyLocation(nbr)) continue;
        mask |= (unsigned char)(0x80u >> p);
        tracef("getActiveNodePorts: f%d-%d %d %d status is %s\tf%d-%d %d %d status is %s\n", int(l.frame), int(l.uid),
               int(chip), int(p), DeviceDB::statString(devDB.getStatus(l, p)), int(nbr.frame), int(nbr.uid),
               int(nbr.chip), int(np), DeviceDB::statString(devDB.getStatus(nbr, np)));
    }
    return mask;
}

// Call this before linkNeighbors, while the database still holds the old partners. If L was linked
// to A and A still points back at L, A's entry is zeroed, so that after L is linked to N no third
// port claims L. The same is done for N. The entries of L and N themselves stay as they are, for
// linkNeighbors to replace.
bool Switch::consistencyCheck(loc_id_t& L, unsigned LP, loc_id_t& N, unsigned NP)
{
    tracef("consistencyCheck: input loc f%d-%d %d %d and nbr f%d-%d %d %d\n", int(L.frame), int(L.uid), int(L.chip),
           int(LP), int(N.frame), int(N.uid), int(N.chip), int(NP));
    // Clears the neighbour of X's neighbour when it still points back at X.
    auto unhook = [](loc_id_t& X, unsigned XP, bool stopWhenMissing) {
        loc_id_t A, AA;
        unsigned AP = 0, AAP = 0;
        if (devDB.getNeighbor(X, XP, A, AP) != 0) {
            if (stopWhenMissing) return false;
        }
        devDB.getNeighbor(A, AP, AA, AAP);
        tracef("                  devDB nbr of f%d-%d %d %d is f%d-%d %d %d\n", int(X.frame), int(X.uid), int(X.chip),
               int(XP), int(A.frame), int(A.uid), int(A.chip), int(AP));
        tracef("                  devDB nbr of f%d-%d %d %d is f%d-%d %d %d\n", int(A.frame), int(A.uid), int(A.chip),
               int(AP), int(AA.frame), int(AA.uid), int(AA.chip), int(AAP));
        // Both chip and port must point back at X; when A has been linked elsewhere in the
        // meantime, its newer entry is kept.
        if (sameChip(AA, X) && AAP == XP) {
            devDB.setNeighbor(A, AP, loc_id_t(), 0);
            tracef("consistencyCheck: setting f%d-%d %d %d nbr to zeroes\n", int(A.frame), int(A.uid), int(A.chip),
                   int(AP));
        }
        return true;
    };
    unhook(L, LP, false);
    unhook(N, NP, true);
    return true;
}

int Switch::checkNbrRcvd(unsigned chip, unsigned port, uint32_t value)
{
    TKR_Glob::Trace("virtual int Switch::checkNbrRcvd(unsigned int, unsigned int, uint32_t)");
    const char* me = "Switch::checkNbrRcvd";
    loc_id_t M = chipLoc(chip);
    devDB.getDevType(M);
    loc_id_t N = loc_id_t::fromWord(value);
    // Each port has one nibble in the port-id register, port 0 in the top one. Port 2 is shifted
    // by 28 - 8 = 20, which yields bits 20-23.
    unsigned NP = (port_ids_rcvd[chip & 7] >> (28 - 4 * (port & 7))) & 0xF;
    tracef("%s: nw %d pl %d f%d-%d chip %d port %d to nw %d pl %d f%d-%d chip %d port %d (%08x)\n", me, int(M.network),
           int(M.plane), int(M.frame), int(M.uid), int(chip), int(port), int(N.network), int(N.plane), int(N.frame),
           int(N.uid), int(N.chip), int(NP), value);

    // An adapter that announces no frame yet: the database knows it.
    if (N.frame == 0 && N.type == SMA && devDB.getStatus(M, port) == INITIALIZED) {
        loc_id_t D;
        unsigned DP = 0;
        devDB.getNeighbor(M, port, D, DP);
        N = D;
        NP = DP;
        // The stored adapter confirms the link, so nothing needs writing. When the database has
        // something other than an adapter, its values go on through the checks below in place of
        // the received ones.
        if (N.type == SMA) {
            tracef("%s: f%d-%d %d %d is neighbor of f%d-%d %d %d\n", me, int(N.frame), int(N.uid), int(N.chip), int(NP),
                   int(M.frame), int(M.uid), int(chip), int(port));
            return 0;
        }
    }

    // A nibble can hold up to 15 but a chip has ports 0-7 only. Cage 0 is accepted for adapters
    // and refused for other types.
    if (N.frame == 0 || (N.uid == 0 && N.type != SMA) || NP > 7) {
        syseventf("%s: received location id register does not contain valid neighbor information (%01x %01x %01x %04x "
                  "%02x %01x)\n",
                  me, unsigned(N.network), unsigned(N.plane), unsigned(N.type), unsigned(N.frame), unsigned(N.uid),
                  unsigned(N.chip));
        int rc = devDB.setStatus(M, port, UNKNOWN_NEIGHBOR);
        if (rc != 0) {
            syseventf("%s: setStatus rc %d for frame %d cage %d chip %d port %d\n", me, rc, int(M.frame), int(M.uid),
                      int(chip), int(port));
            // The only path that returns 3; status writes further down do not affect the return
            // value.
            return 3;
        }
        return 0;
    }

    // The receiver state of the port has to be in the database before its location id arrives,
    // since with another status the neighbour is not recorded.
    status_t st = devDB.getStatus(M, port);
    if (st != RCVR_GOOD && st != INITIALIZED) {
        syseventf("%s: frame %d cage %d chip %d port %d link status %d, not recording neighbor info\n", me,
                  int(M.frame), int(M.uid), int(chip), int(port), int(st));
        return 0;
    }

    // The port received its own id, so the cable leads back to itself. It is linked to itself and
    // marked WRAPPED before the ordinary neighbour logic can treat it as a link between two ports.
    if (NP == port && sameChip(N, M)) {
        tracef("%s: frame %d cage %d chip %d port %d is wrapped\n", me, int(M.frame), int(M.uid), int(chip), int(port));
        devDB.linkNeighbors(M, port, M, port);
        devDB.setStatus(M, port, WRAPPED);
        return 0;
    }

    loc_id_t D;
    unsigned DP = 0;
    if (devDB.getNeighbor(M, port, D, DP) == 0 && !emptyLocation(D)) {
        // The received ids agree with the database, so the link is confirmed and both ends become
        // INITIALIZED.
        if (sameChip(D, N) && DP == NP) {
            devDB.setStatus(M, port, INITIALIZED);
            devDB.setStatus(D, DP, INITIALIZED);
            return 0;
        }
        syseventf("Neighbor regs from frame %d cage %d chip %d port %d do not match devDB\n", int(M.frame), int(M.uid),
                  int(chip), int(port));
        syseventf("Neighbor regs are frame %d cage %d chip %d port %d, devDB has frame %d cage %d chip %d port %d\n",
                  int(N.frame), int(N.uid), int(N.chip), int(NP), int(D.frame), int(D.uid), int(D.chip), int(DP));
        // Must run before the new link is stored: afterwards getNeighbor would return N and the
        // old partner's stale pointer could no longer be found.
        consistencyCheck(M, port, N, NP);
        devDB.linkNeighbors(M, port, N, NP);
        return 0;
    }

    devDB.linkNeighbors(M, port, N, NP);
    // Reached only when no neighbour was stored before, so the adapter handling below is not
    // repeated for a link that is already known. It applies to node ports, and only when the
    // database knows the adapter chip.
    if (M.type == NSB && chip >= 4 && port < 4 && devDB.DeviceChipExists(N) != 0) {
        if (devDB.getRouteTableTopology(N) != 0) {
            tracef("%s: route table valid for f%d-%d SMA %d\n", me, int(N.frame), int(N.uid), int(N.chip));
            SMAstate_t s;   // scn and epid 0xFFF, network 0, valid 0 until read
            devDB.getScratchData(N, s);
            if (s.valid == 1) {
                // An adapter with a route table keeps the endpoint id found in its scratch data,
                // provided the map still has that id free for it.
                if (EPmap.isAvailableEPid(N, s.epid)) {
                    int rc = EPmap.addToMap(N, s.epid, s.scn);
                    if (rc == 0)
                        tracef("%s: add f%d-%d SMA %d to EP map, epid %d scn %d\n", me, int(N.frame), int(N.uid),
                               int(N.chip), int(s.epid), int(s.scn));
                    else
                        tracef("%s: failed to add f%d-%d SMA %d to EP map, epid %d scn %d\n, rc=%d", me, int(N.frame),
                               int(N.uid), int(N.chip), int(s.epid), int(s.scn), rc);
                } else {
                    tracef("%s: epid %d not available for f%d-%d SMA %d, not adding to EP map\n", me, int(s.epid),
                           int(N.frame), int(N.uid), int(N.chip));
                }
            } else {
                tracef("%s: no scratchpad data for f%d-%d SMA %d\n", me, int(N.frame), int(N.uid), int(N.chip));
            }
        } else {
            tracef("%s: bring f%d-%d SMA %d into network\n", me, int(N.frame), int(N.uid), int(N.chip));
            node_lnk_t l;
            l.loc = N;
            // The adapter's own port is left open here; the switch end of the link is complete.
            l.port = INVALID_PORT;
            l.sw_nbr_loc = M;
            l.sw_nbr_port = port;
            l.lnkup_type = SMA_NEW;
            node_links.push_back(l);
        }
    }
    return 0;
}

// Gives each chip its own location word in a single request: entry i of values is the board
// location with chip i. Without a network nothing is sent and no reply is expected.
int Switch::writeLocids(unsigned char user1, unsigned char user2)
{
    const char* me = "updateSwitchLocids";
    if (devDB.getNetworkPlane(locid) == DB_NO_NETWORK) {
        tracef("%s no network (%d/%d) for f%d-%d, returning\n", me, int(locid.network), int(locid.plane),
               int(locid.frame), int(locid.uid));
        return 0;
    }
    tracef("%s with %d/%d for f%d-%d\n", me, int(locid.network), int(locid.plane), int(locid.frame), int(locid.uid));
    std::vector<unsigned> values;
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) values.push_back(chipLoc(chip).word());
    pkt.SwJtagMulti(locid, ALL_CHIPS, R_LOCID, values, user1, user2);
    // One entry covers all eight chips, because they are written by one multi-write.
    addACK(JWRITED, R_LOCID);
    pkt.QueueRequests(0);
    return 0;
}
