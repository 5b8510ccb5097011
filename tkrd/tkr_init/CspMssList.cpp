/*
 * Keeps the shared list of TOD masters and backups, with the candidates to join it, the adapters
 * dropped from it and the votes on who is master. Candidates gather through addCandidate until
 * MSSselect turns them into entries with free ids. Votes gather through setMasterVoteID and
 * addToMasterList until checkMasterVoteList settles on one master, moves the losers to the stale
 * list and clears the votes. The lists are static, so every MSS_list object works on the same data
 * under one mutex. Ids run on a ring of 0 to 15, and entries are placed in ring order from the
 * master.
 */
#include "CspMssList.h"

#include "InitLocs.h"
#include "InitLog.h"
#include "TKR_Glob.h"

std::vector<mss_t> MSS_list::mss_list;
std::vector<masterVote_t> MSS_list::master_list;
std::list<loc_id_t> MSS_list::mss_candidates;
std::list<loc_id_t> MSS_list::mss_stale;
// An error-checking mutex: a second lock by the owning thread returns an error instead of hanging.
pthread_mutex_t MSS_list::mss_mut = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

namespace {

// Holds the list mutex for a scope. It must not be nested: the inner lock would fail unnoticed and
// the inner destructor would release the outer one's hold. This is why the work shared between
// methods sits in the Locked forms, which expect the mutex to be held already.
class MssLock {
public:
    MssLock() { pthread_mutex_lock(&MSS_list::mss_mut); }
    ~MssLock() { pthread_mutex_unlock(&MSS_list::mss_mut); }
    MssLock(const MssLock&) = delete;
    MssLock& operator=(const MssLock&) = delete;
};

bool sameAdapter(const loc_id_t& a, const loc_id_t& b) { return sameFrameCage(a, b) && a.chip == b.chip; }

const char* statusName(mss_status_t s)
{
    // Indexed by the status value, so the order must follow the enum. The unsigned comparison also
    // turns a negative value into the empty name.
    static const char* const names[] = {"NONE", "HW_READ", "BUILT", "APPLYING", "APPLIED"};
    return unsigned(s) < 5 ? names[s] : "";
}

}  // namespace

MSS_list::MSS_list() {}

// Empties the four lists together; master_takeover keeps its value.
void MSS_list::clearAll()
{
    MssLock g;
    mss_list.clear();
    master_list.clear();
    mss_candidates.clear();
    mss_stale.clear();
}

// Matches the exact adapter, where findCec accepts any chip of the frame and cage. The index holds
// only until the next insert or erase, so callers keep the mutex while they use it.
int MSS_list::find(const loc_id_t& loc) const
{
    for (size_t i = 0; i < mss_list.size(); ++i)
        if (sameAdapter(mss_list[i].locid, loc)) return int(i);
    return -1;
}

int MSS_list::findCec(const loc_id_t& loc) const
{
    for (size_t i = 0; i < mss_list.size(); ++i)
        if (sameFrameCage(mss_list[i].locid, loc)) return int(i);
    return -1;
}

int MSS_list::findId(unsigned char id) const
{
    for (size_t i = 0; i < mss_list.size(); ++i)
        if (mss_list[i].id == id) return int(i);
    return -1;
}

int MSS_list::masterIndex() const
{
    for (size_t i = 0; i < mss_list.size(); ++i)
        if (mss_list[i].is_master) return int(i);
    return -1;
}

bool MSS_list::inMSSlist(loc_id_t& loc)
{
    MssLock g;
    return find(loc) >= 0;
}

bool MSS_list::CECinMSSlist(loc_id_t& loc)
{
    MssLock g;
    return findCec(loc) >= 0;
}

bool MSS_list::inMSSlist(char id)
{
    MssLock g;
    // The cast matters where char is signed: an id above 127 would otherwise arrive negative.
    return findId((unsigned char)id) >= 0;
}

bool MSS_list::isMaster(loc_id_t loc)
{
    MssLock g;
    int i = find(loc);
    return i >= 0 && mss_list[i].is_master;
}

unsigned char MSS_list::getID(loc_id_t& loc)
{
    MssLock g;
    int i = find(loc);
    // 255 means not listed. It lies outside the ids 0 to 15, and in_legal_range refuses it for any
    // master.
    return i >= 0 ? mss_list[i].id : 255;
}

void MSS_list::getMaster(loc_id_t& loc)
{
    MssLock g;
    int i = masterIndex();
    loc = i >= 0 ? mss_list[i].locid : loc_id_t();
}

unsigned char MSS_list::getMasterid()
{
    MssLock g;
    int i = masterIndex();
    return i >= 0 ? mss_list[i].id : 255;
}

tod_type MSS_list::getPersonality(loc_id_t& loc, unsigned char& id)
{
    MssLock g;
    int i = find(loc);
    // id is left as the caller had it when the adapter is not listed.
    if (i < 0) return TOD_SLAVE;
    id = mss_list[i].id;
    return mss_list[i].is_master ? TOD_MASTER : TOD_BACKUP;
}

// Tells whether id t may be a backup of master m. Up to m = 8 these are the higher ids without
// wrapping: 3 allows 4 to 15. Above 8 the range wraps to seven ids in all: 12 allows 13 to 15 and
// 0 to 3. The master's own id is never legal.
bool MSS_list::in_legal_range(unsigned char m, unsigned char t)
{
    if (m > 15) return false;
    if (m <= 8) return m < t && t <= 15;
    return (m < t && t <= 15) || t < m - 8;
}

int MSS_list::addToList(loc_id_t& loc, unsigned char id, tod_type personality)
{
    MssLock g;
    return addLocked(loc, id, personality);
}

// Returns 0 when the entry was inserted, 9 when the CEC is already listed with this id and role,
// and 14 when an unlisted adapter asks for an id in use. The caller holds the mutex.
int MSS_list::addLocked(loc_id_t& loc, unsigned char id, tod_type personality)
{
    tracef("%s: add f%d-%d chip %d id %d to mss list\n", "addToList", int(loc.frame), int(loc.uid), int(loc.chip),
           int(id));
    for (const mss_t& e : mss_list)
        if (sameFrameCage(e.locid, loc) && e.id == id) {
            int own = find(loc);
            tod_type p = own < 0 ? TOD_SLAVE : mss_list[own].is_master ? TOD_MASTER : TOD_BACKUP;
            if (p == personality) return 9;
        }
    // A listed adapter with another id or role is taken out and inserted anew, because both decide
    // its place in the list. Its candidate entry goes too, so that MSSselect does not handle it
    // again.
    if (find(loc) >= 0) {
        tracef("%s: loc id already in the list, replace with f%d-%d chip %d id %d\n", "addToList", int(loc.frame),
               int(loc.uid), int(loc.chip), int(id));
        removeLocked(loc);
        removeCandLocked(loc);
    } else if (findId(id) >= 0) {
        tracef("%s: this is DUPLICATE id, make as slave\n", "addToList");
        return 14;
    }
    mss_t n;
    n.locid = loc;
    n.id = id;
    n.is_master = personality == TOD_MASTER;
    int mi = masterIndex();
    // Without a master, or with an id outside the master's range, there is no ring position to
    // look for and the entry goes to the front. A first master enters this way.
    if (mi < 0 || !in_legal_range(mss_list[mi].id, id)) {
        mss_list.insert(mss_list.begin(), n);
        return 0;
    }
    const unsigned char m = mss_list[mi].id;
    size_t i = size_t(mi);
    if (id > m) {
        // Along the ascending run after the master, before the first
        // higher id; at the run's end, after its last entry.
        for (;;) {
            // A drop in id marks where the ring wraps. With 12, 14, 1 and master 12, id 13 stops
            // before 14, while id 15 passes 14 and goes in before 1.
            size_t next = i + 1;
            if (next == mss_list.size() || mss_list[next].id < mss_list[i].id) {
                mss_list.insert(mss_list.begin() + long(next), n);
                return 0;
            }
            if (mss_list[next].id > id) {
                mss_list.insert(mss_list.begin() + long(next), n);
                return 0;
            }
            i = next;
        }
    }
    // The id has wrapped below the master's: first pass the ids above the master, then the wrapped
    // ones lower than this id. With 12, 14, 1 the id 0 goes in before 1 and the id 3 at the end.
    size_t j = i + 1;
    while (j < mss_list.size() && mss_list[j].id > m) ++j;
    while (j < mss_list.size() && mss_list[j].id < id) ++j;
    mss_list.insert(mss_list.begin() + long(j), n);
    return 0;
}

void MSS_list::setStatus(loc_id_t loc, mss_status_t s)
{
    MssLock g;
    setStatusLocked(loc, s);
}

void MSS_list::setStatusLocked(const loc_id_t& loc, mss_status_t s)
{
    int i = find(loc);
    if (i >= 0) mss_list[i].status = s;
}

void MSS_list::removeFromList(loc_id_t loc)
{
    MssLock g;
    removeLocked(loc);
}

// Compares frame and cage only, so every entry of the CEC goes, whichever chip was named.
void MSS_list::removeLocked(const loc_id_t& loc)
{
    for (auto it = mss_list.begin(); it != mss_list.end();) {
        if (sameFrameCage(it->locid, loc)) {
            tracef("removeFromList: remove from mss_list f%d-%d-%d\n", int(loc.frame), int(loc.uid), int(loc.chip));
            it = mss_list.erase(it);
        } else {
            ++it;
        }
    }
}

// One candidate per CEC: a second adapter of the same frame and cage is ignored and the first
// stays.
void MSS_list::addCandidate(loc_id_t loc)
{
    MssLock g;
    for (const loc_id_t& c : mss_candidates)
        if (sameFrameCage(c, loc)) return;
    mss_candidates.push_back(loc);
}

void MSS_list::removeFromCand(loc_id_t loc)
{
    MssLock g;
    removeCandLocked(loc);
}

// Needs the chip to match as well, unlike removeLocked. The first match is enough, since
// addCandidate lets in one per CEC.
void MSS_list::removeCandLocked(const loc_id_t& loc)
{
    tracef("removeFromCandidate list f%d-%d chip %d\n", int(loc.frame), int(loc.uid), int(loc.chip));
    for (auto it = mss_candidates.begin(); it != mss_candidates.end(); ++it)
        if (sameAdapter(*it, loc)) {
            mss_candidates.erase(it);
            return;
        }
}

void MSS_list::addToStale(loc_id_t loc)
{
    MssLock g;
    staleLocked(loc);
}

// One entry per CEC, so an adapter dropped twice in one vote is reported once.
void MSS_list::staleLocked(const loc_id_t& loc)
{
    for (const loc_id_t& s : mss_stale)
        if (sameFrameCage(s, loc)) return;
    tracef("add to stale list f%d-%d-%d \n", int(loc.frame), int(loc.uid), int(loc.chip));
    mss_stale.push_back(loc);
}

void MSS_list::getStaleList(std::list<loc_id_t>& out)
{
    MssLock g;
    // Moves the entries to the end of the caller's list and leaves the stale list empty, so each
    // is handed out once.
    out.splice(out.end(), mss_stale);
}

// There is work while stale entries wait to be fetched or the list has room, so an empty list
// counts as work.
bool MSS_list::needsWork() { return !mss_stale.empty() || mss_list.size() < MAX_ENTRIES; }

// Fills the list from the candidates and appends the adapters it added to newguys. A list that is
// already full on entry leaves the candidates untouched.
void MSS_list::MSSselect(std::list<loc_id_t>& newguys)
{
    MssLock g;
    tracef("MSSselect: mss list size %d candidate list size %d\n", int(mss_list.size()), int(mss_candidates.size()));
    if (mss_list.empty() && !mss_candidates.empty()) {
        traceit("MSSselect: build mss_list from candidates list\n");
        loc_id_t first = mss_candidates.front();
        // An empty list has no master to count from, so the oldest candidate becomes master with
        // id 1. The loop below then gives the others backup ids, starting at 2.
        if (addLocked(first, 1, TOD_MASTER) != 0) return;
        setStatusLocked(first, mss_t::BUILT);
        newguys.push_back(first);
        mss_candidates.pop_front();
    } else if (mss_list.size() >= MAX_ENTRIES || mss_candidates.empty()) {
        return;
    }
    while (!mss_candidates.empty() && mss_list.size() < MAX_ENTRIES) {
        loc_id_t c = mss_candidates.front();
        // The list takes one adapter per CEC, so a candidate whose CEC is already in is dropped.
        if (findCec(c) >= 0) {
            mss_candidates.pop_front();
            continue;
        }
        tracef("addBackup: add to mss list for f%d-%d, chip %d\n", int(c.frame), int(c.uid), int(c.chip));
        int mi = masterIndex();
        if (mi < 0) return;  // the remaining candidates wait for a master
        // Takes the first free id after the master's on the ring: with master 1 and ids 2 and 3 in
        // use it is 4. With all 16 in use the search ends on the master's own id, and addLocked
        // refuses it with 14.
        unsigned char id = mss_list[mi].id;
        for (int k = 0; k < 16; ++k) {
            id = (unsigned char)((id + 1) & 0xF);
            if (findId(id) < 0) break;
        }
        if (addLocked(c, id, TOD_BACKUP) == 0) {
            setStatusLocked(c, mss_t::BUILT);
            newguys.push_back(c);
        }
        // The candidate leaves whether or not it was added; otherwise a refused one would keep the
        // loop going forever.
        mss_candidates.pop_front();
    }
    // Either no candidate is left or the list filled up during this call; those left over are
    // discarded and have to be added again to be considered.
    mss_candidates.clear();
}

// An entry in state APPLYING is reported even if it is the master; HW_READ and APPLIED count for
// backups only. The result is appended to out.
void MSS_list::getInitializedBackups(std::list<loc_id_t>& out)
{
    MssLock g;
    for (const mss_t& e : mss_list)
        if (e.status == mss_t::APPLYING ||
            (!e.is_master && (e.status == mss_t::HW_READ || e.status == mss_t::APPLIED)))
            out.push_back(e.locid);
}

void MSS_list::getNextBackup(loc_id_t& loc, unsigned char& id)
{
    loc = loc_id_t();
    id = 255;
    int mi = masterIndex();
    if (mi < 0) return;
    unsigned char m = mss_list[mi].id;
    // Walks the ring upwards from the master: master 14 with a backup 2 tries 15, 0, 1 and then 2.
    // Step 16 is back at the master, so a master without backups is returned itself. Without any
    // master the location stays empty and the id 255.
    for (int k = 1; k <= 16; ++k) {
        unsigned char t = (unsigned char)((m + k) & 0xF);
        int i = findId(t);
        if (i >= 0) {
            loc = mss_list[i].locid;
            id = t;
            return;
        }
    }
}

// Takes no lock, since setMasterVoteID calls it with the mutex held.
void MSS_list::printVotes()
{
    tracef("Size of MSS Master Votes list: %d\n", int(master_list.size()));
    for (const masterVote_t& v : master_list) {
        tracef("the master f%d-%d, chip %d id %d size of backup %d, have backup: ", int(v.master_loc.frame),
               int(v.master_loc.uid), int(v.master_loc.chip), int(v.master_id), int(v.backups.size()));
        for (const loc_id_t& b : v.backups) tracef(" <f%d-%d-%d> ", int(b.frame), int(b.uid), int(b.chip));
        traceit(" \n");
    }
    traceit(" \n");
}

// Votes are keyed by master id. The record may already exist from a backup's vote with no location
// yet; a later call for the same id replaces the location.
void MSS_list::setMasterVoteID(unsigned char id, loc_id_t loc)
{
    MssLock g;
    printVotes();
    tracef("set Master loc id f%d-%d chip %d to master list: %d\n", int(loc.frame), int(loc.uid), int(loc.chip),
           int(id));
    for (masterVote_t& v : master_list)
        if (v.master_id == id) {
            v.master_loc = loc;
            return;
        }
    masterVote_t v;
    v.master_id = id;
    v.master_loc = loc;
    master_list.push_back(v);
}

void MSS_list::addToMasterList(unsigned char id, loc_id_t loc)
{
    MssLock g;
    tracef("add backup f%d-%d chip %d  to master list with master id %d\n", int(loc.frame), int(loc.uid),
           int(loc.chip), int(id));
    for (masterVote_t& v : master_list)
        if (v.master_id == id) {
            for (const loc_id_t& b : v.backups)
                if (sameAdapter(b, loc)) return;
            v.backups.push_back(loc);
            return;
        }
    // A backup can name a master that has not been seen itself. The vote then has no master
    // location, which checkMasterVoteList takes as a missing master.
    masterVote_t v;
    v.master_id = id;
    v.backups.push_back(loc);
    master_list.push_back(v);
}

// Reduces the votes to one master, checks that master's backups and, if the master is missing,
// promotes one of them. Without votes it changes nothing.
void MSS_list::checkMasterVoteList()
{
    MssLock g;
    if (master_list.empty()) return;
    auto dropAdapter = [this](const loc_id_t& l) {
        staleLocked(l);
        removeLocked(l);
        removeCandLocked(l);
    };
    if (master_list.size() > 1) {
        tracef("There is %d master\n", int(master_list.size()));
        int best = -1;
        for (size_t i = 0; i < master_list.size(); ++i) {
            const masterVote_t& v = master_list[i];
            // A vote without a master location cannot win. Among the others the most backups win,
            // and on a tie the higher id: ids 1 and 5 with two backups each give 5.
            if (emptyLocation(v.master_loc)) continue;
            if (best < 0 || v.backups.size() > master_list[best].backups.size() ||
                (v.backups.size() == master_list[best].backups.size() && v.master_id > master_list[best].master_id))
                best = int(i);
        }
        tracef("vote master id as %d, master size %d\n", best < 0 ? 16 : int(master_list[best].master_id),
               int(master_list.size()));
        if (best < 0) {
            traceit("there don't have good master, clean up\n");
            // dropAdapter is not used here because it erases from mss_list, which this loop is
            // walking; the list is cleared afterwards instead.
            for (const mss_t& e : mss_list) {
                staleLocked(e.locid);
                removeCandLocked(e.locid);
            }
            mss_list.clear();
            master_list.clear();
            return;
        }
        // A copy is needed, since the assign below must not be given a reference into the vector
        // it replaces.
        masterVote_t keep = master_list[best];
        for (size_t i = 0; i < master_list.size(); ++i) {
            if (int(i) == best) continue;
            // This also removes the list entry of a backup that voted for the winner as well. The
            // check below then finds no entry for it, takes its id as 255 and drops it from the
            // winner too.
            for (const loc_id_t& b : master_list[i].backups)
                if (!emptyLocation(b)) dropAdapter(b);
            if (!emptyLocation(master_list[i].master_loc)) dropAdapter(master_list[i].master_loc);
        }
        master_list.assign(1, keep);
    }
    masterVote_t& v = master_list.front();
    PrintMSSlist();
    bool haveLegal = false;
    loc_id_t legal;
    unsigned char legalId = 0;
    for (auto it = v.backups.begin(); it != v.backups.end();) {
        if (emptyLocation(*it)) {
            ++it;
            continue;
        }
        int bi = find(*it);
        unsigned char bid = bi >= 0 ? mss_list[bi].id : 255;
        tracef("backup loc %d-%d-%d, id %d  master loc %d-%d-%d , id is %d, \n", int(it->frame), int(it->uid),
               int(it->chip), int(bid), int(v.master_loc.frame), int(v.master_loc.uid), int(v.master_loc.chip),
               int(v.master_id));
        // Legal backups stay, and the numerically lowest id is remembered as the one to promote.
        // The others go to the stale list and leave both the list and the candidates.
        if (in_legal_range(v.master_id, bid)) {
            if (!haveLegal || bid < legalId) {
                haveLegal = true;
                legal = *it;
                legalId = bid;
            }
            ++it;
        } else {
            loc_id_t b = *it;
            dropAdapter(b);
            it = v.backups.erase(it);
        }
    }
    // Promotion needs a master that is known neither by location nor by a list entry with its id.
    // The backup keeps its own id: with master 3 missing and backups 5 and 7, 5 becomes master and
    // 7 stays legal under it. addLocked replaces the backup entry because the role differs, and
    // BUILT is set on the new one.
    if (emptyLocation(v.master_loc) && findId(v.master_id) < 0 && haveLegal) {
        master_takeover = true;
        addLocked(legal, legalId, TOD_MASTER);
        setStatusLocked(legal, mss_t::BUILT);
    }
    // The votes are used up, so the next round starts from an empty list.
    master_list.clear();
}

// Reads the list without locking, as checkMasterVoteList calls it while holding the mutex.
void MSS_list::PrintMSSlist()
{
    tracef("%s: MSS list (size %d):\n", "PrintMSSlist", int(mss_list.size()));
    for (const mss_t& e : mss_list)
        tracef("\tFrame %d cage %d chip %d id %d is_master %d status %s\n", int(e.locid.frame), int(e.locid.uid),
               int(e.locid.chip), int(e.id), e.is_master ? 1 : 0, statusName(e.status));
}
