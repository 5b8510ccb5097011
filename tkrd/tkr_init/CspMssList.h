#ifndef CSPMSSLIST_H
#define CSPMSSLIST_H

// The TOD master and backup list of the adapters (at most 8 entries, one
// per CEC), with the candidates, the stale adapters and the master votes
// of a TOD read pass. The data are process-wide statics; the INIT unit's
// global `MSSlist` is the one handle. The INIT thread changes the list, the
// RECOV thread asks inMSSlist.

#include <pthread.h>

#include <list>
#include <vector>

#include "HwWire.h"
#include "PktTbl_Init.h"

struct mss_t {
    enum mss_status_t { NONE = 0, HW_READ = 1, BUILT = 2, APPLYING = 3, APPLIED = 4 };
    loc_id_t locid;
    unsigned char id = 0;
    mss_status_t status = NONE;
    bool is_master = false;
};
using mss_status_t = mss_t::mss_status_t;
constexpr mss_status_t APPLYING = mss_t::APPLYING;

struct masterVote_t {
    unsigned char master_id = 0;
    loc_id_t master_loc;
    std::vector<loc_id_t> backups;
};

class MSS_list {
public:
    static constexpr unsigned MAX_ENTRIES = 8;

    MSS_list();
    MSS_list(const MSS_list&) = delete;
    MSS_list& operator=(const MSS_list&) = delete;

    bool inMSSlist(loc_id_t& loc);
    bool CECinMSSlist(loc_id_t& loc);
    bool inMSSlist(char id);
    bool isMaster(loc_id_t loc);
    // 255 when absent.
    unsigned char getID(loc_id_t& loc);
    // Null when there is none.
    void getMaster(loc_id_t& loc);
    unsigned char getMasterid();
    // TOD_SLAVE when absent (id untouched).
    tod_type getPersonality(loc_id_t& loc, unsigned char& id);
    static bool in_legal_range(unsigned char m, unsigned char t);
    // 0 added, 9 already listed so, 14 the id is another adapter's.
    int addToList(loc_id_t& loc, unsigned char id, tod_type personality);
    void setStatus(loc_id_t loc, mss_status_t s);
    // Removes every entry of the adapter's CEC.
    void removeFromList(loc_id_t loc);
    void addCandidate(loc_id_t loc);
    void removeFromCand(loc_id_t loc);
    void addToStale(loc_id_t loc);
    // Moves the stale adapters to out.
    void getStaleList(std::list<loc_id_t>& out);
    bool needsWork();
    // Fills the list from the candidates; the adapters added go to newguys.
    void MSSselect(std::list<loc_id_t>& newguys);
    void getInitializedBackups(std::list<loc_id_t>& out);
    // The entry after the master in ring order (null, 255 when none).
    void getNextBackup(loc_id_t& loc, unsigned char& id);
    void setMasterVoteID(unsigned char id, loc_id_t loc);
    void addToMasterList(unsigned char id, loc_id_t loc);
    void checkMasterVoteList();
    void PrintMSSlist();

    // Tests: forgets every entry, candidate, stale adapter and vote.
    static void clearAll();

    bool master_takeover = false;
    unsigned int IPL_CEC_counts = 0;  // TOD read replies outstanding
    int numInvalidTODs = 0;

    static std::vector<mss_t> mss_list;
    static std::vector<masterVote_t> master_list;
    static std::list<loc_id_t> mss_candidates;
    static std::list<loc_id_t> mss_stale;
    // Statically initialised: ready before any thread runs.
    static pthread_mutex_t mss_mut;

private:
    // The steps below run under a hold of mss_mut and do not lock again.
    int find(const loc_id_t& loc) const;
    int findCec(const loc_id_t& loc) const;
    int findId(unsigned char id) const;
    int masterIndex() const;
    int addLocked(loc_id_t& loc, unsigned char id, tod_type personality);
    void setStatusLocked(const loc_id_t& loc, mss_status_t s);
    void removeLocked(const loc_id_t& loc);
    void removeCandLocked(const loc_id_t& loc);
    void staleLocked(const loc_id_t& loc);
    void printVotes();
};

#endif
