/*
 * Recognises repeated and outdated events by comparing sequence numbers with those stored per
 * location. A type's position in typeMap is also its slot in each AsyncSeq, so both must keep the
 * same size and order. A failed lookup returns the size of the searched vector, which callers test
 * before indexing. AsyncIsHandled records as well as checks, while AsyncIsStale only compares.
 */
#include "AsyncTracker.h"

#include "TKR_Glob.h"

AsyncSeq::AsyncSeq(loc_id_t l, unsigned int n) : loc(l), asyncSeqNums(n, 0), seen(n, false) {}

unsigned int AsyncSeq::getSeqNum(unsigned int i) const
{
    return i < asyncSeqNums.size() ? asyncSeqNums[i] : BAD_INDEX;
}

void AsyncSeq::setSeqNum(unsigned int i, unsigned int n)
{
    if (i >= asyncSeqNums.size()) return;
    asyncSeqNums[i] = n;
    seen[i] = true;
}

bool AsyncSeq::isSeen(unsigned int i) const { return i < seen.size() && seen[i]; }

AsyncTracker::AsyncTracker(const std::vector<unsigned int>& types)
    : numAsyncs(unsigned(types.size())), typeMap(types)
{
    TKR_Glob::Trace("AsyncTracker::AsyncTracker(vector<unsigned int>&)");
}

unsigned int AsyncTracker::getTypeIndex(unsigned int type) const
{
    // The first match wins: with types {4, 9, 4}, type 4 is always slot 0.
    for (unsigned i = 0; i < typeMap.size(); ++i)
        if (typeMap[i] == type) return i;
    return unsigned(typeMap.size());
}

unsigned int AsyncTracker::locateEntry(loc_id_t loc) const
{
    // Only frame and cage count, so locations that differ in chip share one entry.
    for (unsigned i = 0; i < currentAsyncs.size(); ++i)
        if (sameFrameCage(currentAsyncs[i].loc, loc)) return i;
    return unsigned(currentAsyncs.size());
}

void AsyncTracker::setStaleDetector(unsigned int type)
{
    TKR_Glob::Trace("void AsyncTracker::setStaleDetector(unsigned int)");
    unsigned i = getTypeIndex(type);
    if (i < typeMap.size()) staleIndex = i;
}

void AsyncTracker::addLoc(loc_id_t loc)
{
    TKR_Glob::Trace("void AsyncTracker::addLoc(loc_id_t)");
    // Adding a known location again keeps its stored numbers.
    if (locateEntry(loc) == currentAsyncs.size()) currentAsyncs.emplace_back(loc, numAsyncs);
}

bool AsyncTracker::AsyncIsHandled(loc_id_t loc, unsigned int type, unsigned int seq)
{
    TKR_Glob::Trace("bool AsyncTracker::AsyncIsHandled(loc_id_t, unsigned int, unsigned int)");
    unsigned e = locateEntry(loc);
    // Nothing is stored for an unknown location, so each of its events passes as new.
    if (e == currentAsyncs.size()) return false;
    AsyncSeq& s = currentAsyncs[e];
    unsigned i = getTypeIndex(type);
    // An untracked type reads BAD_INDEX, which no 16-bit number equals.
    if (s.getSeqNum(i) == seq && s.isSeen(i)) return true;
    // The stored start value 0 is no event: a first event numbered 0 is new.
    s.setSeqNum(i, seq);
    return false;
}

bool AsyncTracker::AsyncIsStale(loc_id_t loc, unsigned int seq)
{
    TKR_Glob::Trace("bool AsyncTracker::AsyncIsStale(loc_id_t, unsigned int)");
    if (staleIndex == NO_STALE) return false;
    unsigned e = locateEntry(loc);
    if (e == currentAsyncs.size()) return false;
    // With 5 stored, 4 is stale and 5 is not. Before the first event the stored 0 makes nothing
    // stale.
    return seq < currentAsyncs[e].getSeqNum(staleIndex);
}

void AsyncTracker::resetSeqNums(loc_id_t loc, unsigned int seq)
{
    TKR_Glob::Trace("void AsyncTracker::resetSeqNums(loc_id_t, unsigned int)");
    unsigned e = locateEntry(loc);
    if (e == currentAsyncs.size()) return;
    // setSeqNum also marks the slot as seen: after a reset to 5, an event numbered 5 counts as a
    // repeat, even if its type never occurred.
    for (unsigned i = 0; i < numAsyncs; ++i) currentAsyncs[e].setSeqNum(i, seq);
}
