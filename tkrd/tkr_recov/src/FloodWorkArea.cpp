/*
 * Files errors by link location, counts them per frame and cage, and takes a frame and cage that
 * floods out of error reporting for a set time. addError files the error and passes it to
 * countError, which calls disableLink once the count reaches the threshold within the window.
 * disableLink saves register values and statuses in a copy of the flood record and puts that copy
 * in disabledLinks. reenableLink must be called repeatedly, since it is what notices that an
 * entry's time has passed and writes the saved state back. A result of -99 is handed straight up
 * by these methods.
 */
#include "FloodWorkArea.h"

#include "AdapterError.h"
#include "CSP_MSGs.h"
#include "InitGlobals.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "SwitchError.h"

namespace {

const char* const kDashes = "--------------------------------------------------\n";

void locLine(const char* fmt, const char* fn, const lnk_id_t& l)
{
    const loc_id_t& x = l.loc_id;
    recovf(fmt, fn, int(x.network), int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port));
}

bool sameFrameCage(const loc_id_t& a, uint32_t frame, uint32_t cage) { return a.frame == frame && a.uid == cage; }

// The re-enable's wait line has no period after the parenthesis.
void windowLine(const char* fn, const char* head, uint32_t end, const timeval& now, bool period = true)
{
    recovf("%s: %s", fn, head);
    timeStamp(timeval{long(end), 0});
    // The difference is taken in signed long, so a time already past prints as negative: end 1600
    // at now 1650 gives -50 rather than a huge unsigned number.
    recovf(" (%ld sec. remaining)%s\n", long(end) - long(now.tv_sec), period ? "." : "");
}

// The reply of one SCOM request: 0 with the reply, -1 for a return code, -99.
int waitScomReply(MSG*& reply)
{
    // Cleared first, so the caller's pointer does not keep the address of an earlier reply that
    // was already deleted. On success the caller deletes the new one.
    reply = nullptr;
    return AdapterError::accessSCOMregister(reply, CSP_ACCESSSCOMREG);
}

// The adapter error-reporting mask register the flood control sets and
// puts back, and the bits it sets there.
constexpr uint32_t kScomMasked = 0x2F820;
// All bits are set except 24 and 56, counted from the low end. disableCec ORs this into the value
// it writes and also passes it as the mask argument.
constexpr uint64_t kScomMask = 0xFEFFFFFFFEFFFFFFull;

}  // namespace

unsigned Link::getThreshold() { return RecovSettings::floodErrors; }
unsigned Link::getInterval() { return RecovSettings::floodSeconds; }
unsigned Link::getLinkDownDuration() { return RecovSettings::floodDisableSeconds; }

void Link::printTitle() const
{
    recovf("Frame  Cage   Count   Time Interval Expires Disabled\n");
    recovf("-----  ----   -----   --------------------- --------\n");
}

void Link::print() const
{
    recovf("%u  %u  %u  %u  %d\n", frame, cage, floodCount, linkFloodTimeInterval, linksDisabled ? 1 : 0);
}

// Gives two answers: the return value is the position of the location's list, and index is the
// error's position inside that list. A list without the error returns its position with a negative
// index; no list at all gives -1 for both. Callers must test the two separately.
int WorkArea::containsError(Error& e, int& index)
{
    const char* fn = "containsError";
    for (size_t i = 0; i < locList.size(); ++i) {
        if (!sameLink(locList[i].getLocation(), e.errLoc)) continue;
        index = locList[i].contains(e);
        if (index < 0) recovf("%s: Error \"%s\" not found\n", fn, e.name.c_str());
        return int(i);
    }
    recovf("%s: Error list not found\n", fn);
    index = -1;
    return -1;
}

int WorkArea::containsList(lnk_id_t loc)
{
    for (size_t i = 0; i < locList.size(); ++i)
        if (sameLink(locList[i].getLocation(), loc)) return int(i);
    return -1;
}

// Matches on frame and cage alone, so a probe with just those two fields set is enough. An empty
// list gives -2 and a missing record -1; callers here only test for a negative result.
int WorkArea::containsLink(Link l)
{
    const char* fn = "containsLink";
    if (linkList.empty()) {
        recovf("%s: No links found\n", fn);
        return -2;
    }
    for (size_t i = 0; i < linkList.size(); ++i)
        if (linkList[i].frame == l.frame && linkList[i].cage == l.cage) return int(i);
    recovf("%s: Link Frame %d, Cage %d not found\n", fn, int(l.frame), int(l.cage));
    return -1;
}

void WorkArea::addLink(Link l)
{
    const char* fn = "addLink";
    // An existing record is left as it is: the count and window of the Link passed in are dropped,
    // so a running window is not reset by adding again.
    if (containsLink(l) < 0)
        linkList.push_back(l);
    else
        recovf("%s: Link Frame %d, Cage %d already exists\n", fn, int(l.frame), int(l.cage));
    recovf("%s: There are now %d link(s)\n", fn, int(linkList.size()));
}

int WorkArea::removeLink(unsigned i)
{
    if (linkList.empty()) return 0;
    // The index must be below the list's size; only the empty list is caught above. Positions
    // after it move down by one, so indices held by a caller go stale.
    linkList.erase(linkList.begin() + i);
    return 1;
}

int WorkArea::removeErrorList(unsigned i)
{
    if (locList.empty()) {
        recovf("%s: No error list to remove\n", "removeErrorList");
        return 0;
    }
    // The same rule on the index applies as for removeLink. References and indices into locList
    // must be taken again after this call.
    locList.erase(locList.begin() + i);
    return 1;
}

int WorkArea::removeError(Error& e)
{
    const char* fn = "removeError";
    int idx;
    // idx is set by containsError but not used; only the list's position matters, as the list
    // itself finds the error to remove.
    int L = locList.empty() ? -1 : containsError(e, idx);
    if (L < 0) {
        recovf("%s: No error list to remove\n", fn);
        return 0;
    }
    bool r = locList[L].removeError(e);
    if (r && locList[L].getSize() == 0) {
        // Copied out before the list is erased, because the log line below still needs the
        // location.
        lnk_id_t l = locList[L].getLocation();
        removeErrorList(unsigned(L));
        locLine("%s: Error list at nwk %d plane %d type %d frame %d cage %d chip %d port %d", fn, l);
    } else {
        recovf("%s: Could not remove error from WorkArea\n", fn);
    }
    return r ? 1 : 0;
}

int WorkArea::print()
{
    for (const ErrorList& l : locList) l.print();
    return 0;
}

bool WorkArea::isFrameCageDisabled(const loc_id_t& loc) const
{
    // Looks in disabledLinks rather than at the linksDisabled flag of a record, so the answer
    // holds for as long as an entry is listed, including one whose restore failed and waits for a
    // retry.
    for (const Link& d : disabledLinks)
        if (sameFrameCage(loc, d.frame, d.cage)) return true;
    return false;
}

// Marks e when the far end of the link already has a LINK_DOWN error on file. addError calls it
// before filing, so the flag is set by the time the error list receives e.
void WorkArea::neighborCheck(Error& e)
{
    const char* fn = "neighborCheck";
    lnk_id_t n = neighborOf(e.errLoc.loc_id, e.errLoc.port);
    if (!nbrAvailable(n.loc_id)) {
        recovf("%s: Neighbor is not available.\n", fn);
        return;
    }
    locLine("%sNeighbor: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", "", n);
    const loc_id_t& x = e.errLoc.loc_id;
    // Only ISB locations, and NSB ports that do not lead to an adapter, go on to the search; for
    // others the neighbour is logged and e stays unmarked.
    if (!(x.type == ISB || (x.type == NSB && !isSwToAdapterPort(x, e.errLoc.port)))) return;
    for (ErrorList& l : locList) {
        if (!sameLink(l.getLocation(), n)) continue;
        recovf("%s: errList size = %d.\n", fn, int(l.getSize()));
        for (unsigned i = 0; i < l.getSize(); ++i) {
            recovf("%s: %d. %s\n", fn, int(i), l.getError(i)->name.c_str());
            if (l.getError(i)->pol == LINK_DOWN) {
                e.neighborHandledLinkSync = true;
                recovf("%s: Neighbor contains a Link Sync error.\n", fn);
            }
        }
    }
}

// Adds one error to the window of a record and disables the frame and cage at the threshold. With
// an interval of 300 and a threshold of 3, say, a window opened at 1000 ends at 1300: a third
// error at 1200 disables, while one at 1300 opens a new window to 1600 with count 1.
int WorkArea::countError(unsigned k, Error& e)
{
    const char* fn = "addError";
    Link& l = linkList[k];
    l.incrementFloodCount();
    recovf("%s: Link Frame %d, Cage %d, Link Flood Count = %d/%d\n", fn, int(l.frame), int(l.cage),
           int(l.floodCount), int(Link::getThreshold()));
    // The end time itself counts as expired. A record whose window is still 0 lands here too, so
    // its first error opens the window. The count becomes 1, not 0, because the current error
    // belongs to the new window.
    if ((uint32_t)now.tv_sec >= l.linkFloodTimeInterval) {
        l.linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getInterval();
        l.floodCount = 1;
        recovf("%s: Link Flooding Interval expired. New interval until %u.\n", fn, l.linkFloodTimeInterval);
        return 0;
    }
    windowLine(fn, "Link Flooding Interval expires at \n\t", l.linkFloodTimeInterval, now);
    // One rule for every error: a count at or above the threshold floods.
    if (l.floodCount < Link::getThreshold()) return 0;
    int r = disableLink(int(k), e);
    if (r != 0) return r;
    // disableLink also returns 0 for a frame and cage already listed as disabled. In that case
    // only this record's window moves; the time in the disabledLinks entry stays as it was.
    linkList[k].linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getLinkDownDuration();
    recovf("%s: Link Flooding Interval expires %ld.\n", fn, long(linkList[k].linkFloodTimeInterval));
    // Rounded up to whole minutes: 90 seconds gives (90 + 59) / 60 = 2.
    recovf("%s: Link Flooding Threshold reached. Link disabled for %d minute(s).\n", fn,
           int((Link::getLinkDownDuration() + 59) / 60));
    return 0;
}

int WorkArea::addError(Error& e)
{
    const char* fn = "addError";
    Link link;
    link.frame = e.errLoc.loc_id.frame;
    link.cage = e.errLoc.loc_id.uid;
    const bool adapter = e.err == ADAPTER_ERROR;
    int result = 0;
    // Each turn files one error. A switch error with multipleError set is advanced by
    // errorTableLookup and filed again; an adapter error takes a single turn.
    do {
        now = recovNow();
        // countError is not called in this branch, so a new record starts with a count of 1 and
        // its own window. If a record for the frame and cage is already there, addLink keeps it
        // unchanged.
        if (locList.empty()) {
            link.linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getInterval();
            if (adapter) link.serial = Link::CEC;
            link.floodCount = 1;
            recovf("%s: Link Frame %d, Cage %d, Link Flood Count = %d/%d\n", fn, int(link.frame), int(link.cage),
                   int(link.floodCount), int(Link::getThreshold()));
            recovf("%s: Initialize Link Flooding Interval beginning at \n\t", fn);
            timeStamp(now);
            recovf(" for %d min. until ", int(Link::getInterval() / 60));
            timeStamp(timeval{long(link.linkFloodTimeInterval), 0});
            recovf(" (%ld sec. remaining).\n", long(link.linkFloodTimeInterval) - long(now.tv_sec));
            addLink(link);
            recovf("%s: Creating a new Error List\n", fn);
            ErrorList l;
            l.setLocation(e.errLoc);
            int r = l.addError(e);
            if (r == -99) return -99;
            // A list is stored only if it accepted the error, so a failed filing leaves no empty
            // list behind.
            if (r >= 0) locList.push_back(l);
            result = r;
        } else {
            int index = -1;
            int L = containsError(e, index);
            recovf("%s: locIndex = %d, index = %d\n", fn, L, index);
            Link probe = link;
            int k = containsLink(probe);
            if (L < 0) {
                recovf("%s: Error List does not exist for this location\n", fn);
                if (k < 0) {
                    probe.linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getInterval();
                    if (adapter) probe.serial = Link::CEC;
                    addLink(probe);
                    // addLink appends, so the new record is the last one. Its count is still 0
                    // here and becomes 1 in countError.
                    k = int(linkList.size()) - 1;
                }
                recovf("%s: Creating a new Error List\n", fn);
                ErrorList l;
                l.setLocation(e.errLoc);
                if (!adapter && e.pol == LINK_DOWN) neighborCheck(e);
                int r = l.addError(e);
                if (r == -99) return -99;
                if (r >= 0) locList.push_back(l);
                result = r;
            } else {
                if (k < 0) {
                    addLink(link);
                    k = int(linkList.size()) - 1;
                }
                if (!adapter && e.pol == LINK_DOWN) neighborCheck(e);
                if (index < 0) {
                    int r = locList[L].addError(e);
                    if (r == -99) return -99;
                    result = r;
                } else {
                    int r = locList[L].updateError(unsigned(index), e);
                    if (r == -99) return -99;
                    if (r != 0) recovf("%s: Error \"%s\" not updated.\n", fn, e.name.c_str());
                    // For an error already on file the result is its position in the list, even
                    // when the update was refused.
                    result = index;
                }
            }
            // Within this branch errors are counted only on a turn with multipleError clear. Three
            // errors from one attention that arrive here as set, set, clear are filed three times
            // and add 1 to the count.
            if (!e.multipleError) {
                int r = countError(unsigned(k), e);
                if (r != 0) return r;
            }
        }
        if (adapter) {
            e.multipleError = false;
        } else if (e.multipleError) {
            recovf("Multiple Errors = True.\n");
            recovf("%s", kDashes);
            int r = e.errorTableLookup();
            if (r == -99) return -99;
            // No further row: stop rather than file the same bit again.
            if (r < 0) {
                e.multipleError = false;
                result = r;
            }
        } else {
            recovf("Multiple Errors = False.\n");
        }
    } while (e.multipleError);
    return result;
}

// Masks the reporting enables of all eight chips of the board, one chip at a time. It moves e from
// chip to chip, so the caller must put the location back. A failure returns at once; chips already
// in d.savedChips are the ones reenableLink will restore.
int WorkArea::disableSwitch(Link& d, Error& e)
{
    SwitchError* sw = dynamic_cast<SwitchError*>(&e);
    if (sw == nullptr) return -1;
    // One mask per register from 0x23 to 0x29, in the order read below; set bits are cleared in
    // the enable. A value of 0xFFFFFFFF in 0x23 becomes 0xFF00FF00, and a register with mask 0 is
    // written back as read.
    static const uint32_t clear[7] = {0x00FF00FF, 0, 0x00FF0000, 0, 0x0000FF00, 0, 0};
    for (unsigned c = 0; c < 8; ++c) {
        lnk_id_t id = e.errLoc;
        id.loc_id.chip = c;
        e.setLocation(id);
        Link::SavedChip s;
        s.id = id;
        for (unsigned p = 0; p < 8; ++p) {
            // Statuses go in pairs, so port p is at 2p and its neighbour at 2p + 1: port 3 uses
            // entries 6 and 7. They must be read before updateDeviceDB below records
            // ERROR_THRESHOLD_REACHED.
            s.status.push_back(devDB.getStatus(id.loc_id, p));
            lnk_id_t n = neighborOf(id.loc_id, p);
            s.status.push_back(nbrAvailable(n.loc_id) ? devDB.getStatus(n.loc_id, n.port) : UNKNOWN_DEVICE);
        }
        SwJtagRead_MSG* reply = nullptr;
        int rc = sw->readRegister({0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29}, reply, id);
        if (rc != 0) return rc;
        // Copied, because the reply that owns the values is deleted next.
        std::vector<zrk_register_t> v = reply->regvals[c];
        delete reply;
        if (v.size() != 7) return -1;
        std::vector<zrk_register_t> masked;
        for (unsigned i = 0; i < 7; ++i) {
            zrk_register_t m(v[i].addr, v[i].value & ~clear[i]);
            sw->updateDeviceDB(m, id, ERROR_THRESHOLD_REACHED);
            masked.push_back(m);
        }
        // The unmasked values are kept, not the masked ones, since restoreSwitch writes these
        // back.
        s.regs = v;
        // Kept before the write: a write that fails may still have landed.
        d.savedChips.push_back(s);
        rc = sw->writeRegister(masked, id);
        if (rc != 0) return rc;
    }
    return 0;
}

int WorkArea::disableCec(Link& d, Error& e)
{
    std::list<lnk_id_t> smas;
    devDB.getCECsma(e.errLoc.loc_id, smas);
    for (const lnk_id_t& s : smas) {
        // Entries for port 1 are passed over; the work below uses port 0 of the remaining ones.
        if (s.port == 1) continue;
        e.setLocation(s);
        Link::SavedAdapter a;
        a.at = s;
        a.own = devDB.getStatus(s.loc_id, 0);
        devDB.setStatus(s.loc_id, 0, ERROR_THRESHOLD_REACHED);
        lnk_id_t n = neighborOf(s.loc_id, 0);
        if (nbrAvailable(n.loc_id)) {
            a.nbr = devDB.getStatus(n.loc_id, n.port);
            devDB.setStatus(n.loc_id, n.port, ERROR_THRESHOLD_REACHED);
        }
        // Stored before any hardware access, as the statuses are already changed by now. If the
        // read fails, regSaved is still false and restoreCec puts back the statuses without
        // writing the register.
        d.savedAdapters.push_back(a);
        MP_Regs_Cmd_t rd;
        rd.setCmd(CMD_READ);
        rd.setChipID(s.loc_id);
        rd.setAddr(kScomMasked);
        pLib.AccessSCOMRegister(s.loc_id, std::vector<MP_Regs_Cmd_t>{rd}, 0, 0);
        pLib.QueueRequests(0);
        MSG* reply = nullptr;
        int rc = waitScomReply(reply);
        if (rc != 0) return rc;
        SCOMRegister_MSG* sr = dynamic_cast<SCOMRegister_MSG*>(reply);
        Link::SavedAdapter& kept = d.savedAdapters.back();
        if (sr && !sr->scomlist.empty()) kept.value = sr->scomlist[0].regval;
        // Set before the masking write is sent, so a write that fails but still took effect is
        // undone by the restore.
        kept.regSaved = true;
        delete reply;
        pLib.AccessSCOMRegister(s.loc_id, CMD_RWM, kScomMasked, kept.value | kScomMask, kScomMask, 0, 0);
        pLib.QueueRequests(0);
        if ((rc = waitScomReply(reply)) != 0) return rc;
        delete reply;
    }
    return 0;
}

int WorkArea::disableLink(int k, Error& e)
{
    const char* fn = "disableLink";
    for (size_t i = 0; i < disabledLinks.size(); ++i) {
        const Link& d = disabledLinks[i];
        recovf("%s: %d. Frame %d, Cage %d disabled.\n", fn, int(i), int(d.frame), int(d.cage));
        if (sameFrameCage(e.errLoc.loc_id, d.frame, d.cage)) {
            recovf("%s: Frame %d Cage %d already disabled.\n", fn, int(d.frame), int(d.cage));
            return 0;
        }
    }
    int x;
    int L = containsError(e, x);
    if (L < 0 || L >= int(locList.size())) return 0;
    // disableSwitch and disableCec both move e to other locations; the original is put back after
    // them, on success and on failure alike.
    const lnk_id_t kept = e.errLoc;
    Link d = linkList[k];
    // d starts as a copy of the flood record, and only this copy collects saved state. Clearing it
    // first keeps older state from being restored later.
    d.savedChips.clear();
    d.savedAdapters.clear();
    int rc = e.err == SWITCH_ERROR ? disableSwitch(d, e) : disableCec(d, e);
    e.setLocation(kept);
    // A disable that failed part-way is listed too: what it masked comes
    // back at the entry's time like the rest.
    if (rc != 0 && !d.holdsSavedState()) return rc;
    ++linksDisabledCount;
    linkList[k].linksDisabled = true;
    // The clock is read again because the register accesses above wait for replies. The disable
    // time thus runs from the end of the masking, not from when the error came in.
    now = recovNow();
    linkList[k].linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getLinkDownDuration();
    linkList[k].floodCount = 0;
    d.linksDisabled = true;
    d.linkFloodTimeInterval = linkList[k].linkFloodTimeInterval;
    d.floodCount = 0;
    disabledLinks.push_back(d);
    for (size_t i = 0; i < disabledLinks.size(); ++i)
        recovf("%s: %d. Frame %d, Cage %d disabled.\n", fn, int(i), int(disabledLinks[i].frame),
               int(disabledLinks[i].cage));
    // A partial failure still reports its code although the entry is listed, so the caller must
    // not take a nonzero result to mean that nothing was masked.
    return rc;
}

int WorkArea::restoreSwitch(Link& d)
{
    SwitchError r;
    // The front chip is erased only once it is fully restored. A failure therefore leaves it and
    // the chips behind it in d, and a retry continues there without repeating those already done.
    while (!d.savedChips.empty()) {
        const Link::SavedChip& s = d.savedChips.front();
        int rc = r.enableErrorReporting(s.regs, s.id);
        if (rc != 0) return rc;
        for (const zrk_register_t& reg : s.regs) r.updateDeviceDB(reg, s.id, ERROR_DISABLED);
        for (unsigned p = 0; p < 8 && 2 * p + 1 < s.status.size(); ++p) {
            // Runs after updateDeviceDB, so the statuses saved at disable time are what remains in
            // the database.
            devDB.setStatus(s.id.loc_id, p, s.status[2 * p]);
            lnk_id_t n = neighborOf(s.id.loc_id, p);
            if (nbrAvailable(n.loc_id)) devDB.setStatus(n.loc_id, n.port, s.status[2 * p + 1]);
        }
        // s refers to the erased element, so nothing may use it after this line.
        d.savedChips.erase(d.savedChips.begin());
    }
    return 0;
}

int WorkArea::restoreCec(Link& d)
{
    // Carries the name of the calling method, so the log lines of the whole re-enable share one
    // prefix.
    const char* fn = "reenableLink";
    while (!d.savedAdapters.empty()) {
        const Link::SavedAdapter& s = d.savedAdapters.front();
        recovf("\n%s: Chip %d, port %d\n", fn, int(s.at.loc_id.chip), int(s.at.port));
        // False when the disable stopped before its read was answered; there is no saved value to
        // write then, only statuses to put back.
        if (s.regSaved) {
            pLib.AccessSCOMRegister(s.at.loc_id, CMD_WRITE, kScomMasked, s.value, 0, 0, 0);
            pLib.QueueRequests(0);
            MSG* reply = nullptr;
            int rc = waitScomReply(reply);
            if (rc != 0) return rc;
            delete reply;
        }
        devDB.setStatus(s.at.loc_id, 0, s.own);
        lnk_id_t n = neighborOf(s.at.loc_id, 0);
        if (nbrAvailable(n.loc_id)) devDB.setStatus(n.loc_id, n.port, s.nbr);
        d.savedAdapters.erase(d.savedAdapters.begin());
    }
    return 0;
}

int WorkArea::reenableLink()
{
    const char* fn = "reenableLink";
    // The result is the drop in linksDisabledCount during this call, so the counter has to move
    // together with disabledLinks.
    const unsigned start = linksDisabledCount;
    now = recovNow();
    if (disabledLinks.size() == 1)
        recovf("%s: There is 1 disabled link.", fn);
    else
        recovf("%s: There are %d disabled links.", fn, int(disabledLinks.size()));
    for (size_t i = 0; i < disabledLinks.size(); ++i) {
        recovf("\n%d. Frame %d, Cage %d\n", int(i), int(disabledLinks[i].frame), int(disabledLinks[i].cage));
        windowLine(fn, "Gets reenabled at ", disabledLinks[i].linkFloodTimeInterval, now, false);
    }
    size_t i = 0;
    while (i < disabledLinks.size()) {
        Link& D = disabledLinks[i];
        // An entry is due once now reaches its time: with 1600 stored, a call at 1599 skips it and
        // a call at 1600 restores it.
        if ((uint32_t)now.tv_sec < D.linkFloodTimeInterval) {
            ++i;
            continue;
        }
        recovf("%s: Reenabling Link: Frame %d Cage %d.\n", fn, int(D.frame), int(D.cage));
        int rc = D.serial == Link::SWITCH ? restoreSwitch(D) : restoreCec(D);
        // The entry stays listed on this path, with whatever saved state is left.
        if (rc == -99) return -99;
        if (rc != 0) {
            // What is left stays in the entry and is tried again after
            // another disable time: a board that does not answer must not
            // hold every pass of the loop in its waits.
            D.linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getLinkDownDuration();
            recovf("%s: Frame %d Cage %d not reenabled, rc = %d. Will retry.\n", fn, int(D.frame), int(D.cage), rc);
            ++i;
            continue;
        }
        // Frame and cage are copied because the erase invalidates D. The index is not advanced
        // after it, as the next entry has moved into position i.
        Link probe;
        probe.frame = D.frame;
        probe.cage = D.cage;
        disabledLinks.erase(disabledLinks.begin() + long(i));
        --linksDisabledCount;
        recovf("Disabled Count: %d.\n", int(linksDisabledCount));
        int k = containsLink(probe);
        if (k >= 0 && k < int(linkList.size())) {
            // The record's window held the disable time until now; from here it is an ordinary
            // counting window again.
            linkList[k].linkFloodTimeInterval = uint32_t(now.tv_sec) + Link::getInterval();
            windowLine(fn, "Link Flooding Interval expires at ", linkList[k].linkFloodTimeInterval, now);
        }
    }
    return int(start - linksDisabledCount);
}

unsigned WorkArea::checkForStaleErrors()
{
    const char* fn = "checkForStaleErrors";
    unsigned n = 0;
    for (unsigned i = 0; i < locList.size(); ++i) {
        n += locList[i].checkForStaleErrors();
        // Only error lists are dropped by the sweep. Flood records and disabled entries are not
        // touched, so counts and re-enable times carry on.
        if (locList[i].getSize() == 0) {
            removeErrorList(i);
            recovf("%s: Error list removed.\n", fn);
        }
    }
    recovf("%s: %d Location IDs found.\n", fn, int(locList.size()));
    return n;
}
