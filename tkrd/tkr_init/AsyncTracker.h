#ifndef ASYNCTRACKER_H
#define ASYNCTRACKER_H

// Duplicate filter of asynchronous events: per frame and cage and per
// tracked type, the last sequence number handled. One thread per object,
// no lock. Call addLoc for the frame and cage before the other calls.

#include <vector>

#include "HwWire.h"

class AsyncSeq {
public:
    static constexpr unsigned int BAD_INDEX = 0xBAD00BAD;

    AsyncSeq(loc_id_t l, unsigned int n);
    // The number at i, or BAD_INDEX when i is out of range.
    unsigned int getSeqNum(unsigned int i) const;
    // Ignored when i is out of range.
    void setSeqNum(unsigned int i, unsigned int n);
    // Whether number i has been stored since the entry was made.
    bool isSeen(unsigned int i) const;
    unsigned int getFrame() const { return loc.frame; }
    unsigned int getCage() const { return loc.uid; }

    loc_id_t loc;
    std::vector<unsigned int> asyncSeqNums;

private:
    std::vector<bool> seen;
};

class AsyncTracker {
public:
    static constexpr unsigned int NO_STALE = 77777;

    explicit AsyncTracker(const std::vector<unsigned int>& types);

    // Unchanged when type is not tracked.
    void setStaleDetector(unsigned int type);
    void addLoc(loc_id_t loc);
    // True for a repeat of the stored number; otherwise stores seq. The
    // first event of a type for a frame and cage is never a repeat.
    bool AsyncIsHandled(loc_id_t loc, unsigned int type, unsigned int seq);
    // True when a stale detector is set and seq is below its stored number.
    bool AsyncIsStale(loc_id_t loc, unsigned int seq);
    // Every stored number of the frame and cage becomes seq.
    void resetSeqNums(loc_id_t loc, unsigned int seq);
    unsigned int locateEntry(loc_id_t loc) const;
    unsigned int getTypeIndex(unsigned int type) const;

    unsigned int numAsyncs;
    unsigned int staleIndex = NO_STALE;
    std::vector<AsyncSeq> currentAsyncs;
    std::vector<unsigned int> typeMap;
};

#endif
