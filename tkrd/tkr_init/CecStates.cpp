/*
 * Keeps one process-wide table of CECs and counts who is using the download window of each.
 * Operations such as beginWindow() and endWindow() lock CecStatesMut, find the entry with
 * getCecIndex() and change it through take(), give() and dropUses(), which take no lock themselves
 * and rely on the caller's. A begin counts a use and moves the state to a waiting one,
 * windowResponse() settles that state from the reply, and an end gives the use back. dropUses()
 * also starts a new generation, so that a use counted before the drop is not charged to a later
 * holder.
 */
#include "CecStates.h"

#include <unistd.h>

#include "DeviceDB.h"
#include "InitLog.h"
#include "TKR_Glob.h"

std::vector<CecStates::CecState> CecStates::CecData;
pthread_mutex_t CecStates::CecStatesMut = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
std::map<std::pair<unsigned, unsigned>, unsigned> CecStates::VportDownResets;

namespace {

// Holds CecStatesMut for one scope. Guards must not be nested on one thread: the error-checking
// mutex refuses the second lock with an error that is not looked at here, and the inner destructor
// would then release the lock while the outer scope still relies on it.
class CecLock {
public:
    CecLock() { pthread_mutex_lock(&CecStates::CecStatesMut); }
    ~CecLock() { pthread_mutex_unlock(&CecStates::CecStatesMut); }
    CecLock(const CecLock&) = delete;
    CecLock& operator=(const CecLock&) = delete;
};

int pid() { return int(getpid()); }

}  // namespace

CecStates::CecStates() {}

const char* CecStates::stateName(cec_state_t s)
{
    // Indexed by the value of cec_state_t, so the order and the count of 9 must follow the enum.
    // The cast to unsigned turns a negative value into a large one, so the single upper bound
    // covers both ends.
    static const char* const names[] = {"Unknown",
                                        "Pre-IPL",
                                        "Smas Configured",
                                        "Waiting for DownloadWindow Response during CEC boot",
                                        "IPL Download Window Open",
                                        "Tables Locked",
                                        "IPL Ready",
                                        "Waiting for DownloadWindow Response after CEC boot",
                                        "Post-IPL Download Window Open"};
    unsigned i = unsigned(s);
    return i < 9 ? names[i] : "";
}

unsigned int CecStates::getCecIndex(loc_id_t cec)
{
    // A linear search on frame and cage. The table size stands for "not found", so callers compare
    // the result with CecData.size() before indexing.
    for (unsigned i = 0; i < CecData.size(); ++i)
        if (sameFrameCage(CecData[i].locid, cec)) return i;
    return unsigned(CecData.size());
}

void CecStates::addCec(loc_id_t cec)
{
    TKR_Glob::Trace("virtual void CecStates::addCec(loc_id_t)");
    CecLock g;
    // The search and the push_back share one lock; otherwise two threads could both miss the CEC
    // and add it twice.
    if (getCecIndex(cec) == CecData.size()) {
        CecState s;
        s.locid = cec;
        CecData.push_back(s);
    }
}

bool CecStates::inCecMap(loc_id_t cec)
{
    CecLock g;
    return getCecIndex(cec) < CecData.size();
}

const char* CecStates::CecStateStr(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? stateName(CecData[i].state) : "";
}

int CecStates::getCecState(loc_id_t cec, cec_state_t& s)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    // The output is written in both cases, so the caller need not initialise it.
    s = i < CecData.size() ? CecData[i].state : UNKNOWN;
    return 0;
}

CecStates::cec_state_t CecStates::askReadyWake(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return UNKNOWN;
    // A CEC already in IPL_READY is not marked, since the caller learns that from the return value
    // and has nothing left to wait for.
    if (CecData[i].state != IPL_READY) CecData[i].readyWake = true;
    return CecData[i].state;
}

bool CecStates::takeReadyWake(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size() || !CecData[i].readyWake) return false;
    // Cleared under the lock that read it, so of two tasks asking at once only one gets true.
    CecData[i].readyWake = false;
    return true;
}

void CecStates::changeCecState(loc_id_t cec, cec_state_t s)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return;
    // Sets the state alone: the use count, the window state and the generation stay as they were.
    CecData[i].state = s;
    tracef("%s: change state for f%d-%d to %s - pid %d\n", "CecStates::changeCecState", int(cec.frame), int(cec.uid),
           stateName(s), pid());
}

int CecStates::beginWindow(loc_id_t cec, unsigned* gen)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return NOT_REGISTERED;
    return take(CecData[i], cec, gen);
}

// Counts one more use; the caller holds the lock. Only two states move: SMAS_CONFIGD to
// WINDOW_WAIT and IPL_READY to PENDING_WINDOW_RESPONSE. A second user arriving in DOWNLOAD leaves
// the state alone and just raises the count, say from 1 to 2.
int CecStates::take(CecState& c, loc_id_t cec, unsigned* gen)
{
    const char* fn = "CecStates::beginWindow";
    tracef("%s: for f%d-%d state %s use_count %d - pid %d\n", fn, int(cec.frame), int(cec.uid), stateName(c.state),
           c.use_count, pid());
    if (c.state == SMAS_CONFIGD)
        c.state = WINDOW_WAIT;
    else if (c.state == IPL_READY)
        c.state = PENDING_WINDOW_RESPONSE;
    tracef("%s: for f%d-%d new state %s - pid %d\n", fn, int(cec.frame), int(cec.uid), stateName(c.state), pid());
    if (gen) *gen = c.gen;
    return ++c.use_count;
}

int CecStates::handOverWindow(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return NOT_REGISTERED;
    // No generation is returned here; the receiver picks it up in takeHandedOver(), provided the
    // use survived until then.
    ++CecData[i].handedOver;
    return take(CecData[i], cec, nullptr);
}

bool CecStates::takeHandedOver(loc_id_t cec, unsigned& gen)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return false;
    CecState& c = CecData[i];
    // dropUses() zeroes handedOver, so a message that arrives after a drop finds nothing to claim,
    // and its receiver holds no use to give back.
    if (c.handedOver <= 0) {
        tracef("%s: for f%d-%d the use handed over went with a reset of the use count - pid %d\n",
               "CecStates::takeHandedOver", int(cec.frame), int(cec.uid), pid());
        return false;
    }
    --c.handedOver;
    gen = c.gen;
    return true;
}

// Forgets the uses counted so far. Example: a holder begins in generation 1 (count 1), a refusal
// drops the count to 0 and moves to generation 2, and a new holder begins (count 1). When the
// first holder ends with generation 1, endWindow() answers NO_USER and the count stays 1 for the
// new holder.
void CecStates::dropUses(CecState& c)
{
    c.use_count = 0;
    c.handedOver = 0;
    ++c.gen;
}

int CecStates::endWindow(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return NOT_REGISTERED;
    return give(CecData[i], cec);
}

int CecStates::endWindow(loc_id_t cec, unsigned gen)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return NOT_REGISTERED;
    CecState& c = CecData[i];
    // Checked under the same lock as the give-back, so no drop can slip in between the two.
    if (gen != c.gen) {
        tracef("%s: for f%d-%d a use taken before the use count was reset is not given back, use_count %d - pid %d\n",
               "CecStates::endWindow", int(cec.frame), int(cec.uid), c.use_count, pid());
        return NO_USER;
    }
    return give(c, cec);
}

// Gives one use back; the caller holds the lock. The state leaves a download state here only when
// the window is already recorded as closed; otherwise windowResponse() moves it when the end reply
// arrives. The count never goes below 0 here: with none left the result is NO_USER, which differs
// from the 0 returned to the last user.
int CecStates::give(CecState& c, loc_id_t cec)
{
    const char* fn = "CecStates::endWindow";
    tracef("%s: for f%d-%d state %s, use_count %d - pid %d\n", fn, int(cec.frame), int(cec.uid), stateName(c.state),
           c.use_count, pid());
    if (c.window_state == WINDOW_CLOSED) {
        if (c.state == DOWNLOAD)
            c.state = TABLES_LOCKED;
        else if (c.state == IPL_DOWNLOAD)
            c.state = IPL_READY;
    }
    tracef("%s: for f%d-%d new state %s - pid %d\n", fn, int(cec.frame), int(cec.uid), stateName(c.state), pid());
    if (c.use_count <= 0) return NO_USER;
    return --c.use_count;
}

// Applies a download reply to the registry and returns the use count that remains. The waiting
// state set by take() remembers which road the CEC was on, so one begin reply can lead either to
// DOWNLOAD or to IPL_DOWNLOAD.
int CecStates::windowResponse(loc_id_t cec, unsigned int type, unsigned char status)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return NOT_REGISTERED;
    CecState& c = CecData[i];
    const char* fn = "CecStates::windowResponse";
    tracef("%s: f%d-%d response_type %s state on entry %s - pid %d\n", fn, int(cec.frame), int(cec.uid),
           type == 111 ? "CSP_BEGINDOWNLOAD" : "CSP_ENDDOWNLOAD", stateName(c.state), pid());
    int rc;
    if (type == 111) {
        if (status == 0 || status == 18) {  // 18: already in the window
            c.window_state = WINDOW_OPEN;
            // Example: a CEC in IPL_READY went to PENDING_WINDOW_RESPONSE at its first use, and a
            // status of 0 now makes it IPL_DOWNLOAD. A CEC in neither waiting state keeps its
            // state, as after a repeated begin that extends an open window.
            if (c.state == PENDING_WINDOW_RESPONSE)
                c.state = IPL_DOWNLOAD;
            else if (c.state == WINDOW_WAIT)
                c.state = DOWNLOAD;
            rc = c.use_count;
        } else {
            // On a refusal a CEC past its IPL returns to IPL_READY, but one in WINDOW_WAIT goes to
            // TABLES_LOCKED, not back to SMAS_CONFIGD. take() does not move TABLES_LOCKED, so a
            // later begin only counts a use there.
            if (c.state == PENDING_WINDOW_RESPONSE)
                c.state = IPL_READY;
            else if (c.state == WINDOW_WAIT)
                c.state = TABLES_LOCKED;
            // The window was not granted, so the uses counted for it are void, including those of
            // other holders.
            dropUses(c);
            rc = 0;
        }
    } else if (type == 112) {
        // A close leaves the uses counted; their holders still give them back through endWindow().
        c.window_state = WINDOW_CLOSED;
        if (c.state == IPL_DOWNLOAD)
            c.state = IPL_READY;
        else if (c.state == DOWNLOAD)
            c.state = TABLES_LOCKED;
        rc = c.use_count;
    } else {
        tracef("%s: f%d-%d Error - unrecognized response type %d - pid %d\n", fn, int(cec.frame), int(cec.uid),
               int(type), pid());
        // An unknown type shares the result of an unregistered CEC and changes nothing in the
        // entry.
        return NOT_REGISTERED;
    }
    tracef("%s: f%d-%d  state on exit %s - pid %d\n", fn, int(cec.frame), int(cec.uid), stateName(c.state), pid());
    return rc;
}

int CecStates::getWindowUseCount(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? CecData[i].use_count : NOT_REGISTERED;
}

int CecStates::endFailed(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? ++CecData[i].failedEnds : NOT_REGISTERED;
}

void CecStates::endAnswered(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].failedEnds = 0;
}

void CecStates::takeOpenWindows(std::vector<loc_id_t>& out)
{
    // The caller's list may already hold entries; only those appended from here on are logged
    // below.
    const size_t first = out.size();
    {
        // This scope ends before the database reads and the logging, so other threads are not kept
        // waiting on the registry for that long.
        CecLock g;
        for (CecState& c : CecData) {
            // A CEC counts as held with either a use or an open window: one with count 0 but
            // WINDOW_OPEN is still taken, for its end request may not have been answered yet.
            if (c.use_count <= 0 && c.window_state != WINDOW_OPEN) continue;
            out.push_back(c.locid);
            dropUses(c);
            c.window_state = WINDOW_CLOSED;
        }
    }
    // A window ended mid-download leaves adapters without their tables: the
    // next daemon's bring-up finds them by their valid words and downloads
    // them; the stop says which.
    for (size_t i = first; i < out.size(); ++i) {
        const std::string missing = adaptersWithoutTables(out[i]);
        if (missing.empty()) continue;
        TKR_Glob::Log("Ending the download window of CEC f" + std::to_string(out[i].frame) + "-" +
                      std::to_string(out[i].uid) + ": SMAs left without route tables:" + missing);
    }
}

std::string CecStates::adaptersWithoutTables(const loc_id_t& cec)
{
    std::string out;
    for (unsigned c : chipsWithoutTables(cec)) out += " " + std::to_string(c);
    return out;
}

// Judges each adapter from its device record alone and takes no registry lock. A failed chip
// lookup gives an empty list, so an empty result does not prove that the tables are in place.
std::vector<unsigned> CecStates::chipsWithoutTables(const loc_id_t& cec)
{
    DeviceDB db;
    loc_id_t first = cec;
    first.type = SMA;
    first.chip = 0;
    std::vector<unsigned> chips, out;
    if (db.getSMAchips(first, chips) != 0) return out;
    const auto applied = [](uint32_t s) { return s == IDEAL_APPLIED || s == DELTAS_APPLIED; };
    for (unsigned c : chips) {
        loc_id_t a = first;
        a.chip = c;
        DeviceTblEntry d;
        // An adapter without a readable record cannot be judged and is left out of the list.
        if (db.getDeviceEntry(a, d) != 0) continue;
        // No state of the route manager: the valid word read at bring-up.
        const bool routes = d.RouteTblState == DeviceTblEntry::NO_ROUTE_STATE ? d.RouteTblTopology != 0
                                                                             : applied(d.RouteTblState);
        // With no path state recorded, the path verdict follows the route verdict: IDEAL_APPLIED
        // with PathTableValid 0 passes, while DELTAS_APPLIED with a path state other than the two
        // applied ones lists the chip.
        const bool paths = d.PathTableValid == 0 ? routes : applied(d.PathTableValid);
        if (!routes || !paths) out.push_back(c);
    }
    return out;
}

void CecStates::resetWindowUseCount(loc_id_t cec, bool vportDown)
{
    CecLock g;
    if (vportDown) ++VportDownResets[{unsigned(cec.frame), unsigned(cec.uid)}];
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) dropUses(CecData[i]);
}

void CecStates::clearAll()
{
    CecLock g;
    CecData.clear();
    // Cleared together with the table: a leftover count would make vportDownEndWindow() take a new
    // first vport down for one already reset.
    VportDownResets.clear();
}

int CecStates::vportDownEndWindow(loc_id_t cec, unsigned seen, int& before)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    before = NOT_REGISTERED;
    if (i >= CecData.size()) return NOT_REGISTERED;
    CecState& c = CecData[i];
    before = c.use_count;
    // Example for the first down (seen 1): with no reset counted, 0 >= 1 is false and one use is
    // given back; if the bring-up was first, 1 >= 1 holds and the count is returned untouched. A
    // missing map entry is created as 0, which means no reset yet.
    if (c.use_count <= 0 || VportDownResets[{unsigned(cec.frame), unsigned(cec.uid)}] >= seen) return c.use_count;
    return give(c, cec);
}

void CecStates::changePendingLevel(loc_id_t cec, const std::string& level)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].PendingSMAucodeLevel = level;
}

void CecStates::changeUcodeLevel(loc_id_t cec, const std::string& level)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].SMAucodeLevel = level;
}

void CecStates::changeUcodeLevel(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    // The pending level is copied, not cleared, so getPendingLevel() still returns it afterwards.
    if (i < CecData.size()) CecData[i].SMAucodeLevel = CecData[i].PendingSMAucodeLevel;
}

std::string CecStates::getPendingLevel(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? CecData[i].PendingSMAucodeLevel : std::string();
}

std::string CecStates::getUcodeLevel(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? CecData[i].SMAucodeLevel : std::string();
}

int CecStates::setCecPowered(loc_id_t cec, bool poweredOff)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return NOT_REGISTERED;
    CecData[i].PoweredOff = poweredOff;
    return 0;
}

bool CecStates::wasCecPoweredOff(loc_id_t cec)
{
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() && CecData[i].PoweredOff;
}

bool CecStates::allCecsOff()
{
    CecLock g;
    for (const auto& c : CecData)
        if (!c.PoweredOff) return false;
    return true;
}

void CecStates::getCecList(std::list<loc_id_t>& out)
{
    CecLock g;
    // Appends to the caller's list without clearing it.
    for (const auto& c : CecData) out.push_back(c.locid);
}

int CecStates::listUcodeLevel(std::list<ucodeInfo>& out)
{
    CecLock g;
    for (const auto& c : CecData)
        if (c.state == IPL_READY) {
            ucodeInfo u;
            u.frame = int(c.locid.frame);
            u.cage = int(c.locid.uid);
            u.timestamp = c.SMAucodeLevel;
            out.push_back(u);
        }
    return 0;
}
