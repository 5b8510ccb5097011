// The adapter-error side of the loop: adapter attentions (145-149) and the
// service processor's error files (164).

#include <set>

#include "AdapterError.h"
#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "MSG.h"
#include "PktLib.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "TKR_Glob.h"
#include "TKR_Recov.h"

namespace {
const char* const kFn = "main";
const char* const kSeparator = "--------------------------------------------------\n";
}  // namespace

// Builds an error from the current adapter attention and files it in the work area if the
// adapter's state, the device database and the sequence number allow it. Only -99 is passed to the
// caller; other failures are logged and end in 0, so the acknowledgement below is still reached.
int TKR_Recov::handleAdapterError(AsyncTracker& csp)
{
    AdapterError error;
    unsigned char event = 0;
    int rc = error.createAdaptError(msg, event, true, now, false);
    if (rc == -99) return -99;
    // An error without a location leaves loc as it was, and the checks below then run on that
    // earlier value.
    if (!locEmpty(error.errLoc.loc_id)) loc = error.errLoc;
    const unsigned short seq = error.seqNum;
    csp.addLoc(loc.loc_id);
    CecStates::cec_state_t state = CecStates::UNKNOWN;
    CS.getCecState(loc.loc_id, state);
    loc_id_t l = loc.loc_id;
    if (state < CecStates::IPL_READY) {
        recovf("\n%s: Adapter is not IPL_READY state but instead is %d. Will not process error.\n", kFn, int(state));
    } else if (devDB.DeviceChipExists(l) == DB_NOT_FOUND) {
        // The sequence number keeps a repeated attention from being filed, and so counted toward
        // flooding, a second time.
        recovf("\n%s: Adapter is not found in Device Database.\n", kFn);
    } else if (csp.AsyncIsHandled(l, msg->hw.msgtype, seq)) {
        recovf("%s: %s with sequence num %#06x already handled. Will not process.\n", kFn, msg->msgtypestr().c_str(),
               unsigned(seq));
    } else {
        // A negative code from building the error skips the filing, but is still logged.
        if (rc >= 0) rc = wa.addError(error);
        recovf("%s: rc = %d.\n", kFn, rc);
        if (rc == -99) return -99;
    }
    // Sent for skipped errors too: whether the attention was processed does not decide whether it
    // is acknowledged.
    if (TKR_Glob::isaQMV()) {
        pLib.ClearNoteEvent(loc.loc_id, seq, event);
        pLib.QueueRequests(0);
        recovf("\n%s: QMV ACKed CSP async message with %#06x.\n", kFn, unsigned(seq));
        recovText(kSeparator);
    }
    return 0;
}

// Reads the waiting error files for one location, first the fatal and then the non-fatal ones, and
// files an error from each that can be built. Opening, reading and closing failures end the call,
// while a file that yields no error is passed over.
int TKR_Recov::getSMAerrorsFromFile()
{
    const char* fn = "getSMAerrorsFromFile";
    int rc = 0;
    // A copy, because loc is overwritten with the location of each error built below, while the
    // requests must keep going to the place the call started from.
    const lnk_id_t where = loc;
    // A list is cut at its 24th id and asked for again; the files of this
    // call are read once, and a list with nothing new ends the pass.
    std::set<uint32_t> read;
    for (unsigned pass = 1; pass <= 2; ++pass) {
        recovf(pass == 1 ? "%s: Checking for fatal errors in CSP\n" : "%s: Checking for non-fatal errors in CSP\n", fn);
        bool again = true;
        while (again) {
            again = false;
            pLib.GetSmaErrors(where.loc_id, (unsigned char)pass);
            pLib.QueueRequests(0);
            MSG* reply = nullptr;
            int r = AdapterError::accessSCOMregister(reply, CSP_GETSMAERRORFILE);
            if (r != 0) return r;
            std::list<uint32_t> ids;
            if (auto* g = dynamic_cast<GetSmaErrors_MSG*>(reply)) ids = g->fileids;
            delete reply;
            // Ids handled earlier in this call may be listed again by the next request. Removing
            // them leaves only new work, and an empty remainder ends the loop.
            for (auto it = ids.begin(); it != ids.end();)
                it = read.count(*it) != 0 ? ids.erase(it) : std::next(it);
            if (ids.empty()) break;
            recovf("%s: # of CSP errors waiting: %d\n\n", fn, int(ids.size()));
            int count = 0;
            for (auto it = ids.begin(); it != ids.end(); ++it, ++count) {
                recovf("%s: %d.", fn, count);
                // Up to 23 files are taken from one list. With 30 ids, positions 0 to 22 are read
                // and position 23 asks for a new list; if that returns the same 30, the filter
                // leaves 7 and no further request follows.
                if (count == 23) {
                    again = true;
                    break;
                }
                // Marked before it is opened, so a file that cannot be turned into an error is not
                // tried again in this call.
                read.insert(*it);
                AdapterError error;
                unsigned char event = 0;
                MSG* open = nullptr;
                rc = error.openTable(*it, where, open);
                if (rc < 0) return rc;
                auto* o = dynamic_cast<OpenReadTable_MSG*>(open);
                // The id from the open reply is used for logging and for cspFileList when it is
                // nonzero; reading and closing go by the requested id.
                const uint32_t id = o && o->fileid ? o->fileid : *it;
                const uint32_t size = o ? o->filesize : 0;
                delete open;
                recovf("\n%s: File ID: %#x\n", fn, id);
                cspFile f;
                f.fileid = id;
                f.loc = where.loc_id;
                cspFileList.push_back(f);
                if (size == 0) {
                    // The opened file is closed on this path too.
                    recovf("%s: File size = 0\n", fn);
                    if (error.closeTable(*it, where) == -99) return -99;
                    return -1;
                }
                CSP_ASYNC_MSG* am = new CSP_ASYNC_MSG();
                am->hw.loc = where.loc_id;
                rc = error.getSMAfile(*it, size, where, am);
                // Closed before the read result is looked at, so a failed read does not leave the
                // table open. If both fail, the read's code is the one returned.
                const int closeRc = error.closeTable(*it, where);
                if (rc < 0 || closeRc < 0) {
                    delete am;
                    return rc < 0 ? rc : closeRc;
                }
                rc = closeRc;
                const int made = error.createAdaptError(am, event, false, now, true);
                delete am;
                if (made == -99) return -99;
                if (made < 0) {
                    // Closed above; one file that cannot be built stops no other.
                    recovf("%s: File ID %#x not processed, rc = %d.\n", fn, id, made);
                    continue;
                }
                loc = error.errLoc;
                // With the neighbour powered off, the adapter's reporting is disabled instead of
                // the error being filed, so it adds nothing to the flood count. Of the failures on
                // either path, only -99 ends the call.
                if (error.neighbourPoweredOff(fn)) {
                    sma_register_t reg;
                    error.getRegister(reg);
                    if (error.disableErrorReporting(reg) == -99) return -99;
                } else if (wa.addError(error) == -99) {
                    return -99;
                }
                if (std::next(it) != ids.end()) recovText(kSeparator);
            }
        }
    }
    return rc;
}
