#ifndef HARDWARELIST_H
#define HARDWARELIST_H

#include <list>
#include <vector>

#include "HwWire.h"

// One component found on the service network. The texts are cut to fit
// their fields (15, 7 and 15 characters and a terminating zero).
class ComponentInfo {
public:
    ComponentInfo();
    ComponentInfo(loc_id_t _loc_id, const char* cname, const char* ctype, const char* ccode);
    void setName(const char* cname);
    void setLocationCode(const char* ccode);
    void getData(ComponentInfo& c) const;

    loc_id_t locid;
    char compName[16];
    char compType[8];
    char compLCode[16];
};

// The process-wide component list, at most one entry per frame and cage.
// Entries and lock are class-wide: every hardwareList object sees the same
// list. Every operation holds the error-checking lock for its whole run and
// calls nothing else meanwhile; any thread may call them.
class hardwareList {
public:
    hardwareList();

    // Appends unless the frame and cage are listed already.
    void addComponent(loc_id_t loc, const char* cname, const char* ctype, const char* compLCode);
    void removeComponent(loc_id_t loc);
    // Removes the frame's node switch boards (location type 0).
    void removeSwitchesInFrame(unsigned frame);
    // Leaves `c` alone when the frame and cage are not listed.
    void getEntry(loc_id_t loc, ComponentInfo& c);
    // Position of the frame and cage, or the number of entries.
    unsigned getIndex(loc_id_t loc);
    // Appends a copy of every entry, by frame, then cage, then chip; `hlist`
    // is not emptied first.
    void getSortedList(std::list<ComponentInfo>& hlist);

private:
    unsigned indexOf(loc_id_t loc) const;   // under the lock

    static std::vector<ComponentInfo> hwList;
    bool init_done = false;
};

#endif
