/*
 * Files errors for one link, matching them by name. addError is the entry point: a known name goes
 * through updateError, which lends the stored counters to the caller's record, while a new name is
 * analysed and appended. In both paths the analysis runs on the caller's full record, and its
 * Error part is stored only if the analysis returns 0. Indexes handed out stay valid only until an
 * earlier entry is removed.
 */
#include "ErrList.h"

#include "RecovLog.h"

namespace {

void locLine(const char* head, const lnk_id_t& l, const char* tail)
{
    const loc_id_t& x = l.loc_id;
    recovf("%snwk %d plane %d type %d frame %d cage %d chip %d port %d%s", head, int(x.network),
           int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port), tail);
}

}  // namespace

int ErrorList::addError(Error& e)
{
    const char* fn = "ErrorList::addError";
    if (list.empty()) {
        e.setTime(recovNow());
        if (e.multipleError) {
            e.logCount = 0;
            e.logTimeIntervalExpires = 0;
            e.hotCount = 0;
            e.hotTimeIntervalExpires = 0;
        }
    } else {
        int i = contains(e);
        if (i >= 0) {
            int r = updateError(unsigned(i), e);
            if (r == 0) return i;
            if (r == -99) return -99;
            recovf("%s: Error \"%s\" not updated in list.\n", fn, e.name.c_str());
            return r;
        }
        recovf("%s: i = %d\n", fn, i);
        e.setTime(recovNow());
        // The record may still carry counts from another error, so they are cleared before
        // analysis. A zero expiry makes openLogWindow start a new window.
        if (e.multipleError) {
            e.errorCount = 1;
            e.logCount = 0;
            e.logTimeIntervalExpires = 0;
            e.logThreshReached = false;
            e.hotCount = 0;
            e.hotTimeIntervalExpires = 0;
            e.errorHot = false;
            e.errorDisabled = false;
        }
    }
    int r = e.analyzeError();
    if (r != 0) {
        if (r == -99) return -99;
        recovf("%s: Error \"%s\" not added to list.\n", fn, e.name.c_str());
        return r;
    }
    recovf("%s: Error \"%s\" added to list successfully.\n", fn, e.name.c_str());
    // Printed before the counters below are zeroed, so the summary shows the counts that reached
    // the threshold.
    e.printEvent();
    if (e.err == SWITCH_ERROR) e.clearErrorBit();
    if (e.errorHot) e.hotCount = 0;
    if (e.logThreshReached) e.logCount = 0;
    // The list holds plain Error objects, so the derived part is cut off here and virtual calls on
    // a stored entry run the base versions.
    list.push_back(static_cast<const Error&>(e));
    return int(list.size()) - 1;
}

// i must be a current index, as contains returns it. A return of -1 or -99 leaves the entry as it
// was except for errorCount, which is raised before the analysis.
int ErrorList::updateError(unsigned i, Error& e)
{
    const char* fn = "updateError";
    if (list.empty()) {
        recovf("%s: No errors to update", fn);
        return -1;
    }
    Error& entry = list[i];
    entry.errorCount += 1;
    // The analysis sees only e, so the stored history is copied in first. With 3 occurrences on
    // file, e enters as the 4th, and openLogWindow would treat it as a repeat and not as a first.
    e.errorCount = entry.errorCount;
    e.hotCount = entry.hotCount;
    e.logCount = entry.logCount;
    e.hotTimeIntervalExpires = entry.hotTimeIntervalExpires;
    e.errorHot = entry.errorHot;
    e.errorDisabled = entry.errorDisabled;
    e.logTimeIntervalExpires = entry.logTimeIntervalExpires;
    e.logThreshReached = entry.logThreshReached;
    // Copied because the assignment below overwrites the entry, and the trace names the location
    // it had before.
    lnk_id_t where = entry.errLoc;
    int r = e.analyzeError();
    if (r == -99) return -99;
    if (r != 0) {
        recovf("\n%s: Error \"%s\" at\n\t", fn, e.name.c_str());
        locLine("", where, " NOT updated.\n");
        return -1;
    }
    list[i] = static_cast<const Error&>(e);
    recovf("\n%s: Error \"%s\" at\n\t", fn, e.name.c_str());
    locLine("", where, " updated.\n");
    e.printEvent();
    if (e.err == SWITCH_ERROR) e.clearErrorBit();
    return 0;
}

int ErrorList::contains(Error& e)
{
    const char* fn = "contains";
    if (list.empty()) {
        recovf("%s: No errors found\n", fn);
        return -1;
    }
    // Only the name decides and the first match wins; the location in e is not compared.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == e.name) return int(i);
    recovf("%s: Error \"%s\" not found\n", fn, e.name.c_str());
    return -1;
}

int ErrorList::removeError(unsigned i)
{
    const char* fn = "removeError";
    if (list.empty()) {
        recovf("%s: No errors to remove\n", fn);
        return 0;
    }
    // Traced before the erase, which destroys the entry and shifts later ones down by one index.
    recovf("%s: \"%s\"", fn, list[i].name.c_str());
    locLine(" at ", list[i].errLoc, " removed from list.\n");
    list.erase(list.begin() + i);
    return 1;
}

bool ErrorList::removeError(Error& e)
{
    const char* fn = "removeError";
    if (list.empty()) {
        recovf("%s: No errors to remove\n", fn);
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name != e.name) continue;
        // Returning right after the erase means the shifted indexes are not used again.
        list.erase(list.begin() + long(i));
        return true;
    }
    recovf("Could not remove error from ErrorList at %d", -1);
    return false;
}

unsigned ErrorList::checkForStaleErrors()
{
    unsigned n = 0;
    for (unsigned i = 0; i < list.size(); ++i) {
        timeval t = recovNow();
        // An entry ages by its hot window, not its logging window; an expiry still at 0 counts as
        // past.
        if ((unsigned long)t.tv_sec > list[i].hotTimeIntervalExpires) {
            removeError(i);
            ++n;
        }
    }
    return n;
}

void ErrorList::print() const
{
    for (const Error& e : list) e.print();
}
