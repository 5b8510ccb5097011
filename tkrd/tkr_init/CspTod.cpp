// TOD register programming of a CEC's adapters: the master, backup and
// slave writes, the TOD reads, and what the reads mean for the TOD
// master/backup list.
#include <sys/time.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "CSP_MSGs.h"
#include "CspInit.h"
#include "CspMssList.h"
#include "InitCecDumps.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "MP_Regs_Cmd.h"
#include "TKR_Glob.h"

namespace {

// Registers.
constexpr uint32_t TOD_VALUE = 0x20000, TOD_MS = 0x21000, TOD_BACKUP_EN = 0x21010, TOD_GENERAL = 0x21030,
                   TOD_MASTER_ID = 0x21040, LINK_TIMING = 0x24030;
// Read back after a master or backup set-up; only traced.
constexpr uint32_t traced[] = {0x2e000, 0x2f000, 0x2e020, 0x2f020};

constexpr uint64_t BIT63 = 1ull << 63, BIT39 = 1ull << 39, ALL = ~0ull;
// The role writes change just these bits of TOD_GENERAL: the id in the top four, the role pattern,
// and bit 39. MASTER_ROLE is BACKUP_ROLE plus bit 39, which the second master request clears
// again.
constexpr uint64_t ROLE_MASK = 0xF0F8F88000000000ull;
constexpr uint64_t MASTER_ROLE = 0x0070E08000000000ull, BACKUP_ROLE = 0x0070E00000000000ull,
                   SLAVE_ROLE = 0x0070E00000000000ull;
// Links are timed while the high word of the link-timing register is below this.
constexpr uint64_t UNTIMED = 0x1000000;
// The user1 tag of the reads sent by readChipTODregs. SCOMregResp counts down the outstanding
// reads for replies that carry it, so role writes and their read-backs must use another value.
constexpr unsigned char TOD_READ = 33;

int fr(const loc_id_t& l) { return int(l.frame); }
int cg(const loc_id_t& l) { return int(l.uid); }

long long realClock()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

MP_Regs_Cmd_t rec(unsigned chip, uint8_t cmd, uint32_t addr, uint64_t value = 0, uint64_t mask = 0)
{
    return MP_Regs_Cmd_t::make(chip, cmd, addr, value, mask);
}

void addErrorEnables(std::vector<MP_Regs_Cmd_t>& v, unsigned chip)
{
    static const struct {
        uint32_t addr;
        uint64_t value;
    } set[] = {{0x2e040, 0xFFFF5FFFFFFFFFFFull},
               {0x2e060, 0xFFFF5FFFFFFFFFFFull},
               {0x2e820, 0x00000000001F0000ull},
               {0x2f040, 0x0C183FFF0C183FFFull},
               {0x2f060, 0xAE1F3FFFAE1F3FFFull}};
    for (const auto& r : set) v.push_back(rec(chip, CMD_WRITE, r.addr, r.value, ALL));
}

// Puts the traced registers first and then `last` in the caller's order. SCOMregResp evaluates
// records one after another, so a register whose case depends on an earlier value must come later
// in `last`.
void addReads(std::vector<MP_Regs_Cmd_t>& v, unsigned chip, std::initializer_list<uint32_t> last)
{
    for (uint32_t a : traced) v.push_back(rec(chip, CMD_READ, a));
    for (uint32_t a : last) v.push_back(rec(chip, CMD_READ, a));
}

// Guards against ring positions that name a chip the CEC does not have; without it, writes would
// go to an absent adapter.
bool hasChip(const std::vector<unsigned>& chips, unsigned c)
{
    for (unsigned x : chips)
        if (x == c) return true;
    return false;
}

// Every record is acknowledged by address; a retry of 0 keeps the default.
void send(CSPInit& o, const loc_id_t& loc, const std::vector<MP_Regs_Cmd_t>& recs, unsigned char user1, int retry)
{
    for (const MP_Regs_Cmd_t& r : recs) o.addACK(r.cmd == CMD_READ ? SCOM_READ : SCOM_WRITE, r.SCOMaddr);
    pkt.AccessSCOMRegister(loc, recs, user1, 0);
    pkt.QueueRequests(retry);
}

// A backup's read-back or reread shows the master's TOD.
void goodBackup(const char* me, const loc_id_t& backup_loc)
{
    // TODGood and TODBad restart at 0 in writeTODmasterRegs, so they tally the backups seen since
    // the latest master set-up.
    ++TODGood;
    MSSlist.setStatus(backup_loc, mss_t::APPLIED);
    tracef("%s: Backup has valid TOD.  Totals: TODGood = %d; TODBad = %d\n", me, TODGood, TODBad);
}

unsigned ring(unsigned p) { return TKR_Glob::TODRingSelect[p].load(); }

}  // namespace

long long (*CSPInit::TODclock)() = realClock;

// Asks for all six registers of one adapter in a single request, and counts it twice: in
// IPL_CEC_counts, shared by all CECs, which holds back verifyMSSlist, and in todReadsDue, this
// CEC's own share, which todReadsFailed needs to withdraw it.
void CSPInit::readChipTODregs(unsigned int chip)
{
    loc_id_t loc = locid;
    loc.chip = chip;
    std::vector<MP_Regs_Cmd_t> v;
    v.reserve(6);
    // The order matters to SCOMregResp: link timing and TOD value must be known before the backup
    // flag is acted on, and all the flags before the master id and the general register, where the
    // list is changed.
    for (uint32_t a : {LINK_TIMING, TOD_VALUE, TOD_BACKUP_EN, TOD_MS, TOD_MASTER_ID, TOD_GENERAL})
        v.push_back(rec(chip, CMD_READ, a));
    send(*this, loc, v, TOD_READ, 1);
    ++MSSlist.IPL_CEC_counts;
    ++todReadsDue;
    TODMasterNeedsCheckFlag = false;
}

void CSPInit::sendTODreads()
{
    std::string chips;
    // Chip 0 is mask bit 0x8000 and chip 7 is 0x0100.
    for (unsigned c = 0; c < 8; ++c)
        if (sma_present_mask & (0x8000u >> c)) {
            readChipTODregs(c);
            chips += char('0' + c);
            chips += ' ';
        }
    tracef("%s: read TOD info for f%d-%d smas %s\n", "CSPInit::sendTODreads", fr(locid), cg(locid), chips.c_str());
}

// Handles each register reply in a fixed order: settle the acknowledgements, count down a TOD
// read, deal with a failure, evaluate the read values, verify the list once no read is
// outstanding, and last compare the adapter's registers with its listed role.
void CSPInit::SCOMregResp(CSP2_MSG* m)
{
    static const char* me = "CSPInit::SCOMregResp";
    if (m == nullptr) return;
    const unsigned user1 = unsigned(m->hw.user1);
    auto* s = dynamic_cast<SCOMRegister_MSG*>(m);
    static const std::vector<MP_Regs_Cmd_t> none;
    // A message of another type gives an empty list, so the counting below still happens. The
    // empty vector is static because the reference outlives this statement.
    const std::vector<MP_Regs_Cmd_t>& recs = s != nullptr ? s->scomlist : none;
    for (const MP_Regs_Cmd_t& r : recs) {
        removeACK(r.cmd == CMD_READ ? SCOM_READ : SCOM_WRITE, r.SCOMaddr);
        if (user1 != TOD_READ)
            tracef("%s: handling response to %02x command for sma %d register %08x\n", me, unsigned(r.cmd),
                   int(MP_Regs_Cmd_t::chipOf(r.chipID)), unsigned(r.SCOMaddr));
    }
    if (user1 == TOD_READ) {
        if (todReadsDue > 0) --todReadsDue;
        // Replies come in the order the reads left: the uncounted ones first.
        // They belong to a pass that failed, so nothing of them is used.
        if (todReadsUncounted > 0) {
            --todReadsUncounted;
            tracef("%s: TOD read of f%d-%d after its reads failed, IplCecCounts = %d \n", me, fr(locid), cg(locid),
                   int(MSSlist.IPL_CEC_counts));
            return;
        }
        // A count already at 0 stays there: the reply was not ours to count.
        if (MSSlist.IPL_CEC_counts > 0) --MSSlist.IPL_CEC_counts;
        tracef("%s: after DEC: IplCecCounts = %d \n", me, int(MSSlist.IPL_CEC_counts));
    }
    if (m->returncode != 0) {
        tracef("%s: ERROR, bad return code %d from SCOMregResp\n", me, int(m->returncode));
        // todReadsFailed may bring the shared count to 0 by withdrawing this CEC's remaining
        // reads. The verification must therefore be tried after it, as no later reply of this pass
        // would start it.
        if (user1 == TOD_READ) todReadsFailed(me);
        if (MSSlist.IPL_CEC_counts == 0 && user1 == TOD_READ) verifyMSSlist();
        CSPpktError(m);
        return;
    }

    // These flags build up over the records of one reply, and a register that was not read leaves
    // its flag false. They are not reset per chip, so the reads of one request must all be for the
    // same adapter.
    bool link_timed = false, tod_valid = false, master = false, backup = false, evaluated = false;
    loc_id_t loc = locid;
    unsigned char id = 0;
    auto makeStale = [](loc_id_t l) {
        // An adapter that goes stale takes its whole CEC off the list, since removeFromList drops
        // every entry of that CEC.
        MSSlist.addToStale(l);
        if (MSSlist.inMSSlist(l)) MSSlist.removeFromList(l);
    };
    for (const MP_Regs_Cmd_t& r : recs) {
        if (r.cmd != CMD_READ) continue;
        const unsigned chip = MP_Regs_Cmd_t::chipOf(r.chipID);
        tracef("CSPInit::%s: SCOM read for MSSLIST - sma %d addr %x value %.16llx\n", "SCOMregResp", int(chip),
               unsigned(r.SCOMaddr), static_cast<unsigned long long>(r.regval));
        loc = locid;
        loc.chip = chip;
        evaluated = true;
        switch (r.SCOMaddr) {
        // A high word of 0x00FFFFFF counts as timed, 0x01000000 does not.
        case LINK_TIMING: link_timed = (r.regval >> 32) < UNTIMED; break;
        case TOD_VALUE: tod_valid = r.isTODvalid(); break;
        case TOD_MS:
            master = r.isTODmaster();
            // Only a read-back that shows the master completes its set-up.
            if (TODMasterInitPending && master) TODMasterInitComplete(loc);
            break;
        case TOD_BACKUP_EN:
            backup = r.isTODbackup();
            // The verify step must come before the init step. TODBackupInitComplete may ask for a
            // reread and raise TODVerifyPending; in the other order this same reply would use up
            // the verification meant for the reread.
            if (TODVerifyPending > 0) TODVerifyComplete(tod_valid, loc);
            if (TODBackupInitPending > 0) TODBackupInitComplete(tod_valid, loc);
            break;
        case TOD_MASTER_ID:
            // A vote names the master this backup follows. It counts just when the backup's link
            // is timed and its TOD valid.
            if (tod_valid && link_timed && backup) MSSlist.addToMasterList(r.getTODmasterid(), loc);
            break;
        case TOD_GENERAL:
            id = r.get_id();
            // An untimed backup goes stale. With a timed link but an invalid TOD it goes stale
            // during the initial reads, and otherwise adds to numInvalidTODs for verifyMSSlist. A
            // valid one is listed, unless its id belongs to another adapter (14); one that is
            // listed already (9) still gets its status refreshed.
            if (backup) {
                if (!link_timed) {
                    makeStale(loc);
                } else if (!tod_valid) {
                    if (initTODreads)
                        MSSlist.addToStale(loc);
                    else
                        ++MSSlist.numInvalidTODs;
                } else if (MSSlist.addToList(loc, id, TOD_BACKUP) == 14) {
                    makeStale(loc);
                } else {
                    MSSlist.setStatus(loc, mss_t::HW_READ);
                }
            }
            if (master) {
                // The order of the tests keeps an untimed or invalid master from being entered at
                // all. An id clash makes it stale just like the other two failures.
                if (tod_valid && link_timed && MSSlist.addToList(loc, id, TOD_MASTER) != 14) {
                    MSSlist.setStatus(loc, mss_t::HW_READ);
                    MSSlist.setMasterVoteID(id, loc);
                } else {
                    makeStale(loc);
                }
            }
            break;
        default: break;
        }
    }

    tracef("%s: check if TOD reads finished, IPLCecCounts = %d\n", me, int(MSSlist.IPL_CEC_counts));
    // This runs after the loop, because a backup reread requested there raises the count again and
    // so postpones the verification until its reply.
    if (MSSlist.IPL_CEC_counts == 0) verifyMSSlist();
    // A pending rewrite means the list already holds new roles that the registers do not show yet,
    // so the mismatch is expected and must not cost the adapter its entry.
    if (TODMasterReWriteFlag) return;
    // A reply without reads (a write's) shows no role to check.
    if (!evaluated) return;
    unsigned char listed = 0;
    // An adapter removed during the loop is absent now and comes back as TOD_SLAVE, so it is not
    // reported a second time. For the others, a listed role whose flag is off means the hardware
    // lost it.
    const tod_type role = MSSlist.getPersonality(loc, listed);
    const bool lostBackup = role == TOD_BACKUP && !backup, lostMaster = role == TOD_MASTER && !master;
    if (!lostBackup && !lostMaster) return;
    if (lostBackup)
        tracef("%s: Error.  Expected TOD backup flag is off for f%d-%d-%d.\n", me, fr(loc), cg(loc), int(loc.chip));
    else
        tracef("%s: Error.  Expected TOD Master flag is off for f%d-%d-%d.\n", me, fr(loc), cg(loc), int(loc.chip));
    MSSlist.removeFromList(loc);
    MSSlist.addToStale(loc);
}

void CSPInit::todReadsFailed(const char* caller)
{
    // One read failed after its tries: the CEC's others, queued behind it,
    // would each wait out the same lifetime and hold every CEC's list
    // verification for minutes.
    const unsigned counted = todReadsDue - todReadsUncounted;
    // With two CECs of 8 reads each, the first failed reply leaves the shared count at 15 and
    // todReadsDue at 7: 7 are withdrawn, 8 stay for the other CEC, and the next 7 replies here are
    // dropped as uncounted. The subtraction is capped because the count is unsigned and would wrap
    // below 0.
    MSSlist.IPL_CEC_counts -= counted < MSSlist.IPL_CEC_counts ? counted : MSSlist.IPL_CEC_counts;
    todReadsUncounted = todReadsDue;
    tracef("%s: %d TOD reads of f%d-%d no longer counted, IplCecCounts = %d \n", caller, int(counted), fr(locid),
           cg(locid), int(MSSlist.IPL_CEC_counts));
    // Outside a bring-up in progress the failure changes just the counts; the state and the window
    // stay as they are.
    if (usage_tag != INIT || state != CSP_INIT_IN_PROGRESS) return;
    bringUpFailed(caller, "the time-of-day reads");
    // Nothing is written for it in this window.
    releaseWindow();
}

// Ends a read pass, once the shared count is 0. A change of master is made in the list alone here;
// TODMasterReWriteFlag records that the registers still have to follow.
void CSPInit::verifyMSSlist()
{
    static const char* me = "CSPInit::verifyMSSlist";
    if (MSSlist.numInvalidTODs > 1) {
        tracef("%s: Invalid TODs =%d, bring next backup as master\n", me, MSSlist.numInvalidTODs);
        loc_id_t master, next;
        unsigned char nextId = 255;
        // Both locations are fetched before the list changes: the next backup is found relative to
        // the master, and removing the master drops all entries of its CEC. Either may be null,
        // when there is no such entry.
        MSSlist.getMaster(master);
        MSSlist.getNextBackup(next, nextId);
        if (!emptyLocation(master)) {
            slave_loc = master;
            MSSlist.removeFromList(master);
        }
        if (!emptyLocation(next)) {
            MSSlist.addToList(next, nextId, TOD_MASTER);
            TODMasterReWriteFlag = true;
        }
    }
    MSSlist.checkMasterVoteList();
    // The takeover mark is shared by all CECs. Clearing it as it is taken over lets one object
    // alone pick up the rewrite.
    if (MSSlist.master_takeover) {
        TODMasterReWriteFlag = true;
        MSSlist.master_takeover = false;
    }
    // Until initTODreads is set again, a timed backup with an invalid TOD is counted instead of
    // going stale. The count starts afresh so that one pass does not add to the next.
    initTODreads = false;
    MSSlist.numInvalidTODs = 0;
}

// Brings the registers of each adapter of the CEC in line with its role in the list. A backup or
// master stays APPLYING until its read-back in SCOMregResp makes it APPLIED; an unlisted adapter
// is written as a slave and has no status to follow.
void CSPInit::writeAdapterTODregs()
{
    tracef("%s: frame %d cage %d\n", "CSPInit::writeAdapterTODregs", fr(locid), cg(locid));
    primary_osc = selectPrimarySMA();
    std::vector<unsigned> chips;
    devDB.getSMAchips(locid, chips);
    for (unsigned c : chips) {
        loc_id_t loc = locid;
        loc.chip = c;
        unsigned char id = 0;
        switch (MSSlist.getPersonality(loc, id)) {
        case TOD_SLAVE: writeTODslaveRegs(loc); break;
        case TOD_BACKUP:
            writeTODbackupRegs(loc, id);
            MSSlist.setStatus(loc, mss_t::APPLYING);
            break;
        case TOD_MASTER:
            writeTODmasterRegs(loc, id);
            MSSlist.setStatus(loc, mss_t::APPLYING);
            break;
        }
    }
    writeAdapterTOD = false;
}

// Works in two requests: the first sets the role and starts the clock, the second takes back the
// oscillator bit, enables the errors and reads TOD_MS. Set-up stays pending until that read shows
// the master flag. TODMasterInitialized is false meanwhile, so a backup with an invalid TOD is not
// reread yet.
void CSPInit::writeTODmasterRegs(loc_id_t loc, unsigned char TOD_id)
{
    tracef("%s: writing regs to make f%d-%d %d TOD MASTER with id %d\n", "CSPInit::writeTODmasterRegs", fr(loc),
           cg(loc), int(loc.chip), int(TOD_id));
    TODMasterInitPending = true;
    TODMasterInitialized = false;
    TODGood = TODBad = 0;
    std::vector<unsigned> chips;
    devDB.getSMAchips(loc, chips);
    const unsigned n = unsigned(chips.size()), mchip = loc.chip;

    // The adapters ahead of the master on the ring take the oscillator
    // configuration bit while the master is set up.
    std::vector<MP_Regs_Cmd_t> first{rec(mchip, CMD_RWM, TOD_BACKUP_EN, 0, BIT63)};
    // With ring order 2, 0, 1, 3 and master 1, chips 2 and 0 get bit 39 here. The second request
    // clears it on 2, 0 and also 1, whose own bit came with MASTER_ROLE.
    for (unsigned p = 0; p < n && p < 8 && ring(p) != mchip; ++p)
        if (hasChip(chips, ring(p))) first.push_back(rec(ring(p), CMD_RWM, TOD_GENERAL, BIT39, BIT39));
    // The id goes into the top four bits: id 5 gives 0x5070E08000000000.
    first.push_back(rec(mchip, CMD_RWM, TOD_GENERAL, MASTER_ROLE | (uint64_t(TOD_id & 0xF) << 60), ROLE_MASK));
    first.push_back(rec(mchip, CMD_RWM, TOD_MS, BIT63, BIT63));
    // The seconds start at bit 27, so a clock of 1 gives 0x8000000008000000. They have 36 bits
    // before they would reach bit 63.
    first.push_back(rec(mchip, CMD_WRITE, TOD_VALUE, BIT63 | (uint64_t(TODclock()) << 27), ALL));
    send(*this, loc, first, 0, 0);
    traceit("writeTODmasterRegs scom vector(first sets of REGS: ");
    PrintScomVecPlain(first);

    std::vector<MP_Regs_Cmd_t> second;
    for (unsigned p = 0; p < n && p < 8; ++p) {
        if (hasChip(chips, ring(p))) second.push_back(rec(ring(p), CMD_RWM, TOD_GENERAL, 0, BIT39));
        // The break comes after the push, so the master itself is included, unlike in the first
        // loop.
        if (ring(p) == mchip) break;
    }
    addErrorEnables(second, mchip);
    addReads(second, mchip, {TOD_MS});
    send(*this, loc, second, 0, 0);
    traceit("writeTODmasterRegs scom vector(second sets of REGS): ");
    PrintScomVecPlain(second);
}

void CSPInit::writeTODbackupRegs(loc_id_t loc, unsigned char TOD_id)
{
    // One count per backup being set up; the reply that carries its TOD_BACKUP_EN read takes it
    // back.
    ++TODBackupInitPending;
    tracef("%s: writing regs to make f%d-%d %d TOD BACKUP with id %d\n", "CSPInit::writeTODbackupRegs", fr(loc),
           cg(loc), int(loc.chip), int(TOD_id));
    const unsigned chip = loc.chip;
    std::vector<MP_Regs_Cmd_t> v;
    addErrorEnables(v, chip);
    v.push_back(rec(chip, CMD_RWM, TOD_MS, 0, BIT63));
    v.push_back(rec(chip, CMD_RWM, TOD_GENERAL, BACKUP_ROLE | (uint64_t(TOD_id & 0xF) << 60), ROLE_MASK));
    v.push_back(rec(chip, CMD_RWM, TOD_BACKUP_EN, BIT63, BIT63));
    // TOD_VALUE is read before TOD_BACKUP_EN, because the latter's case passes on the validity
    // found by then.
    addReads(v, chip, {TOD_VALUE, TOD_BACKUP_EN});
    send(*this, loc, v, 0, 1);
    traceit("writeTODbackupRegs scom vector: ");
    PrintScomVecPlain(v);
}

// Clears the backup and master flags and, through ROLE_MASK, any earlier id. Nothing is read back,
// so the reply ends in SCOMregResp before the role check and no pending count is kept.
void CSPInit::writeTODslaveRegs(loc_id_t loc)
{
    tracef("%s: writing regs to make f%d-%d %d TOD SLAVE\n", "CSPInit::writeTODslaveRegs", fr(loc), cg(loc),
           int(loc.chip));
    const unsigned chip = loc.chip;
    std::vector<MP_Regs_Cmd_t> v{rec(chip, CMD_RWM, TOD_BACKUP_EN, 0, BIT63), rec(chip, CMD_RWM, TOD_MS, 0, BIT63),
                                 rec(chip, CMD_RWM, TOD_GENERAL, SLAVE_ROLE, ROLE_MASK)};
    addErrorEnables(v, chip);
    send(*this, loc, v, 0, 1);
    traceit("writeTODslaveRegs scom vector: ");
    PrintScomVecPlain(v);
}

void CSPInit::TODMasterInitComplete(loc_id_t master_loc)
{
    TODMasterInitPending = false;
    tracef("%s: Requesting TOD master check\n", "CSPInit::TODMasterInitComplete");
    // Stays set until the next readChipTODregs, which clears it because the reads are then under
    // way.
    TODMasterNeedsCheckFlag = true;
    TODMasterInitialized = true;
    MSSlist.setStatus(master_loc, mss_t::APPLIED);
}

void CSPInit::TODBackupInitComplete(bool tod_valid, loc_id_t backup_loc)
{
    static const char* me = "CSPInit::TODBackupInitComplete";
    if (TODBackupInitPending > 0) --TODBackupInitPending;
    if (tod_valid) {
        goodBackup(me, backup_loc);
    } else if (TODMasterInitialized) {
        tracef("%s: Backup doesn't have valid TOD.  Rereading regs\n", me);
        readChipTODregs(backup_loc.chip);
        ++TODVerifyPending;
    }
}

// Judges the reread of a backup whose first read-back was invalid. Both messages below are trace
// output; the change of master is decided in verifyMSSlist from numInvalidTODs.
void CSPInit::TODVerifyComplete(bool tod_valid, loc_id_t backup_loc)
{
    static const char* me = "CSPInit::TODVerifyComplete";
    if (TODVerifyPending > 0) --TODVerifyPending;
    if (tod_valid) {
        goodBackup(me, backup_loc);
        return;
    }
    ++TODBad;
    if (TODGood == 0 && TODBad == 2)
        tracef("%s: Too many TOD backups with invalid TOD. Replacing master\n", me);
    else
        tracef("%s: TOD invalid at backup. Good TODs: %d, Bad TODs: %d\n", me, TODGood, TODBad);
}

// Takes the ring in pairs of positions and returns the first chip of the first pair that
// qualifies, or 8 for none. With ring 2, 5, ... chip 2 is chosen if it is present (mask bit
// 0x2000), functional and timed on board and at its switch port, and chip 5's switch port is timed
// too.
unsigned int CSPInit::selectPrimarySMA()
{
    for (unsigned i = 0; i < 8; i += 2) {
        const unsigned c = ring(i), partner = ring(i + 1);
        // Must precede the tests below, which use both numbers as array indexes.
        if (c >= 8 || partner >= 8) continue;
        if ((sma_present_mask & (0x8000u >> c)) && functional[c] && OnboardTimed[c] && SwPortTimed[c] &&
            SwPortTimed[partner])
            return c;
    }
    return 8;
}
