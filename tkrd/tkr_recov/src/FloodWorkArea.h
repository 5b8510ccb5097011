#ifndef FLOODWORKAREA_H
#define FLOODWORKAREA_H

// The error store of the recovery task: one ErrorList per link location,
// and per switch board or CEC (frame and cage) a flood record that counts
// its errors in a window. A frame and cage that floods is taken out of
// error reporting at once (enables saved and masked, statuses saved and
// set to ERROR_THRESHOLD_REACHED) and put back after the disable time.
// What a disable changed is kept in its disabled entry, not in an error
// list, so neither the stale sweep nor a link-up can lose it.
// Used by the recovery thread only; no lock.

#include <sys/time.h>

#include <vector>

#include "ErrList.h"

class SwitchError;

// The flood record of one frame and cage.
struct Link {
    enum linkType : uint32_t { SWITCH = 0, CEC = 1 };

    uint32_t frame = 0;
    uint32_t cage = 0;
    uint32_t floodCount = 0;
    linkType serial = SWITCH;
    uint32_t linkFloodTimeInterval = 0;   // window end, seconds; 0 none
    bool linksDisabled = false;

    // One switch chip a disable masked: its enables 0x23-0x29 as read and,
    // per port, the port's status and its neighbour's (or UNKNOWN_DEVICE).
    struct SavedChip {
        lnk_id_t id;
        std::vector<zrk_register_t> regs;
        std::vector<status_t> status;
    };
    // One adapter a disable masked: 0x2F820 as read (when the read got that
    // far) and the statuses of its port 0 and of the neighbour.
    struct SavedAdapter {
        lnk_id_t at;
        bool regSaved = false;
        uint64_t value = 0;
        status_t own = UNKNOWN_DEVICE;
        status_t nbr = UNKNOWN_DEVICE;
    };
    // Filled in the disabled entry only; emptied as each part is put back.
    std::vector<SavedChip> savedChips;
    std::vector<SavedAdapter> savedAdapters;
    bool holdsSavedState() const { return !savedChips.empty() || !savedAdapters.empty(); }

    static unsigned getThreshold();       // RECOV_FLOOD_ERRORS
    static unsigned getInterval();        // RECOV_FLOOD_SECONDS
    static unsigned getLinkDownDuration();// RECOV_FLOOD_DISABLE_SECONDS
    uint32_t getFrame() const { return frame; }
    void setFrame(uint32_t f) { frame = f; }
    uint32_t getCage() const { return cage; }
    void setCage(uint32_t c) { cage = c; }
    uint32_t getFloodCount() const { return floodCount; }
    void setFloodCount(uint32_t c) { floodCount = c; }
    void incrementFloodCount() { ++floodCount; }
    uint32_t getFloodInterval() const { return linkFloodTimeInterval; }
    void setFloodInterval(uint32_t t) { linkFloodTimeInterval = t; }
    linkType getLinkType() const { return serial; }
    void setLinkType(linkType t) { serial = t; }
    bool isDisabled() const { return linksDisabled; }
    void setDisabled(bool d) { linksDisabled = d; }
    void printTitle() const;
    void print() const;
};

class WorkArea {
public:
    WorkArea() = default;

    // Files e (and every further error of its attention) and counts it;
    // -99 when the daemon is stopping, a failed disable's code, else the
    // filing result.
    int addError(Error& e);
    // 0 done or nothing to do, -1 a hardware access failed, -99. A disable
    // that failed after masking something is listed all the same.
    int disableLink(int linkIndex, Error& e);
    // Frames and cages put back in this call, or -99. One whose restore
    // failed stays listed with what is left and is tried again after
    // another disable time.
    int reenableLink();
    unsigned checkForStaleErrors();
    int containsError(Error& e, int& index);
    int containsList(lnk_id_t loc);
    int containsLink(Link l);
    void addLink(Link l);
    int removeLink(unsigned i);
    int removeErrorList(unsigned i);
    int removeError(Error& e);
    unsigned getDisabledCount() const { return linksDisabledCount; }
    void setDisabledCount(unsigned c) { linksDisabledCount = c; }
    void incrementDisabledCount() { ++linksDisabledCount; }
    void decrementDisabledCount() { --linksDisabledCount; }
    bool areLinksDisabled() const { return linksDisabledCount != 0; }
    int print();
    // Link-up of the link end at e's location and port; always 0.
    int enableSwLink(SwitchError& e);
    // Whether the frame and cage of loc are disabled for flooding.
    bool isFrameCageDisabled(const loc_id_t& loc) const;

    std::vector<ErrorList> locList;
    std::vector<Link> linkList;
    bool linksDisabled = false;
    unsigned linksDisabledCount = 0;
    timeval now{0, 0};
    std::vector<Link> disabledLinks;

private:
    void neighborCheck(Error& e);
    // Counts one error on linkList[k]; -99, a failed disable's code, or 0.
    int countError(unsigned k, Error& e);
    int disableSwitch(Link& d, Error& e);
    int disableCec(Link& d, Error& e);
    // 0 when all is back; else the failure, with what is left kept in d.
    int restoreSwitch(Link& d);
    int restoreCec(Link& d);
};

#endif
