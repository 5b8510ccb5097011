// CSPInit's construction and its table work inside the download window:
// the MP_FLAGS and microcode-level reads, the adapter init table write, the
// valid-flag write, the scratchpad and the hand-over of the adapters to the
// route manager.
#include "CspInit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "CSP_MSGs.h"
#include "CspTables.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"

using namespace csptable;

namespace {

// The full adapter init table: bytes 32-8191 cleared, then the 56 records
// in pieces the request envelope can carry.
constexpr unsigned INIT_TABLE_BYTES = 8160;
constexpr unsigned RECORDS_PER_WRITE = 40;
constexpr unsigned INIT_TABLE_SLOTS = 66;
// The MP_FLAGS bytes a reset clears: the flags and every adapter's words.
constexpr unsigned MP_FLAGS_RESET_BYTES = 160;

int fr(const loc_id_t& l) { return int(l.frame); }
int cg(const loc_id_t& l) { return int(l.uid); }

unsigned fileOf(MSG* m)
{
    if (auto* o = dynamic_cast<OpenReadTable_MSG*>(m)) return o->fileid;
    if (auto* o = dynamic_cast<OpenWriteTable_MSG*>(m)) return o->fileid;
    if (auto* r = dynamic_cast<ReadTableEntries_MSG*>(m)) return r->fileid;
    if (auto* w = dynamic_cast<WriteTableEntries_MSG*>(m)) return w->fileid;
    if (auto* c = dynamic_cast<CloseTableEntries_MSG*>(m)) return c->fileid;
    return 0;
}

bool failed(MSG* m) { return m == nullptr || m->returncode != 0; }
unsigned user1Of(MSG* m) { return m != nullptr ? unsigned(m->hw.user1) : 0u; }

}  // namespace

CSPInit::CSPInit(loc_id_t loc) : SMAEvent(loc) { TKR_Glob::Trace("CSPInit::CSPInit(loc_id_t)"); }

CSPInit::CSPInit(unsigned int network, unsigned int plane, unsigned int type, unsigned int frame,
                 unsigned int cage)
{
    TKR_Glob::Trace("CSPInit::CSPInit(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int)");
    locid.network = network;
    locid.plane = plane;
    locid.type = type;
    locid.frame = frame;
    locid.uid = cage;
}

CSPInit::~CSPInit() = default;

namespace {

// The adapter of chip c of the CEC, without network and plane.
loc_id_t adapterOf(const loc_id_t& cec, unsigned c)
{
    loc_id_t l = frameCage(cec.frame, cec.uid, SMA);
    l.chip = c;
    return l;
}

void takeOne(unsigned int& outstanding)
{
    if (outstanding > 0) --outstanding;
}

}  // namespace

void CSPInit::resetCSPtables()
{
    tracef("%s: zeroing MP_FLAGS_LID for frame %d cage %d\n", "CSPInit::resetCSPtables", fr(locid), cg(locid));
    pkt.OpenWriteTable(locid, MP_FLAGS, MP_Flags::OFFSET, MP_FLAGS_RESET_BYTES, OPEN_CLEAR, UNCOUNTED, 0);
    pkt.CloseTableEntries(locid, MP_FLAGS, COMMIT, UNCOUNTED, 0);
    pkt.QueueRequests(0);
}

void CSPInit::CspBeginDownloadResp(CSP_MSG* m)
{
    const char* me = "CSPInit::CspBeginDownloadResp";
    changeCecState(me, cec_state == IPL_READY ? IPL_DOWNLOAD : DOWNLOAD);
    if (!TKR_Glob::isaQMV()) return;
    removeACK(BEGIN_DLOAD, 8);
    const unsigned user1 = user1Of(m);
    if (user1 == UCODE_BEGIN) {
        writeUcodeImage();
        return;
    }
    if (!downloadWindowOpened) return;
    if (resetScratchPads || TKR_Glob::verifyMode) resetCSPtables();
    const unsigned char corr = user1 == TAKEOVER ? TAKEOVER : 0;
    if (corr == TAKEOVER) TakeOverDataOutstanding += 3;
    tracef("%s: Read 0x%x bytes starting at offset 0x%x from table id %d\n", me, unsigned(MP_Flags::SIZE),
           MP_Flags::OFFSET, int(MP_FLAGS));
    readTable(MP_FLAGS, MP_Flags::OFFSET, unsigned(MP_Flags::SIZE), corr);
    // The installed microcode level: bytes 8-15 of table 8.
    readTable(UCODE, 8, 8, 0);
    operationCount += 6;
    pkt.QueueRequests(0);
}

void CSPInit::readTable(unsigned file, unsigned offset, unsigned size, unsigned char user1)
{
    pkt.OpenReadTable(locid, file, user1);
    addACK(TBL_OPEN, file);
    pkt.ReadTableEntries(locid, file, offset, size, user1);
    addACK(TBL_READ, file);
    pkt.CloseTableEntries(locid, file, END_READ, user1, 0);
    addACK(TBL_CLOSE, file);
}

void CSPInit::tableFailed(const char* caller)
{
    tablesFailed = true;
    bringUpFailed(caller, "a table operation");
    // Nothing more is written in this window: give the use back now rather
    // than hold the window until the service processor's own time-out.
    releaseWindow();
}

void CSPInit::regsWriteFailed(const char* caller)
{
    ++RegsTableWriteErrors;
    --operationCount;
    if (operationCount == 0) RegsLidWriteInProgress = true;
    tableFailed(caller);
}

void CSPInit::TableOpenReadResp(CSP_MSG* m)
{
    const char* me = "CSPInit::TableOpenReadResp";
    const unsigned table = fileOf(m);
    removeACK(TBL_OPEN, table);
    if (failed(m)) {
        CSPpktError(m);
        if (user1Of(m) == TAKEOVER && (table == MP_FLAGS || table == SCRATCHPAD)) takeOne(TakeOverDataOutstanding);
        if (table == MP_FLAGS || table == UCODE) {
            --operationCount;
            tableFailed(me);
        }
        return;
    }
    const bool takeover = user1Of(m) == TAKEOVER;
    switch (table) {
    case MP_FLAGS:
        if (takeover) takeOne(TakeOverDataOutstanding);
        --operationCount;
        break;
    case INIT_TABLE: break;
    case SCRATCHPAD:
        if (takeover) takeOne(TakeOverDataOutstanding);
        break;
    case UCODE: --operationCount; break;
    default: tracef("%s: invalid fileid %d\n", me, int(table)); break;
    }
}

void CSPInit::mpFlagsRead(const MP_Flags& f, bool takeover)
{
    const char* me = "CSPInit::TableReadResp";
    tracef("%s: MP regs lid valid: %d MP flags lid valid: %d\n", me, int(f.RegsLIDvalid), int(f.FlagLIDvalid));
    MP_FlagsLIDread = true;
    if (takeover) takeOne(TakeOverDataOutstanding);
    if (f.FlagLIDvalid != 0) {
        std::string line = "Path table valid flags: ";
        for (unsigned c = 0; c < 8; ++c) {
            RouteTableValid[c] = f.PathTblEntryValid[c];
            devDB.setRouteTableValid(adapterOf(locid, c), RouteTableValid[c]);
            line += std::to_string(RouteTableValid[c]) + " ";
        }
        traceit(line + "\n");
    }
    if (f.RegsLIDvalid != 0) {
        // An adapter the scratchpad names but that no longer works needs
        // its init records rewritten.
        bool valid = true;
        for (unsigned c = 0; c < 8; ++c)
            if (SMAstate[c].valid == 1 && !functional[c]) valid = false;
        MP_RegsLIDvalid = valid;
    }
    --operationCount;
}

void CSPInit::scratchpadRead(const SMAstate_t (&entries)[8], bool takeover)
{
    const char* me = "CSPInit::TableReadResp";
    if (takeover) takeOne(TakeOverDataOutstanding);
    for (unsigned c = 0; c < 8; ++c) {
        const SMAstate_t& e = entries[c];
        SMAstate[c] = e;
        loc_id_t loc = adapterOf(locid, c);
        if (e.valid == 1) {
            devDB.setScratchData(loc, e);
            loc.network = e.network;
            const int known = EPmap.getEPinfo(loc);
            if (!SmaRemoved[c] && known != 0 && known != 1) EPmap.addInfoEntries(loc, e.epid);
            continue;
        }
        devDB.setScratchData(loc, SMAstate_t());
        if (e.scn == 0 && e.epid == 0) {
            // Never written: whatever the map held for it is stale.
            loc.network = 1;
            EPmap.removeLoc(loc);
            devDB.setEPid(loc, 4095);
        }
    }
    tracef("%s: Read scratchpad from CSP: \n", me);
    printCSPscratchpad();
}

void CSPInit::TableReadResp(CSP2_MSG* m)
{
    const char* me = "CSPInit::TableReadResp";
    auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
    const unsigned table = fileOf(m);
    removeACK(TBL_READ, table);
    const bool takeover = user1Of(m) == TAKEOVER;
    const uint8_t* data = r != nullptr ? r->dataoffset : nullptr;
    const size_t count = r != nullptr ? r->bytecount : 0;
    bool bad = failed(m) || data == nullptr;
    if (bad) CSPpktError(m);
    switch (table) {
    case MP_FLAGS: {
        MP_Flags f;
        if (!bad && !MP_Flags::decode(data, count, f)) {
            tracef("%s: short MP_FLAGS reply (%d bytes) for f%d-%d\n", me, int(count), fr(locid), cg(locid));
            bad = true;
        }
        if (bad) {
            if (takeover) takeOne(TakeOverDataOutstanding);
            --operationCount;
            tableFailed(me);
            return;
        }
        mpFlagsRead(f, takeover);
        return;
    }
    case SCRATCHPAD: {
        SMAstate_t e[8];
        if (!bad && !CspScratchpad::decode(data, count, e)) {
            tracef("%s: short scratchpad reply (%d bytes) for f%d-%d\n", me, int(count), fr(locid), cg(locid));
            bad = true;
        }
        if (!bad)
            scratchpadRead(e, takeover);
        else if (takeover)
            takeOne(TakeOverDataOutstanding);
        return;
    }
    case UCODE: {
        --operationCount;
        if (bad) {
            tableFailed(me);
            return;
        }
        // Up to 8 characters, not terminated when 8 long.
        const size_t n = count < 8 ? count : 8;
        const char* text = reinterpret_cast<const char*>(data);
        CS.changeUcodeLevel(locid, std::string(text, strnlen(text, n)));
        return;
    }
    case INIT_TABLE: return;
    default:
        if (!bad) tracef("TableReadResp: invalid fileid %d\n", int(table));
        return;
    }
}

// A table-3 open, write or close of the valid-flag write that went well.
void CSPInit::flagsReply(const char* caller, bool close)
{
    if (!close) tracef("%s entered for f%d-%d table %d\n", caller, fr(locid), cg(locid), int(MP_FLAGS));
    --operationCount;
    if (!close) tracef("%s: opCount is %d\n", caller, operationCount);
    if (operationCount != 0) return;
    if (!close) RegsLidWriteInProgress = true;
    // A failed flag write: the flags stay not valid, the adapters are not
    // handed over (the use went back at the failure).
    if (state == CSP_INIT_ERRORS) return;
    // The route manager is told first, so the scratchpad write it may
    // bring goes out before the window's end request.
    SmaNeedRoutes();
    releaseWindow();
    tracef("%s: window use count for f%d-%d is %d\n", caller, fr(locid), cg(locid), CS.getWindowUseCount(locid));
}

// The open and write replies of the table-4 and table-3 writes.
void CSPInit::writeReply(const char* caller, ACK_type_t kind, MSG* m)
{
    const unsigned table = fileOf(m);
    removeACK(kind, table);
    if (failed(m)) {
        CSPpktError(m);
        if (table == INIT_TABLE) {
            regsWriteFailed(caller);
        } else if (table == MP_FLAGS) {
            --operationCount;
            tableFailed(caller);
        }
        return;
    }
    if (table == INIT_TABLE)
        RegsLidWriteResp();
    else if (table == MP_FLAGS)
        flagsReply(caller, false);
}

void CSPInit::TableOpenWriteResp(CSP_MSG* m) { writeReply("CSPInit::TableOpenWriteResp", TBL_OPEN, m); }

void CSPInit::TableWriteResp(CSP2_MSG* m)
{
    // The microcode blocks share one entry, removed after the last reply.
    if (fileOf(m) == UCODE)
        ucodeBlockReply(m);
    else
        writeReply("CSPInit::TableWriteResp", TBL_WRITE, m);
}

void CSPInit::TableCloseResp(CSP_MSG* m)
{
    const char* me = "CSPInit::TableCloseResp";
    const unsigned table = fileOf(m);
    const unsigned user1 = user1Of(m);
    tracef("%s entered for table %d\n", me, int(table));
    removeACK(TBL_CLOSE, table);
    if (failed(m)) {
        CSPpktError(m);
        if (user1 == TAKEOVER && (table == MP_FLAGS || table == SCRATCHPAD)) takeOne(TakeOverDataOutstanding);
        switch (table) {
        case INIT_TABLE:
            ++RegsTableWriteErrors;
            --operationCount;
            tableFailed(me);
            break;
        case MP_FLAGS:
            --operationCount;
            tableFailed(me);
            break;
        case UCODE:
            if (user1 == CLOSE_DONE) {
                // Nothing was committed: the clean-up drops the object and
                // a later pass downloads again.
                ++UcodeTableWriteErrors;
                changeState(me, CSP_INIT_ERRORS);
            } else {
                --operationCount;
            }
            break;
        default: break;
        }
        return;
    }
    switch (table) {
    case MP_FLAGS:
        if (user1 == TAKEOVER) takeOne(TakeOverDataOutstanding);
        if (user1 != CLOSE_DONE) {
            --operationCount;  // the close of the read
            return;
        }
        flagsReply(me, true);
        if (state == CSP_INIT_ERRORS) return;
        if (cec_state == IPL_DOWNLOAD) changeCecState(me, IPL_READY);
        changeState(me, cec_state == IPL_READY ? CSP_INIT : CSP_WAIT_FOR_READY);
        return;
    case INIT_TABLE: RegsLidWriteResp(); return;
    case SCRATCHPAD:
        if (user1 == TAKEOVER) takeOne(TakeOverDataOutstanding);
        if (user1 != CLOSE_DONE) return;
        if (cec_state == IPL_READY || cec_state == IPL_DOWNLOAD) {
            if (cec_state == IPL_DOWNLOAD) changeCecState(me, IPL_READY);
            if (MP_RegsLIDvalid) changeState(me, CSP_INIT);
        } else {
            tracef("%s: Cec state %s - what to do ??\n", me, CecStateStr());
        }
        return;
    case UCODE:
        if (user1 == CLOSE_DONE)
            ucodeCommitted();
        else
            --operationCount;
        return;
    default: tracef("%s: invalid fileid %d\n", me, int(table)); return;
    }
}

int CSPInit::createRegsLID()
{
    const char* me = "CSPInit::createRegsLID";
    loc_id_t cec = adapterOf(locid, 0);
    unsigned char todId = 0;
    tod_personality = MSSlist.getPersonality(cec, todId);
    devDB.getNetworkPlane(cec);
    locid.network = cec.network;
    locid.plane = cec.plane;
    AdapInitTbl.reset(new MP_Regs(locid, tod_personality, todId, INIT_TABLE_SLOTS));
    AdapInitTbl->sma_present_mask = sma_present_mask;
    const unsigned size = AdapInitTbl->getTblStorage();
    if (size == 0) {
        tracef("%s: Storage allocation failure for Adapter Init Table - frame %d cage %d\n", me, fr(locid), cg(locid));
        return 18;
    }
    tracef("Adapter init table size is %d bytes (%d entries)\n", int(size), int(size / MP_Regs_Cmd_t::SIZE));
    for (unsigned chip = 0; chip < 8; ++chip)
        AdapInitTbl->createAdapterConfigEntries(chip, MP_Regs::EPID_FROM_MAP, MP_Regs::EPID_FROM_MAP);
    primary_osc = selectPrimarySMA();
    const std::vector<uint8_t> data = AdapInitTbl->tableBytes();
    pkt.OpenWriteTable(locid, INIT_TABLE, MP_Regs::adapterOffset(0), INIT_TABLE_BYTES, OPEN_CLEAR, 0, 0);
    addACK(TBL_OPEN, INIT_TABLE);
    ++operationCount;
    const unsigned piece = RECORDS_PER_WRITE * unsigned(MP_Regs_Cmd_t::SIZE);
    for (unsigned off = 0; off < data.size(); off += piece) {
        const unsigned bytes = std::min<unsigned>(piece, unsigned(data.size()) - off);
        pkt.WriteTableEntries(locid, INIT_TABLE, off, bytes, data.data() + off, 0, 0);
        addACK(TBL_WRITE, INIT_TABLE);
        ++operationCount;
        pkt.QueueRequests(0);
    }
    pkt.CloseTableEntries(locid, INIT_TABLE, COMMIT, 0, 0);
    addACK(TBL_CLOSE, INIT_TABLE);
    ++operationCount;
    pkt.QueueRequests(0);
    AdapInitTbl->printAdapterInitEntries(unsigned(AdapInitTbl->cmds.size()));
    return 0;
}

void CSPInit::RegsLidWriteResp()
{
    const char* me = "CSPInit::RegsLidWriteResp";
    --operationCount;
    tracef("%s: opCount is %d\n", me, operationCount);
    if (RegsTableWriteErrors != 0 || operationCount != 0) return;
    // FlagLIDvalid and RegsLIDvalid only: the route manager's words stay.
    uint8_t flags[8];
    wire::put32le(flags, 1);
    wire::put32le(flags + 4, 1);
    pkt.OpenWriteTable(locid, MP_FLAGS, MP_Flags::OFFSET, sizeof flags, OPEN_KEEP, 0, 0);
    addACK(TBL_OPEN, MP_FLAGS);
    pkt.WriteTableEntries(locid, MP_FLAGS, 0, sizeof flags, flags, 0, 0);
    addACK(TBL_WRITE, MP_FLAGS);
    pkt.CloseTableEntries(locid, MP_FLAGS, COMMIT, CLOSE_DONE, 0);
    addACK(TBL_CLOSE, MP_FLAGS);
    operationCount += 3;
    tracef("%s: sending Flags LID writes, opCount is %d\n", me, operationCount);
    pkt.QueueRequests(0);
}

void CSPInit::SmaNeedRoutes()
{
    const char* me = "CSPInit::SmaNeedRoutes";
    // A failed bring-up hands nothing over, whatever its late replies found.
    if (checkedForRouteDownload || state == CSP_INIT_ERRORS) return;
    checkedForRouteDownload = true;
    CecStates::cec_state_t shared = CecStates::UNKNOWN;
    CS.getCecState(locid, shared);
    topo_t topo;
    devDB.GetLogicalTopo(1, 0, topo);
    const unsigned nsbs = topo.num_NSBs;
    std::vector<unsigned> chips;
    devDB.getSMAchips(adapterOf(locid, 0), chips);
    tracef("%s: f%d-%d has %d adapters, state %s. Number of NSBs is %d\n", me, fr(locid), cg(locid),
           int(chips.size()), CecStates::stateName(shared), int(nsbs));
    const bool pastDownload = shared == CecStates::TABLES_LOCKED || shared == CecStates::IPL_READY ||
                              shared == CecStates::PENDING_WINDOW_RESPONSE || shared == CecStates::IPL_DOWNLOAD;
    struct Out {
        MSG* msg;
        std::list<loc_id_t>* list;
        bool* windowUse;
        const char* name;
        std::string chips;
    };
    auto* need = new SmaNeedRoutes_MSG();
    auto* chk = new SmaPathChk_MSG();
    auto* unused = new SmaNotUsed_MSG();
    Out outs[3] = {{need, &need->sma_list, &need->windowUse, "TK_SMANEEDSROUTES", ""},
                   {chk, &chk->sma_list, &chk->windowUse, "TK_SMAPATHCHK", ""},
                   {unused, &unused->sma_list, &unused->windowUse, "TK_SMANOTUSED", ""}};
    need->hw.msgtype = TK_SMANEEDSROUTES;
    chk->hw.msgtype = TK_SMAPATHCHK;
    unused->hw.msgtype = TK_SMANOTUSED;
    bool tablesToCome[8] = {};
    auto put = [&](Out& o, const loc_id_t& loc, unsigned c) {
        o.list->push_back(loc);
        o.chips += (o.chips.empty() ? "" : " ") + std::to_string(c);
        if (&o == &outs[0]) tablesToCome[c] = true;
    };
    for (unsigned c : chips) {
        if (c >= 8) continue;
        loc_id_t loc = adapterOf(locid, c);
        devDB.getNetworkPlane(loc);
        SMAstate_t st;
        if (devDB.getScratchData(loc, st) != 0) st = SMAstate_t();
        // A path-valid word of 0 never matches: no tables were downloaded.
        if (RouteTableValid[c] != 0 && RouteTableValid[c] == nsbs && st.valid == 1 && st.network != 0) {
            if (shared != CecStates::TABLES_LOCKED) put(outs[1], loc, c);
            continue;
        }
        unsigned short scn = 4095, epid = 4095;
        const bool known = EPmap.getEPinfo(loc, scn, epid) == 0;
        // Configured once (its scratchpad entry is written before its
        // tables are) but without the tables of this topology: a download
        // cut off. On a started CEC it gets them inside the window this
        // object holds, as a late adapter; a CEC not started gets them at
        // its bring-up after the IPL.
        const bool cutOff = st.valid == 1 && known && !eventBringsIn[c];
        if (pastDownload && !(cutOff && shared == CecStates::IPL_DOWNLOAD && downloadWindowOpened)) continue;
        if (pastDownload) {
            // Its tables go into flash and from there into the adapter,
            // which the boot download's flash writes alone do not reach.
            lateTables[c] = true;
            tracef("%s: SMA %d of f%d-%d has no tables for %d NSBs (path valid %d), downloading them as a late "
                   "adapter\n",
                   me, int(c), fr(locid), cg(locid), int(nsbs), int(RouteTableValid[c]));
            continue;
        }
        tracef("%s: SMA %d RouteTableValid flag %d CSP scratchpad valid %d epid %d (valid %d) nw %d\n", me, int(c),
               int(RouteTableValid[c]), int(st.valid), int(epid), known ? 1 : 0, int(loc.network));
        put(known ? outs[0] : outs[2], loc, c);
    }
    // The CEC's tables are committed (written now or found valid). An
    // adapter its own event object brings in is INITIALIZED by that, one
    // whose route download is still to come (the boot download's, a late
    // adapter's) once its tables are in.
    for (unsigned c = 0; c < 8; ++c) {
        const loc_id_t a = adapterOf(locid, c);
        if (lateTables[c]) {
            awaitingCommit[c] = false;
            awaitTables(a);
            sendLateAdapter(c);
            continue;
        }
        if (!awaitingCommit[c]) continue;
        awaitingCommit[c] = false;
        if (eventBringsIn[c]) continue;
        if (tablesToCome[c]) {
            awaitTables(a);
            continue;
        }
        devDB.setStatus(a, INITIALIZED);
        tablesAwaited.remove_if([&](const loc_id_t& l) { return sameFrameCage(l, a) && l.chip == a.chip; });
    }
    for (Out& o : outs) {
        if (o.list->empty()) {
            delete o.msg;
            continue;
        }
        o.msg->hw.id = ROUTE_MSGQ;
        o.msg->hw.loc = locid;
        // The route manager writes inside the window this object opened:
        // a use taken here for it keeps the window until the route manager
        // holds its own, whenever this object gives its use back.
        if (downloadWindowOpened) {
            *o.windowUse = true;
            tracef("%s: window use for the route manager, use count for f%d-%d is %d\n", me, fr(locid), cg(locid),
                   CS.handOverWindow(locid));
        }
        tracef("Enqueue %s for f%d-%d: sma_list size %d (smas %s)\n", o.name, fr(locid), cg(locid),
               int(o.list->size()), o.chips.c_str());
        pkt.ReQueueMsg(ROUTE_MSGQ, o.msg);
    }
    updateCSPscratchpad();
    printCSPscratchpad();
}

void CSPInit::sendLateAdapter(unsigned c)
{
    loc_id_t a = adapterOf(locid, c);
    devDB.getNetworkPlane(a);
    // The route manager takes its own use of the window this object holds;
    // the one taken here keeps it open until then.
    if (downloadWindowOpened) CS.handOverWindow(locid);
    sendTablesAgain(a, downloadWindowOpened, true);
}

int CSPInit::updateCSPscratchpad()
{
    const char* me = "CSPInit::updateCSPscratchpad";
    bool changed = false;
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t loc = adapterOf(locid, c);
        if ((sma_present_mask & (0x8000u >> c)) == 0) {
            SMAstate[c] = SMAstate_t();
            if (SmaRemoved[c]) changed = true;
            continue;
        }
        // Not valid before its init table is: a bring-up that reads the
        // scratchpad again (a restart, the service processor back) would
        // take the adapter as configured and never bring it in.
        if (eventBringsIn[c]) continue;
        devDB.getNetworkPlane(loc);
        if (loc.network == 0) {
            tracef("%s: No network for f%d-%d %d, will not set scratchpad entry\n", me, fr(loc), cg(loc), int(c));
            continue;
        }
        unsigned short scn = 4095, epid = 4095;
        const int rc = EPmap.getEPinfo(loc, scn, epid);
        if (rc != 0) {
            tracef("%s: getEPinfo failure (%d) for f%d-%d chip %d\n", me, rc, fr(loc), cg(loc), int(c));
            continue;
        }
        SMAstate_t& st = SMAstate[c];
        if (st.valid == 1) {
            if (st.scn == scn) continue;
            st.scn = scn;
        } else {
            st = SMAstate_t();
            st.scn = scn;
            st.epid = epid;
            st.network = uint8_t(loc.network);
            st.valid = 1;
        }
        devDB.setScratchData(loc, st);
        changed = true;
    }
    if (!TKR_Glob::isaQMV()) return 0;
    if (changed) {
        tracef("%s: updating TKR_SCRATCH_PAD on CEC frame %d cage %d\n", me, fr(locid), cg(locid));
        uint8_t bytes[CspScratchpad::SIZE];
        CspScratchpad::encode(SMAstate, bytes);
        pkt.OpenWriteTable(locid, SCRATCHPAD, 0, sizeof bytes, OPEN_KEEP, 0, 0);
        addACK(TBL_OPEN, SCRATCHPAD);
        pkt.WriteTableEntries(locid, SCRATCHPAD, 0, sizeof bytes, bytes, 0, 0);
        addACK(TBL_WRITE, SCRATCHPAD);
        pkt.CloseTableEntries(locid, SCRATCHPAD, COMMIT, CLOSE_DONE, 0);
        addACK(TBL_CLOSE, SCRATCHPAD);
        pkt.QueueRequests(0);
    } else if (MP_RegsLIDvalid) {
        changeState(me, CSP_INIT);
    }
    return 0;
}

void CSPInit::printCSPscratchpad()
{
    std::vector<unsigned> chips;
    devDB.getSMAchips(adapterOf(locid, 0), chips);
    tracef("CSP scratchpad for f%d-%d (%d SMAs present in devDB)\n", fr(locid), cg(locid), int(chips.size()));
    for (unsigned c = 0; c < 8; ++c)
        tracef("Chip %d: network %d epid %d scn %d valid %d\n", int(c), int(SMAstate[c].network),
               int(SMAstate[c].epid), int(SMAstate[c].scn), int(SMAstate[c].valid));
}

// ---- adapters waiting for the tables of their route download ---------------

std::list<loc_id_t> tablesAwaited;

namespace {

// Tries of a late adapter's download from one chance of its CEC (its
// bring-up, its IPL): a download cut short under load (its requests
// expired) gets another window; refused writes do not spin for ever.
constexpr int LATE_TRIES = 3;
std::map<std::tuple<unsigned, unsigned, unsigned>, int> lateTriesLeft;

std::tuple<unsigned, unsigned, unsigned> adapterKey(const loc_id_t& a)
{
    return {unsigned(a.frame), unsigned(a.uid), unsigned(a.chip)};
}

}  // namespace

void sendTablesAgain(const loc_id_t& adapter, bool handedOver, bool freshChance)
{
    if (freshChance) lateTriesLeft[adapterKey(adapter)] = LATE_TRIES - 1;
    Tkr_MSG* up = new Tkr_MSG();
    up->hw.msgtype = TK_SMALINKUP;
    up->hw.id = ROUTE_MSGQ;
    // The route manager knows the adapter by its network and plane too.
    loc_id_t a = adapter;
    devDB.getNetworkPlane(a);
    up->hw.loc = a;
    up->port = 0;
    up->windowUse = handedOver;
    pkt.ReQueueMsg(ROUTE_MSGQ, up);
}

void awaitTables(const loc_id_t& adapter)
{
    loc_id_t a = frameCage(adapter.frame, adapter.uid, SMA);
    a.chip = adapter.chip;
    devDB.setStatus(a, POWERED_ON);
    // What an earlier download left says nothing about this one.
    devDB.setRouteTableValid(a, IDEAL_PENDING);
    devDB.setPathTableValid(a, unsigned(IDEAL_PENDING));
    for (const loc_id_t& l : tablesAwaited)
        if (sameFrameCage(l, a) && l.chip == a.chip) return;
    tablesAwaited.push_back(a);
}

void retryTablesAtIpl(const loc_id_t& cec)
{
    for (unsigned c : CecStates::chipsWithoutTables(cec)) {
        loc_id_t a = adapterOf(cec, c);
        devDB.getNetworkPlane(a);
        unsigned short scn = 4095, epid = 4095;
        if (c >= 8 || EPmap.getEPinfo(a, scn, epid) != 0) continue;
        // The bring-up after its service processor's return takes it.
        if (devDB.getStatus(a) == UNREACHABLE_ON_SERVICE_NETWORK) continue;
        tracef("retryTablesAtIpl: SMA %d of f%d-%d has no tables, downloading them as a late adapter\n", int(c),
               fr(cec), cg(cec));
        awaitTables(a);
        // The route manager takes its own window use: the CEC is IPL-ready.
        sendTablesAgain(a, false, true);
    }
}

void checkTablesAwaited()
{
    const char* me = "checkTablesAwaited";
    for (auto it = tablesAwaited.begin(); it != tablesAwaited.end();) {
        const loc_id_t a = *it;
        DeviceTblEntry d;
        if (devDB.getDeviceEntry(a, d) != 0) {
            it = tablesAwaited.erase(it);
            continue;
        }
        // Its service processor is gone: what the download did is read
        // again when it is back, by a bring-up of its own.
        if (d.status == UNREACHABLE_ON_SERVICE_NETWORK) {
            tracef("%s: f%d-%d sma %d is unreachable, no longer awaiting its tables\n", me, fr(a), cg(a),
                   int(a.chip));
            it = tablesAwaited.erase(it);
            continue;
        }
        const auto applied = [](unsigned s) { return s == IDEAL_APPLIED || s == DELTAS_APPLIED; };
        const auto failed = [](unsigned s) { return s == IDEAL_FAILED || s == DELTAS_FAILED; };
        if (applied(d.RouteTblState) && applied(d.PathTableValid)) {
            devDB.setStatus(a, INITIALIZED);
            tracef("%s: route and path tables of f%d-%d sma %d committed, SMA initialized\n", me, fr(a), cg(a),
                   int(a.chip));
            it = tablesAwaited.erase(it);
            continue;
        }
        if (failed(d.RouteTblState) || failed(d.PathTableValid)) {
            CecStates::cec_state_t st = CecStates::UNKNOWN;
            CS.getCecState(a, st);
            int& left = lateTriesLeft[adapterKey(a)];
            if ((st == CecStates::IPL_READY || st == CecStates::IPL_DOWNLOAD) && left > 0) {
                --left;
                tracef("%s: route download of f%d-%d sma %d failed, downloading it again in a window of its own "
                       "(%d more tries)\n",
                       me, fr(a), cg(a), int(a.chip), left);
                awaitTables(a);
                sendTablesAgain(a, false, false);
                CS.askReadyWake(a);
                ++it;
                continue;
            }
            // Not in service: its CEC's next bring-up downloads it again.
            tracef("%s: route download of f%d-%d sma %d failed, SMA left without tables\n", me, fr(a), cg(a),
                   int(a.chip));
            it = tablesAwaited.erase(it);
            continue;
        }
        // The route manager's last reply is no message of INIT's: the end
        // of the CEC's window wakes this step.
        CS.askReadyWake(a);
        ++it;
    }
}
