#ifndef CSPMSSLIST_H
#define CSPMSSLIST_H

// The TOD master and backup list of the adapters (at most 8 entries), with
// the candidates and the stale adapters. One process-wide object (the INIT
// unit's global `MSSlist`); each operation takes the list's own mutex.

#include <pthread.h>

#include <list>

#include "HwWire.h"

enum mss_status_t { APPLYING = 3 };

class MSS_list {
public:
    MSS_list();
    ~MSS_list();
    MSS_list(const MSS_list&) = delete;
    MSS_list& operator=(const MSS_list&) = delete;

    bool inMSSlist(loc_id_t& loc);
    bool CECinMSSlist(loc_id_t& loc);
    void removeFromList(loc_id_t loc);
    void addToStale(loc_id_t loc);
    void removeFromCand(loc_id_t loc);
    bool isMaster(loc_id_t loc);
    // Empty when there is none.
    void getMaster(loc_id_t& loc);
    // 255 when absent.
    unsigned char getID(loc_id_t& loc);
    void getStaleList(std::list<loc_id_t>& out);
    bool needsWork();
    void PrintMSSlist();
    void addCandidate(loc_id_t loc);
    // The newly listed adapters.
    void MSSselect(std::list<loc_id_t>& out);
    void setMasterVoteID(unsigned char id, loc_id_t loc);
    void getInitializedBackups(std::list<loc_id_t>& out);
    void setStatus(loc_id_t loc, mss_status_t s);

    unsigned int IPL_CEC_counts = 0;  // CECs whose TOD reads are outstanding

private:
    pthread_mutex_t mut;
};

#endif
