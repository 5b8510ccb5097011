#ifndef ERRLIST_H
#define ERRLIST_H

// The errors of one link location, keyed by name.
// Filing runs the kind's analysis on the caller's full record; the list
// keeps only its Error part (the counters, windows and flags).

#include <vector>

#include "DCA_MSGs.h"
#include "ErrError.h"
#include "MP_Regs_Cmd.h"

class ErrorList {
public:
    ErrorList() = default;

    // Index of the error, the analysis result (-99 included), or -1.
    int addError(Error& e);
    // 0 updated, -99, or -1.
    int updateError(unsigned i, Error& e);
    int contains(Error& e);
    int removeError(unsigned i);
    bool removeError(Error& e);
    Error* getError(unsigned i) { return &list[i]; }
    unsigned getSize() const { return unsigned(list.size()); }
    lnk_id_t getLocation() const { return loc_ID; }
    void setLocation(lnk_id_t l) { loc_ID = l; }
    bool getDisabled() const { return linksDisabled; }
    void setDisabled(bool b) { linksDisabled = b; }
    unsigned checkForStaleErrors();
    void print() const;

    std::vector<Error> list;
    lnk_id_t loc_ID;
    bool linksDisabled = false;
};

#endif
