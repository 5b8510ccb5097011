// A frame's FRUs, level, status, minlic mode and power, and its install.
#include "Frame.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "BpcCmd.h"
#include "FrameErrors.h"
#include "HwServrComm.h"
#include "UcodeMain.h"

// A macro, so that file and line are those of the caller; it names frame_mtms and therefore works
// only where that member is in scope.
#define FRAME_TRACE(level, ...) \
    frameTrace(__FILE__, __LINE__, level, 1, frame_mtms, nullptr, 0, __VA_ARGS__)

namespace {

constexpr uint8_t BPC_ID = 0x80;
constexpr uint8_t BPA_CAGE = 0xff;
constexpr int TYPE_BPC = 0xf6, TYPE_BPR = 0xfd, TYPE_BPR2 = 0xe0, TYPE_MDA_BR = 0x53;
constexpr uint32_t SRC_AC = 0x9a665e, SRC_SUPPLY = 0x9a665f;
constexpr long MINLIC_SET_MS = 500, MINLIC_CLEAR_MS = 30000;

// Lower case without a prefix; 16 bytes hold the eight digits of a 32-bit value and the
// terminator.
std::string hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

bool isBpr(int type) { return type == TYPE_BPR || type == TYPE_BPR2; }

// Switch-cage groups by FRU id: 1 DCAs, 2 MDAs; the redundancy group 0 DCA,
// 1 MAC1, 2 MAC2; -1 for other ids.
int groupOf(uint8_t id)
{
    if (id >= 0x90 && id <= 0x95) return 1;
    if (id == 0x98 || id == 0x99 || id == 0xc8 || id == 0xc9) return 2;
    return -1;
}
// Finer than groupOf, which sets the install order: 0x98 and 0xc8 install in the same group 2, yet
// a lack of redundancy in one MAC leaves the other MAC's FRUs to be installed.
int redundancyGroupOf(uint8_t id)
{
    if (id >= 0x90 && id <= 0x95) return 0;
    if (id == 0x98 || id == 0x99) return 1;
    if (id == 0xc8 || id == 0xc9) return 2;
    return -1;
}

// The list keeps a trailing comma, and one is put in front for the search, so only whole entries
// match: "f:53" is still added to "1f:53,". prepareInfoStrings removes the last comma.
void addOnce(std::string& list, const std::string& entry)
{
    if (("," + list).find("," + entry + ",") == std::string::npos) list += entry + ",";
}

}  // namespace

// Cage 0xff with type 0xf6 gives "ff:f6", the form used in the info lists.
std::string fruEntry(unsigned cage, unsigned type) { return hex(cage) + ":" + hex(type); }

// Starts with one BPA; the second side stays NO_VPORT until addBpa fills it. No command is sent
// here.
Frame::Frame(uint32_t vp, const std::string& mtms, uint16_t id, HwServrComm* h, FrameClock& clk)
    : hws(h), clock(&clk), frame_mtms(mtms), frame_id(id), vport{vp, NO_VPORT}
{
}

// Fills the second side once; a further call returns -1 and changes nothing.
int Frame::addBpa(uint32_t vp)
{
    if (vport[ESECONDARY] != NO_VPORT) return -1;
    vport[ESECONDARY] = vp;
    return 0;
}

// The return code comes back through the pointer, while the reply stays in the shared `hws`. Read
// what is needed from hws->payload, then call release(), before the next command goes out.
int Frame::send(int side, const uint8_t* cmd, uint16_t len)
{
    int rc = 0;
    hws->retriveBpaPassThruCmd(&rc, vport[side], BPA_CAGE, true, const_cast<uint8_t*>(cmd), len);
    return rc;
}

void Frame::release() { hws->deletePayload(); }

namespace {
// The last two bytes of a reply are not counted as data: a length of 10 gives 8. A null payload or
// a length under 2 gives 0, so a test on this result also guards the indexing of the payload.
int dataOf(const HwServrComm* h) { return h->payload && h->payload_length >= 2 ? h->payload_length - 2 : 0; }
}  // namespace

// Asks each connected BPA for its FRU list and reads the level of each FRU kept. The result is 0
// even when a side fails; callers find the failure in `state`, which install and getStatus read.
int Frame::explore()
{
    int rc = 0;
    for (int side = 0; side < 2; ++side) {
        if (vport[side] == NO_VPORT) continue;
        const uint8_t cmd[] = {0x35, 0x00};
        rc = send(side, cmd, sizeof cmd);
        state[side] = uint32_t(rc);
        if (rc != 0) {
            FRAME_TRACE(2, "Frame::explore: vp=0x%x - retrive fru list failed. rc=%u (0x%x). continue.", vport[side],
                        unsigned(rc), unsigned(rc));
            release();
            continue;
        }
        // The reply is copied before release because the Fru objects made below use the same `hws`
        // while the list is still being walked.
        std::vector<uint8_t> data(hws->payload, hws->payload + dataOf(hws));
        release();
        for (const bpc::FruListEntry& e : bpc::parseFruList(data.data(), int(data.size()))) {
            for (uint8_t id : e.ids) {
                FruMap key{e.cage, id};
                // A FRU in another cage that both BPAs report is kept once, under the primary
                // side. FRUs in the BPA cage belong to their own side and are kept on both. If the
                // primary gave no list, the secondary takes everything it reports.
                if (side == ESECONDARY && e.cage != BPA_CAGE && frus[EPRIMARY].count(key)) continue;
                Fru fru(e.cage, id, vport[side], vport[1 - side], hws, *clock);
                fru.retriveUcodeLevel();
                // emplace leaves an existing entry as it is, so a repeated explore adds missing
                // FRUs and keeps the orders and install codes of those already known.
                frus[side].emplace(key, fru);
                // The frame level is the highest BPC level seen: 0x10 on one side and 0x12 on the
                // other give 0x12. NO_LEVEL means none was read yet, so the first BPC replaces it
                // whatever its value.
                if (id == BPC_ID && (frame_ulevel == NO_LEVEL || frame_ulevel < fru.getUcodeLevel()))
                    frame_ulevel = fru.getUcodeLevel();
            }
        }
    }
    FRAME_TRACE(2, "Frame::explore: vp1=0x%x, vp2=0x%x - done. rc=%u (0x%x).", vport[0], vport[1], unsigned(rc),
                unsigned(rc));
    return 0;
}

// Asks once and keeps the answer. The first side with at least two data bytes wins; if neither
// answers, NO_ID is returned and the next call tries again.
uint16_t Frame::getNumber()
{
    if (frame_id != NO_ID) return frame_id;
    for (int side = 0; side < 2; ++side) {
        if (vport[side] == NO_VPORT) continue;
        const uint8_t cmd[] = {0x64, 0x00};
        int rc = send(side, cmd, sizeof cmd);
        if (rc != 0 || dataOf(hws) < 2) {
            FRAME_TRACE(2, "Frame::getNumber: vp=0x%x - failed retrive frame number. rc=%u. continue.", vport[side],
                        unsigned(rc));
            release();
            continue;
        }
        // High byte first: 0x01 and 0x02 give 0x0102. The value must be taken before release().
        frame_id = uint16_t(hws->payload[0] << 8 | hws->payload[1]);
        release();
        return frame_id;
    }
    return frame_id;
}

// The index counts in key order, so it can shift when explore adds FRUs. The pointer leads into
// the map itself, and null marks an index past the end.
Fru* Frame::getFru(int side, unsigned index)
{
    if (index >= frus[side].size()) return nullptr;
    auto it = frus[side].begin();
    std::advance(it, index);
    return &it->second;
}

// Looks at the last key of each map, so it depends on FruMap ordering by cage first. Empty maps
// give 0.
unsigned Frame::getMaxCageId() const
{
    unsigned m = 0;
    for (const auto& map : frus)
        if (!map.empty()) m = std::max<unsigned>(m, map.rbegin()->first.cage_id);
    return m;
}

// Starts from 4, meaning levels match and no newer DCF file exists. A mismatch, a failed side or
// an unknown frame level gives 1, a newer file 2, an unreadable DCF 3. Minlic mode adds 4 to the
// values 1 to 3, so 1 becomes 5 and 3 becomes 7, while 4 stays 4.
int Frame::getStatus()
{
    bool m = queryMinlicMode();
    int st = 4;
    if (frame_ulevel == NO_LEVEL) {
        st = 1;
    } else {
        try {
            Dcf dcf{int(frame_ulevel)};
            for (int side = 0; side < 2 && st == 4; ++side) {
                if (state[side] != 0) st = 1;
                for (auto& kv : frus[side]) {
                    // A wanted level of 0 is not compared and cannot make the frame a mismatch.
                    uint16_t want = dcf.getFruUcodeLevel(kv.second.getFruType());
                    if (want != 0 && want != kv.second.getUcodeLevel()) st = 1;
                }
            }
            // Asked last, so a mismatch outranks a newer file.
            if (st == 4 && dcf.isDownlevel()) st = 2;
        } catch (int) {
            st = 3;
        }
    }
    if (m && st <= 3) st += 4;
    return st;
}

// Checks the sides in turn and stops at the first error. A reply of ST_MODE ends the check with 0
// without asking further sides, which lets install go on to recover a BPC in that mode. The
// sources noted in `src` are later passed to the downloads.
int Frame::queryPower()
{
    int result = 0;
    for (int side = 0; side < 2 && result == 0; ++side) {
        if (vport[side] == NO_VPORT) continue;
        const uint8_t cmd[] = {0x97, 0x00};
        int rc = send(side, cmd, sizeof cmd);
        if (rc == bpc::ST_MODE) {
            release();
            return 0;
        }
        if (rc != 0) {
            result = rc;
        } else if (dataOf(hws) < 2) {
            // The second byte is read below: a shorter reply has no power data.
            result = ERR_POWER_NO_DATA;
        } else {
            const uint8_t* p = hws->payload;
            // When both bits are set, the second assignment wins and the source is SRC_SUPPLY.
            if (p[0] & 0x01) src[side] = SRC_AC;
            if (p[0] & 0x02) src[side] = SRC_SUPPLY;
            // Both bits of 0x42 must be set: 0x40 alone passes, 0x43 is an error.
            if ((p[1] & 0x42) == 0x42) {
                result = ERR_POWER;
                FRAME_TRACE(32, "Frame::queryPower: Power had no AC or failed: vport[side=%u]=%u. rc=%u (0x%x).",
                            unsigned(side), vport[side], unsigned(result), unsigned(result));
            }
        }
        release();
    }
    return result;
}

// Mode is on when a side answers ST_MODE or its first data byte is 1. Any nonzero code ends the
// search, so another error on the first side gives false without asking the second.
bool Frame::queryMinlicMode()
{
    bool on = false;
    for (int side = 0; side < 2 && !on; ++side) {
        if (vport[side] == NO_VPORT) continue;
        const uint8_t cmd[] = {0x12, 0x00};
        int rc = send(side, cmd, sizeof cmd);
        if (rc == bpc::ST_MODE || (rc == 0 && dataOf(hws) >= 1 && hws->payload[0] == 1)) on = true;
        release();
        if (on) FRAME_TRACE(32, "Frame::queryMinlicMode: frame=%s - minlic mode is SET.", frame_mtms.c_str());
        if (rc != 0) break;
    }
    return on;
}

// Keeps at most one side in minlic mode by clearing the other first. Callers can repeat it for
// every FRU of a side: the flag makes later calls return without a command or a wait.
int Frame::setMinlic(int side)
{
    if (minlic_mode[side]) {
        FRAME_TRACE(1, "Frame::setMinlic: side=%u, vp=0x%x. rc=%d. Skipped already ON minlic.", unsigned(side),
                    vport[side], 0);
        return 0;
    }
    if (minlic_mode[1 - side]) clearMinlic(1 - side);
    const uint8_t cmd[] = {0x12, 0x00, 0x01};
    int rc = send(side, cmd, sizeof cmd);
    clock->sleepMs(MINLIC_SET_MS);
    // Set whatever the command returned, so that a later clearMinlic treats the side as on and
    // waits in full.
    minlic_mode[side] = true;
    release();
    FRAME_TRACE(1, "Frame::setMinlic: side=%u, vp=0x%x. rc=%d. Done.", unsigned(side), vport[side], rc);
    return 0;
}

// The off command goes out in both branches; the flag decides only whether the 30 second wait
// follows. Calling it on a side that is already off is therefore cheap.
int Frame::clearMinlic(int side)
{
    const uint8_t cmd[] = {0x12, 0x00, 0x00};
    if (minlic_mode[side]) {
        int rc = send(side, cmd, sizeof cmd);
        clock->sleepMs(MINLIC_CLEAR_MS);
        minlic_mode[side] = false;
        release();
        FRAME_TRACE(1, "Frame::clearMinlic: side=%u, vp=0x%x. rc=%d. done.", unsigned(side), vport[side], rc);
        return 0;
    }
    FRAME_TRACE(1, "Frame::clearMinlic: side=%u, vp=0x%x. rc=%d. Skipped - already off minlic.", unsigned(side),
                vport[side], 0);
    send(side, cmd, sizeof cmd);
    release();
    return 0;
}

// Null when the side listed no BPC in the BPA cage. The pointer leads into the map, so orders set
// through it persist.
Fru* Frame::bpcOf(int side)
{
    auto it = frus[side].find(FruMap{BPA_CAGE, BPC_ID});
    return it == frus[side].end() ? nullptr : &it->second;
}

// Common way out of install once minlic may be on. It replaces the chosen list with one entry that
// ends in the side's port: vport 0x12 gives "ff:f6:12". The code is passed through unchanged.
int Frame::bpcExit(std::string& info, int side, int rc)
{
    info = "ff:f6:" + hex(vport[side]);
    // No way out leaves a side in minlic mode.
    for (int s = 0; s < 2; ++s)
        if (minlic_mode[s]) clearMinlic(s);
    return rc;
}

// A BPC in the BPA cage is looked up as TYPE_BPC whatever type it reports. The code is returned
// and also stored in the FRU, where prepareInfoStrings finds it after later downloads have
// replaced last_rc.
int Frame::load(Fru& fru, Dcf& dcf, int side)
{
    int type = fru.getSubType() == Fru::SUB_BPC && fru.getCageId() == BPA_CAGE ? TYPE_BPC : fru.getFruType();
    if (!dcf.isFruTypeInDcf(type)) {
        fru.setInstallRc(ERR_NO_DCF_FRU);
        return ERR_NO_DCF_FRU;
    }
    int rc = fru.downloadUcode(dcf.getDcfFru(type), long(src[side]));
    fru.setInstallRc(rc);
    return rc;
}

// Works in stages: check configuration, DCF and power, recover BPCs in boot mode, decide an order
// for each FRU, then download BPCs, BPRs and MDAs of the BPA cage, and last the switch cages. The
// early exits set their info list themselves; only a run that reaches the end uses
// prepareInfoStrings.
int Frame::install(int version, long* fault_src)
{
    *fault_src = 0;
    info_failed.clear();
    info_not_redundant.clear();
    info_skipped.clear();
    info_need_inst.clear();
    if (vport[0] == NO_VPORT || vport[1] == NO_VPORT) {
        FRAME_TRACE(32, "Frame::install: dcf ver=0x%x. Bad configuration - only one BPA found. rc=%u (0x%x).",
                    unsigned(version), unsigned(ERR_BPC_NOT_REDUNDANT), unsigned(ERR_BPC_NOT_REDUNDANT));
        info_not_redundant = "ff:f6";
        return ERR_BPC_NOT_REDUNDANT;
    }
    // Held by pointer so that the object outlives the try block; the constructor throws its error
    // as an int, which becomes the result.
    std::unique_ptr<Dcf> dcfp;
    try {
        dcfp.reset(new Dcf(version));
    } catch (int e) {
        FRAME_TRACE(16, "Frame::install: Exception openning DCF version=0x%x. rc=%u (0x%x).", unsigned(version),
                    unsigned(e), unsigned(e));
        return e;
    }
    Dcf& dcf = *dcfp;
    // Comes before any download, and also fills `src` for them.
    int rc = queryPower();
    if (rc != 0) {
        info_not_redundant = "ff:f6";
        return rc;
    }
    int count = 0;
    bool recovered = false;
    for (int side = 0; side < 2; ++side) {
        if (state[side] != uint32_t(bpc::ST_MODE)) continue;
        FRAME_TRACE(8, "Frame::install: BPC in Boot-Mode. Do recover install.");
        // This side answered explore with ST_MODE instead of a FRU list, so a temporary Fru stands
        // for its BPC and is marked corrupted.
        Fru bpc(BPA_CAGE, BPC_ID, vport[side], vport[1 - side], hws, *clock);
        bpc.corrupted();
        setMinlic(side);
        rc = load(bpc, dcf, side);
        FRAME_TRACE(8, "Frame::install: BPC recover from Boot-Mode. vp=%x, rc=%u.", vport[side], unsigned(rc));
        if (rc != 0) {
            FRAME_TRACE(8, "Frame::install: BPC install failed - exit. vp=%x, rc=%u (0x%x).", vport[side],
                        unsigned(rc), unsigned(rc));
            return bpcExit(info_failed, side, rc);
        }
        ++count;
        recovered = true;
    }
    // A recovered side has had no list read yet. Exploring again fills its FRUs and refreshes
    // `state`, which the next loop requires to be 0 on both sides.
    if (recovered) explore();
    for (int side = 0; side < 2; ++side)
        if (state[side] != 0) return bpcExit(info_failed, side, int(state[side]));

    for (int side = 0; side < 2; ++side) {
        for (auto& kv : frus[side]) {
            Fru& f = kv.second;
            int type = f.getFruType();
            // A type without a record gets no decision here and keeps the order it had.
            if (!dcf.isFruTypeInDcf(type)) {
                FRAME_TRACE(2, "Frame::install: id=0x%x, tp=0x%x, cg=0x%x, uc=0x%x, sd=%u. Not in dcf.",
                            unsigned(f.getFruId()), unsigned(type), unsigned(f.getCageId()), f.getUcodeLevel(),
                            unsigned(side));
                continue;
            }
            uint16_t want = dcf.getFruUcodeLevel(type);
            bool decided = true;
            // 0xfffe is handled as corrupt, before the comparison, and so gets the earlier
            // download round. Otherwise a level of 0x10 against a wanted 0x12 is a mismatch, and
            // equal levels leave the FRU alone.
            if (f.getUcodeLevel() == 0xfffe)
                f.corrupted();
            else if (f.getUcodeLevel() != want)
                f.mismatch();
            else
                decided = false;
            // Redundancy matters just for FRUs due for a download with feprom type 1. A nonzero
            // answer replaces the order set above.
            if (decided && dcf.getFruFepromType(type) == 1 && f.retriveRedundancy() != 0) f.notRedundant();
            FRAME_TRACE(2, "Frame::install: id=0x%x, tp=0x%x, cg=0x%x, uc=0x%x, sd=%u, duc=0x%x. decided ord=%d.",
                        unsigned(f.getFruId()), unsigned(type), unsigned(f.getCageId()), f.getUcodeLevel(),
                        unsigned(side), unsigned(want), int(f.getOrder()));
        }
    }
    // A BPA-cage FRU without redundancy ends the whole install before the regular downloads begin.
    // In the other cages the same order skips a group instead, in installCages.
    for (int side = 0; side < 2; ++side) {
        for (auto& kv : frus[side]) {
            Fru& f = kv.second;
            if (f.getCageId() != BPA_CAGE || f.getOrder() != ENOT_REDUNDANT) continue;
            int type = f.getFruType();
            rc = type == TYPE_BPC ? ERR_BPC_NOT_REDUNDANT
                 : isBpr(type)    ? ERR_BPR_NOT_REDUNDANT
                 : type == TYPE_MDA_BR ? ERR_53_NOT_REDUNDANT
                                       : ERR_OTHER_NOT_REDUNDANT;
            FRAME_TRACE(2, "Frame::install: %x:%x:%x, sd=%u. uc=%x, duc=%x. ord=%d. Failed BPA redundancy rc=%u (0x%x)",
                        unsigned(f.getCageId()), unsigned(f.getFruId()), unsigned(type), unsigned(side),
                        f.getUcodeLevel(), unsigned(dcf.getFruUcodeLevel(type)), int(f.getOrder()), unsigned(rc),
                        unsigned(rc));
            return bpcExit(info_not_redundant, side, rc);
        }
    }

    int last_rc = 0;
    for (int side = 0; side < 2; ++side) {
        // Corrupt FRUs go before mismatched ones; the loop relies on the two enum values being in
        // this order.
        for (int ord = EDOWNLOAD_CORRUPT; ord <= EDOWNLOAD_MISMATCH; ++ord) {
            Fru* b = bpcOf(side);
            if (!b) {
                FRAME_TRACE(8, "Frame::install: Error. BPC not found in side=%u.", unsigned(side));
                continue;
            }
            if (!b->isDownloadNow(TYPE_BPC, ord)) continue;
            setMinlic(side);
            FRAME_TRACE(1, "Frame::install: Install BPC(%u) order %u. count-installed_frus(before)=%d, rc=%d (0x%x).",
                        unsigned(side), unsigned(ord), count, last_rc, unsigned(last_rc));
            last_rc = load(*b, dcf, side);
            minlic_mode[side] = false;   // the BPC restarts
            if (last_rc != 0) {
                // The flag is already false, so this sends the off command without the long wait.
                clearMinlic(side);
                return bpcExit(info_failed, side, last_rc);
            }
            b->installed();
            ++count;
        }
    }
    FRAME_TRACE(1, "Frame::install: After BPC install: count-installed_frus=%d, rc=%d (0x%x).", count, last_rc,
                unsigned(last_rc));

    for (int side = 0; side < 2; ++side) {
        for (int ord = EDOWNLOAD_CORRUPT; ord <= EDOWNLOAD_MISMATCH; ++ord) {
            // Pass 0 takes the BPRs, pass 1 the MDA_BR type, for one side and one order at a time.
            for (int pass = 0; pass < 2; ++pass) {
                for (auto& kv : frus[side]) {
                    Fru& f = kv.second;
                    int type = f.getFruType();
                    if ((pass == 0 ? !isBpr(type) : type != TYPE_MDA_BR) || f.getOrder() != ord) continue;
                    setMinlic(side);
                    last_rc = load(f, dcf, side);
                    if (last_rc == 0) {
                        f.installed();
                        ++count;
                    } else if (pass == 0) {
                        FRAME_TRACE(1, "Frame::install: Install tp=%x:sd=%u:ord=%u. BPR failed - move to MDA_BR, rc=%d (0x%x).",
                                    unsigned(type), unsigned(side), unsigned(ord), last_rc, unsigned(last_rc));
                        // Leaves only the FRU loop: the remaining BPRs of this side and order are
                        // not tried, and pass 1 follows. A failure in pass 1 does not stop its
                        // loop.
                        break;
                    }
                    FRAME_TRACE(1, "Frame::install: Install tp=%x:sd=%u:ord=%u. count-installed-frus=%d, rc=%d (0x%x).",
                                unsigned(type), unsigned(side), unsigned(ord), count, last_rc, unsigned(last_rc));
                }
            }
        }
    }
    FRAME_TRACE(1, "Frame::install: After BPA install: count-installed_frus=%d, rc=%d (0x%x).", count, last_rc,
                unsigned(last_rc));

    installCages(dcf, last_rc, count);
    // Both sides get the off command at the end; a side whose flag is still set also gets the 30
    // second wait.
    clearMinlic(EPRIMARY);
    clearMinlic(ESECONDARY);
    int result = last_rc;
    // last_rc is the code of the latest download, so a source is reported only if that one failed.
    // When both sides have a source, the secondary's is returned.
    if (result != 0) {
        if (src[0] != 0) *fault_src = long(src[0]);
        if (src[1] != 0) *fault_src = long(src[1]);
    }
    frameTrace(__FILE__, __LINE__, 4, 3, frame_mtms, nullptr, 0,
               "Frame::install: ver=0x%x, pr_vport=0x%x, sc_vport=0x%x. rc=%u #frus-inst=%u [rc=0x%x src=%u].",
               unsigned(version), vport[0], vport[1], unsigned(result), unsigned(count), unsigned(result),
               unsigned(*fault_src));
    // May turn a 0 into an error: an earlier failure followed by a success is still stored in its
    // FRU.
    prepareInfoStrings(&result);
    return result;
}

// Handles one cage at a time, first marking groups without redundancy and then downloading. DCAs
// go before MDAs, corrupt before mismatched, primary before secondary. last_rc and count continue
// the caller's values.
void Frame::installCages(Dcf& dcf, int& last_rc, int& count)
{
    static const char* const groupNames[3] = {"DCAs", "MDA in MAC1", "MDA in MAC2"};
    for (unsigned c = 0; c <= getMaxCageId(); ++c) {
        bool bad[3] = {false, false, false};
        for (auto& map : frus)
            for (auto& kv : map) {
                Fru& f = kv.second;
                int g = redundancyGroupOf(f.getFruId());
                // Testing bad[g] here makes the trace appear once per group and cage.
                if (f.getCageId() != c || f.getOrder() != ENOT_REDUNDANT || g < 0 || bad[g]) continue;
                bad[g] = true;
                FRAME_TRACE(1, "Frame::install: %s in cage=%u are not redundant. Skip group.", groupNames[g], c);
            }
        if (bad[0] || bad[1] || bad[2]) {
            FRAME_TRACE(1, "Frame::install: Skip group in cage=%u: dca=%u, mac1=%u, mac2=%u.", c, unsigned(bad[0]),
                        unsigned(bad[1]), unsigned(bad[2]));
            for (auto& map : frus)
                for (auto& kv : map) {
                    Fru& f = kv.second;
                    int g = redundancyGroupOf(f.getFruId());
                    // The whole group is skipped, including its redundant members, except FRUs
                    // that need no download.
                    if (f.getCageId() == c && g >= 0 && bad[g] && f.getOrder() != ENO_DOWNLOAD_NEEDED) f.skip();
                }
        }
        // Reset for every cage. After a DCA type fails, further DCAs of that type in this cage are
        // skipped, but an MDA of another type is still tried.
        int failed_type = -1;
        for (int group = 1; group <= 2; ++group)
            for (int ord = EDOWNLOAD_CORRUPT; ord <= EDOWNLOAD_MISMATCH; ++ord)
                for (int side = 0; side < 2; ++side)
                    for (auto& kv : frus[side]) {
                        Fru& f = kv.second;
                        if (f.getCageId() != c || groupOf(f.getFruId()) != group || f.getOrder() != ord) continue;
                        if (f.getFruType() == failed_type) {
                            f.skip();
                            FRAME_TRACE(1, "Frame::install: id=%x:tp=%x:cg=%x:ord=%u:sd=%u. skip type in cage.",
                                        unsigned(f.getFruId()), unsigned(f.getFruType()), c, unsigned(ord),
                                        unsigned(side));
                            continue;
                        }
                        setMinlic(side);
                        last_rc = load(f, dcf, side);
                        if (last_rc == 0) {
                            f.installed();
                            ++count;
                        } else {
                            failed_type = f.getFruType();
                        }
                        FRAME_TRACE(1, "Frame::install: id=%x:tp=%x:cg=%x:ord=%u:sd=%u. inst done, nu=%d, rc=%d (0x%x).",
                                    unsigned(f.getFruId()), unsigned(f.getFruType()), c, unsigned(ord), unsigned(side),
                                    count, last_rc, unsigned(last_rc));
                    }
    }
}

// Downloads one given record to the FRUs of one type, even where the level already matches.
// Success means at least one FRU was installed; otherwise `fallback` tells why none was. The power
// check comes before the null test, so a power error is returned first.
int Frame::installFruType(DcfFru* dcf_fru, int type)
{
    int rc = queryPower();
    if (rc != 0) return rc;
    if (!dcf_fru) return ERR_NO_DCF_FRU;
    int count = 0;
    int fallback = ERR_FRU_TYPE_NONE;
    // Like load, stores the code in the FRU, but needs no DCF lookup because the caller supplies
    // the record.
    auto download = [&](Fru& f, int side) {
        int r = f.downloadUcode(dcf_fru, long(src[side]));
        f.setInstallRc(r);
        return r;
    };
    for (int side = 0; side < 2; ++side) {
        if (vport[side] == NO_VPORT) continue;
        if (state[side] == uint32_t(bpc::ST_MODE)) {
            // A side in boot mode can take nothing but the BPC image, so other types end the run
            // here with what was counted so far.
            if (type != TYPE_BPC) goto done;
            Fru* b = bpcOf(side);
            if (!b) {
                FRAME_TRACE(8, "Frame::installFruType: Error. BPC not found in side=%u.", unsigned(side));
                continue;
            }
            if (download(*b, side) != 0) goto done;
            b->installed();
            ++count;
            explore();
        }
        for (auto& kv : frus[side]) {
            Fru& f = kv.second;
            if (f.getFruType() != type) continue;
            if (dcf_fru->feprom_type == 1 && f.retriveRedundancy() != 0) {
                f.notRedundant();
                fallback = ERR_FRU_TYPE_REDUNDANCY;
            }
            if (dcf_fru->code_level != f.getUcodeLevel()) f.mismatch();
            rc = download(f, side);
            FRAME_TRACE(16, "Frame::installFruType: type=%u, side=%u. count_installed_frus=%u, rc=%u (0x%x).",
                        unsigned(type), unsigned(side), unsigned(count), unsigned(rc), unsigned(rc));
            if (rc == 0) {
                ++count;
                f.installed();
            } else if (type == TYPE_BPC || isBpr(type) || type == TYPE_MDA_BR) {
                // Failures of BPA types end the call at once, even after earlier successes. Other
                // types go on to the next FRU, and the failure stays in that FRU's install code.
                return rc;
            }
        }
    }
done:
    return count > 0 ? 0 : fallback;
}

// Builds the four lists from the stored codes and orders. A nonzero *rc is kept; a 0 becomes the
// first failed FRU's code, or else the code of the first list that is not empty.
void Frame::prepareInfoStrings(int* rc)
{
    info_failed.clear();
    info_not_redundant.clear();
    info_skipped.clear();
    info_need_inst.clear();
    for (auto& map : frus)
        for (auto& kv : map) {
            Fru& f = kv.second;
            std::string e = fruEntry(f.getCageId(), f.getFruType());
            // A failed FRU is listed as failed only, whatever its order says.
            if (f.getInstallRc() != 0) {
                if (*rc == 0) *rc = f.getInstallRc();
                addOnce(info_failed, e);
                continue;
            }
            switch (f.getOrder()) {
            case ENOT_REDUNDANT: addOnce(info_not_redundant, e); break;
            case ESKIP_DOWNLOAD: addOnce(info_skipped, e); break;
            case EDOWNLOAD_CORRUPT:
            case EDOWNLOAD_MISMATCH: addOnce(info_need_inst, e); break;
            default: break;
            }
        }
    // The array order is the priority: with *rc at 0, a missing redundancy decides the code before
    // skipped FRUs do.
    struct {
        std::string* list;
        int code;
        const char* text;
    } const lists[] = {
        {&info_failed, ERR_FRU_FAILED, "Frame::prepareInfoStrings: Faild FRUs: %s. rc=%u."},
        {&info_not_redundant, ERR_FRU_NOT_REDUNDANT, "Frame::prepareInfoStrings: FRUs not redundat: %s. rc=%u."},
        {&info_skipped, ERR_FRU_SKIPPED, "Frame::prepareInfoStrings: FRUs skipped: %s. rc=%u."},
        {&info_need_inst, ERR_FRU_SKIPPED, "Frame::prepareInfoStrings: FRUs still needs of install: %s. rc=%u."},
    };
    for (const auto& l : lists) {
        if (l.list->empty()) continue;
        // Drops the comma left by addOnce: "1:53,ff:fd," becomes "1:53,ff:fd". The empty test
        // above keeps pop_back valid.
        l.list->pop_back();
        if (*rc == 0) *rc = l.code;
        frameTrace(__FILE__, __LINE__, 16, 1, frame_mtms, nullptr, 0, l.text, l.list->c_str(), unsigned(*rc));
    }
}
