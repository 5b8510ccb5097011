// The controller's object lists: finding an object for a reply or event,
// removing finished ones, and the predicates the progression waits on.
#include <algorithm>
#include <string>
#include <vector>

#include "CecStates.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MSG.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"

namespace {

bool sameFrame(const loc_id_t& a, const loc_id_t& b) { return a.frame == b.frame; }

// Removes the objects that `match`, after `before` has seen each of them.
template <class List, class Match, class Before>
void removeEach(List& list, Match match, Before before)
{
    // The callback sees the object while it is still in the list, and erase gives the next
    // position. The callback must not remove that object itself, or the iterator would be lost.
    for (auto it = list.begin(); it != list.end();) {
        if (!match(*it)) {
            ++it;
            continue;
        }
        before(*it);
        it = list.erase(it);
    }
}

// A board whose bring-up runs: it leaves the list once its chips are done
// and nothing is outstanding.
bool bringUpRuns(const SwitchInit& s)
{
    // Earlier states, such as S_POWERED_ON, do not count, so cleanSwitchList leaves those boards
    // in place.
    return s.state == S_INIT_STARTED || s.state == S_ENABLE || s.state == S_INITIALIZED;
}

// Counts the acknowledgements of the four JTAG kinds and no others; a different kind still open
// does not keep a finished board in the list.
size_t outstandingJtag(const SwitchInit& s)
{
    return s.ack_list[JREAD].size() + s.ack_list[JWRITE].size() + s.ack_list[JWRITED].size() +
           s.ack_list[JREADCONNX].size();
}

// A chip counts as done whether it came up or failed, so a bad chip does not hold up its board:
// masks 0xF0 and 0x0F together give 0xFF, while 0xF0 and 0x07 give 0xF7 and chip work is still
// open.
bool chipsDone(const SwitchInit& s) { return (s.switch_init_state | s.chip_error_mask) == 0xFF; }

}  // namespace

// Free event id of a frame and cage from the ids its events hold.
unsigned char freeEventId(std::vector<unsigned char> ids)
{
    // Ids start at 1; 0 is what callers pass to locateSwEvent when they want nothing but a free
    // id.
    if (ids.empty()) return 1;
    // A single event takes the next id up, except at the top of the byte: 7 gives 8, and 255 gives
    // 254 instead of wrapping round.
    if (ids.size() == 1) return ids[0] == 255 ? 254 : uint8_t(ids[0] + 1);
    std::sort(ids.begin(), ids.end());
    // Takes the first gap above the lowest id: 4, 5 and 9 give 6. Free ids below the lowest one
    // are not considered.
    for (size_t i = 0; i + 1 < ids.size(); ++i)
        if (ids[i + 1] != ids[i] + 1) return uint8_t(ids[i] + 1);
    return uint8_t(ids.back() + 1);
}

// Finds the bring-up object of a board by frame and cage; the chip in the location plays no part.
// Callers must compare the result with the end of SwInitList before using it.
std::list<SwitchInit>::iterator TKR_Init::locateSwInit(loc_id_t& loc)
{
    TKR_Glob::Trace("list<SwitchInit>::iterator TKR_Init::locateSwInit(loc_id_t&)");
    return std::find_if(SwInitList.begin(), SwInitList.end(),
                        [&](const SwitchInit& s) { return sameFrameCage(s.locid, loc); });
}

// Looks for the event with the given id on a frame and cage, and in the same pass works out an id
// no event there should hold. The id argument serves both ways: it is overwritten whether or not
// the event is found, so a caller that still needs the old value must keep a copy.
std::list<SwitchEvent>::iterator TKR_Init::locateSwEvent(loc_id_t& loc, unsigned char& id)
{
    TKR_Glob::Trace("list<SwitchEvent>::iterator TKR_Init::locateSwEvent(loc_id_t&, unsigned char&)");
    auto found = SwEventList.end();
    std::vector<unsigned char> ids;
    for (auto it = SwEventList.begin(); it != SwEventList.end(); ++it) {
        if (!sameFrameCage(it->locid, loc)) continue;
        ids.push_back(it->EventCount);
        // No early exit after a hit, because the free id can be worked out only from the ids of
        // all events of the board.
        if (it->EventCount == id) found = it;
    }
    id = freeEventId(ids);
    return found;
}

// Returns the first object of the frame and cage, whatever its state or usage tag, or the end of
// the list.
std::list<CSPInit>::iterator TKR_Init::locateCSPInit(loc_id_t& loc)
{
    TKR_Glob::Trace("list<CSPInit>::iterator TKR_Init::locateCSPInit(loc_id_t&)");
    return std::find_if(CSPInitList.begin(), CSPInitList.end(),
                        [&](const CSPInit& c) { return sameFrameCage(c.locid, loc); });
}

// The adapter is chosen by the id argument; the chip held in loc is not looked at.
std::list<SMAEvent>::iterator TKR_Init::locateSMAEvent(loc_id_t& loc, unsigned char id)
{
    TKR_Glob::Trace("list<SMAEvent>::iterator TKR_Init::locateSMAEvent(loc_id_t&, unsigned char)");
    return std::find_if(SMAEventList.begin(), SMAEventList.end(), [&](const SMAEvent& e) {
        return sameFrameCage(e.locid, loc) && e.locid.chip == id;
    });
}

// Chip and type are compared as well, so the BPA and chassis collections of one frame stay apart.
// Callers have to fill in both fields.
std::list<VPDget>::iterator TKR_Init::locateVPDget(loc_id_t& loc)
{
    TKR_Glob::Trace("list<VPDget>::iterator TKR_Init::locateVPDget(loc_id_t&)");
    return std::find_if(VPDgetList.begin(), VPDgetList.end(), [&](const VPDget& v) {
        return sameFrameCage(v.locid, loc) && v.locid.chip == loc.chip && v.locid.type == loc.type;
    });
}

// Removes the boards that finished or failed and replays announcements stored while they were
// busy. A step that removes nothing takes the short way through traceSwitchListing; otherwise each
// board is traced and judged one by one.
int TKR_Init::cleanSwitchList()
{
    TKR_Glob::Trace("int TKR_Init::cleanSwitchList()");
    const char* me = "TKR_Init::cleanSwitchList";
    if (SwInitList.empty()) return 0;
    // This repeats the removal conditions of the loop below. The two have to change together, or a
    // board ready to leave would be listed and kept.
    auto leaves = [](const SwitchInit& s) {
        return bringUpRuns(s) ? outstandingJtag(s) == 0 && chipsDone(s) : failedBoard(s);
    };
    if (std::none_of(SwInitList.begin(), SwInitList.end(), leaves)) {
        traceSwitchListing(me);
        return 0;
    }
    tracef("%s: SwitchInit list size is %d\n", me, int(SwInitList.size()));
    for (auto it = SwInitList.begin(); it != SwInitList.end();) {
        SwitchInit& s = *it;
        // Copied because the location is still needed for the replay after the object has been
        // erased.
        const loc_id_t l = s.locid;
        tracef("%s: f%d-%d state %d sw_init %x chip_err %x\n", me, int(l.frame), int(l.uid), int(s.state),
               unsigned(s.switch_init_state), unsigned(s.chip_error_mask));
        if (bringUpRuns(s)) {
            size_t a = outstandingJtag(s);
            bool canDelete = chipsDone(s);
            tracef("%s: %d acks outstanding, canDelete = %d (f%d-%d)\n", me, int(a), canDelete ? 1 : 0,
                   int(l.frame), int(l.uid));
            if (a != 0 || !canDelete) {
                ++it;
                continue;
            }
            tracef("Switch board INITIALIZED - deleting SwitchInit object for network %d plane %d f%d-%d\n",
                   int(l.network), int(l.plane), int(l.frame), int(l.uid));
            std::list<lnk_id_t> timing;
            // The links still in timing are collected now, since the object that knows them is
            // erased a few lines further on.
            s.getPortsTiming(timing);
            s.switch_port_timing = false;
            unsigned rediscoverType = s.rediscoverType, level = s.interface_level;
            // Erased before the replay so that the handler starts a new bring-up instead of
            // storing the message in the old object. The replay may append a board to this list;
            // list iterators stay valid through that.
            it = SwInitList.erase(it);
            if (rediscoverType != 0) {
                tracef("runRediscovery with DisType %d InterfaceLevel %d\n", int(rediscoverType), int(level));
                runRediscovery(rediscoverType, level, l);
                // A board that starts over does not get its untimed links logged: the new bring-up
                // decides about them.
                continue;
            }
            for (const auto& t : timing) {
                const loc_id_t& tl = t.loc_id;
                tracef("%s: log the error for NON_TIMING_LINK for f%d-%d, chip %d, port%d\n", me, int(tl.frame),
                       int(tl.uid), int(tl.chip), int(t.port));
                try {
                    // Constructing the record is what writes the log entry; rec is not used
                    // afterwards. An int thrown from it is traced, and the cleanup goes on with
                    // the next link.
                    QjSwtHWErrLog rec(0x20, 0xF0FD, 0x100, eventLocation(tl, EVLOC_SWITCH_QUAL, EVLOC_SWITCH_KIND, t.port),
                                      "Non-timing link ", nullptr, 0);
                } catch (int e) {
                    tracef("%s: errlog exception %d\n", me, e);
                }
                tracef("%s: Finish log the error for NON_TIMING_LINK\n", me);
            }
        } else if (failedBoard(s)) {
            // The iterator is passed by reference and comes back pointing to the next board, so it
            // is not advanced here.
            dropFailedSwitch(it);
        } else {
            ++it;
        }
    }
    return 0;
}

// Traces the boards when none is leaving. The text is rebuilt only if the values behind it
// changed, but it is written out at every call.
void TKR_Init::traceSwitchListing(const char* me)
{
    // Most steps remove no board and change nothing the listing shows: it
    // is then the last one's text again, written as one record.
    StepListing& l = switchListing;
    l.of.clear();
    // These six values per board are the key of the cached text. Anything added to the text has to
    // be covered by them, or an outdated listing would be written; canDelete needs no entry
    // because it follows from the two chip masks.
    for (const SwitchInit& s : SwInitList)
        l.of.insert(l.of.end(), {int(s.locid.frame), int(s.locid.uid), int(s.state), int(s.switch_init_state),
                                 int(s.chip_error_mask), int(outstandingJtag(s))});
    if (l.stale()) {
        l.text.clear();
        appendf(l.text, "%s: SwitchInit list size is %d\n", me, int(SwInitList.size()));
        for (const SwitchInit& s : SwInitList) {
            const loc_id_t& c = s.locid;
            appendf(l.text, "%s: f%d-%d state %d sw_init %x chip_err %x\n", me, int(c.frame), int(c.uid),
                    int(s.state), unsigned(s.switch_init_state), unsigned(s.chip_error_mask));
            if (bringUpRuns(s))
                appendf(l.text, "%s: %d acks outstanding, canDelete = %d (f%d-%d)\n", me, int(outstandingJtag(s)),
                        chipsDone(s) ? 1 : 0, int(c.frame), int(c.uid));
        }
    }
    traceit(l.text);
}

// These are the two end states without a usable board; cleanSwitchList and cleanFailedSwitches
// both drop boards by this test.
bool TKR_Init::failedBoard(const SwitchInit& s) { return s.state == S_UNUSEABLE || s.state == S_FRAME_DOWN; }

void TKR_Init::markBoardFailed(const loc_id_t& board)
{
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t chip;
        chip.frame = board.frame;
        chip.uid = board.uid;
        chip.chip = c;
        // The result is not checked, so one refused chip does not keep the remaining ones from
        // being marked, unlike in boardStatus.
        devDB.setStatuses(chip, INITIALIZATION_FAILED);
    }
}

// Removes one failed board, marks its chips in the database and replays a stored announcement. On
// return the iterator points to the board after it.
void TKR_Init::dropFailedSwitch(std::list<SwitchInit>::iterator& it)
{
    const loc_id_t l = it->locid;
    // Marked before the replay: a power-on event replayed below may set the chips to POWERED_ON
    // again, and marking them later would undo that.
    markBoardFailed(l);
    tracef("deleting SwitchInit object for network %d plane %d f%d-%d - frame down or switch unuseable\n",
           int(l.network), int(l.plane), int(l.frame), int(l.uid));
    tracef("Switch board ERROR - switch management ignoring switch f%d-%d\n", int(l.frame), int(l.uid));
    unsigned rediscoverType = it->rediscoverType, level = it->interface_level;
    it = SwInitList.erase(it);
    if (rediscoverType != 0) {
        tracef("runRediscovery with DisType %d InterfaceLevel %d\n", int(rediscoverType), int(level));
        runRediscovery(rediscoverType, level, l);
    }
}

// Drops the failed boards alone; boards that finished their bring-up stay for cleanSwitchList.
void TKR_Init::cleanFailedSwitches()
{
    for (auto it = SwInitList.begin(); it != SwInitList.end();)
        if (failedBoard(*it))
            dropFailedSwitch(it);
        else
            ++it;
}

// Removes the switch objects of a whole frame, whatever their cage or progress. Announcements
// stored in the boards are dropped with them and not replayed.
void TKR_Init::cleanSwitchLists(loc_id_t loc)
{
    TKR_Glob::Trace("void TKR_Init::cleanSwitchLists(loc_id_t)");
    const char* me = "TKR_Init::cleanSwitchLists";
    auto inFrame = [&](const Switch& s) { return sameFrame(s.locid, loc); };
    removeEach(SwInitList, inFrame, [&](const SwitchInit& s) {
        tracef("%s: deleting SwitchInit object for f%d-%d\n", me, int(s.locid.frame), int(s.locid.uid));
    });
    removeEach(SwEventList, inFrame, [&](const SwitchEvent& e) {
        tracef("%s: deleting SwitchEvent object for f%d-%d\n", me, int(e.locid.frame), int(e.locid.uid));
        // The CECs waiting for this event's reads must stop counting it.
        if (e.eventType == 2 || e.eventType == 5) notifyCecNbr(e.CecNbrs, e.eventType);
    });
}

// Removes the bring-up object and the adapter events of one CEC, finished or not. Other cages of
// the frame are untouched, unlike in cleanSwitchLists.
void TKR_Init::cleanCecLists(loc_id_t loc)
{
    TKR_Glob::Trace("void TKR_Init::cleanCecLists(loc_id_t)");
    const char* me = "TKR_Init::cleanCecLists";
    auto inCage = [&](const SMAEvent& e) { return sameFrameCage(e.locid, loc); };
    auto release = [&](const SMAEvent& e) {
        // An object that opened a download window gives it back before it is erased, since nothing
        // else here keeps its windowGen.
        if (e.downloadWindowOpened) CS.endWindow(e.locid, e.windowGen);
    };
    removeEach(CSPInitList, inCage, [&](const CSPInit& c) {
        tracef("%s: deleting CSPInit object for f%d-%d\n", me, int(c.locid.frame), int(c.locid.uid));
        release(c);
    });
    removeEach(SMAEventList, inCage, [&](const SMAEvent& e) {
        tracef("%s: deleting SMAEvent object for f%d-%d\n", me, int(e.locid.frame), int(e.locid.uid));
        release(e);
    });
}

// Removes the CEC objects that have nothing left to do and tells the caller whether bring-ups are
// still running. RC_SMAS_EXIST means CECs are waiting to be started or are in progress.
int TKR_Init::cleanCSPInitList()
{
    TKR_Glob::Trace("int TKR_Init::cleanCSPInitList()");
    const char* me = "TKR_Init::cleanCSPInitList";
    // With new CECs still queued the list is not even looked at, so finished objects stay until a
    // later step.
    if (!NewCspList.empty()) return RC_SMAS_EXIST;
    tracef("%s: CSPInit list (size is %d):\n", me, int(CSPInitList.size()));
    if (CSPInitList.empty()) return 0;
    tracef("%s: CSPInit list\n", me);
    int rc = 0;
    for (auto it = CSPInitList.begin(); it != CSPInitList.end();) {
        CSPInit& c = *it;
        bool acks = c.OutstandingAcks();
        // Most steps change nothing an object shows: its head is not
        // formatted again for each of them.
        const int of[4] = {int(c.state), acks ? 1 : 0, int(c.cec_state), c.operationCount};
        if (!std::equal(of, of + 4, c.listingHeadOf)) {
            c.listingHead.clear();
            appendf(c.listingHead, "%s: f%d-%d: state %s acks %d CecState %s\n", me, int(c.locid.frame),
                    int(c.locid.uid), c.StateStr(), acks ? 1 : 0, c.CecStateStr());
            c.listingKey = c.listingHead;
            // The operation count is in the key but not in the traced head: a change in it alone
            // is enough to have the acknowledgements printed again.
            c.listingKey += std::to_string(c.operationCount);
            std::copy(of, of + 4, c.listingHeadOf);
        }
        if (c.listingChanged(c.listingKey)) {
            traceit(c.listingHead);
            c.printACKs();
        }
        bool remove = false;
        switch (c.state) {
        case CSP_NO_SMAS:
            if (!acks) {
                tracef("%s: frame has no SMAs, deleting CSPInit object for f%d-%d\n", me, int(c.locid.frame),
                       int(c.locid.uid));
                remove = true;
            }
            break;
        case CSP_INIT_ERRORS:
            if (!acks) {
                tracef("%s: deleting CSPInit object for f%d-%d - CSP Initialization errors\n", me,
                       int(c.locid.frame), int(c.locid.uid));
                c.AdapInitTbl.reset();
                // Only if the tables themselves failed are the CEC's waiting new adapters dropped
                // too; after other errors they stay scheduled.
                if (c.tablesFailed) dropNewSMAsOf(c.locid);
                remove = true;
            }
            break;
        case CSP_NO_SWITCHLINKS:
            if (!acks) {
                tracef("%s: frame has no Switch connections, deleting CSPInit object for f%d-%d\n", me,
                       int(c.locid.frame), int(c.locid.uid));
                remove = true;
            }
            break;
        case CSP_INIT_IN_PROGRESS:
        case CSP_WAIT_FOR_READY:
        case CSP_TRACKING_DOWNLOAD:
            // These states keep the object even with no acknowledgement open. Once set, the code
            // stays for the rest of the loop.
            rc = RC_SMAS_EXIST;
            break;
        default:  // CSP_INIT, and a state of 0
            // Three things must hold: no reply open, the CEC at IPL_READY, and no send-enable read
            // pending. With one read pending the object stays, because notifyCecNbr needs it to
            // write the TOD registers. An object waiting here does not change the return code.
            if (!acks && c.cec_state == CSPInit::IPL_READY && c.pendingSendEnables == 0) {
                tracef("%s: deleting CSPInit object for f%d-%d in state %s\n", me, int(c.locid.frame),
                       int(c.locid.uid), c.CecStateStr());
                c.AdapInitTbl.reset();
                remove = true;
            }
            break;
        }
        it = remove ? CSPInitList.erase(it) : std::next(it);
    }
    return rc;
}

// Removes adapter events whose replies are all in. The result is RC_SMA_MSGS while a type 2 event,
// the scratchpad update made for a recabled adapter, is still waiting.
int TKR_Init::cleanSMAEventList()
{
    TKR_Glob::Trace("int TKR_Init::cleanSMAEventList()");
    const char* me = "TKR_Init::cleanSMAEventList";
    tracef("%s: SMAEvent list (size is %d):\n", me, int(SMAEventList.size()));
    int rc = 0;
    for (auto it = SMAEventList.begin(); it != SMAEventList.end();) {
        SMAEvent& e = *it;
        // A type 1 event that has not started has no acknowledgements yet either; without this
        // test it would be taken for finished and lost.
        bool keepNew = e.eventType == 1 && !e.eventInProgress;
        if (!keepNew && !e.OutstandingAcks()) {
            tracef("%s: deleting SMAEvent object for f%d-%d SMA %d\n", me, int(e.locid.frame), int(e.locid.uid),
                   int(e.locid.chip));
            it = SMAEventList.erase(it);
            continue;
        }
        if (e.listingChanged("")) e.printACKs();
        if (e.eventType == 2) rc = RC_SMA_MSGS;
        ++it;
    }
    return rc;
}

// An event is finished when no acknowledgement is outstanding, which is why its requests have to
// be built before it enters the list.
int TKR_Init::cleanSwEventList()
{
    TKR_Glob::Trace("int TKR_Init::cleanSwEventList()");
    const char* me = "TKR_Init::cleanSwEventList";
    tracef("%s: SwitchEvent list (size is %d):\n", me, int(SwEventList.size()));
    removeEach(
        SwEventList, [](const SwitchEvent& e) { return !e.OutstandingAcks(); },
        [&](const SwitchEvent& e) {
            tracef("%s: deleting SwitchEvent object for f%d-%d\n", me, int(e.locid.frame), int(e.locid.uid));
        });
    return 0;
}

// A board whose riser inventory showed no cabled riser goes no further:
// it holds nothing the fabric waits for.
bool TKR_Init::riserlessBoard(const SwitchInit& s) { return s.state == S_POWERED_ON && !s.OutstandingAcks(); }

// Tells whether the switch side has reported all its connections. Boards without cabled risers are
// passed over; any other board that has not reached S_INIT_STARTED or still has a connection read
// open gives false.
bool TKR_Init::allConnxInfoRcvd()
{
    TKR_Glob::Trace("bool TKR_Init::allConnxInfoRcvd()");
    // Nothing listed counts as not received, not as complete, so the caller keeps waiting until
    // switches show up.
    if (!SSPsExist || (SwInitList.empty() && SwEventList.empty())) return false;
    for (const auto& s : SwInitList) {
        if (riserlessBoard(s)) continue;
        if (s.state < S_INIT_STARTED) return false;
        if (!s.ack_list[JREADCONNX].empty()) return false;
        if (s.findACK(JWRITE, 0x1F)) return false;
    }
    // The loop does not stop at the first open event, so that the trace shows the state of each
    // one.
    bool all = true;
    for (const auto& e : SwEventList) {
        tracef("allConnxInfoRcvd: cage %d event %d connx size %d\n", int(e.locid.uid), int(e.EventCount),
               int(e.ack_list[JREADCONNX].size()));
        if (!e.ack_list[JREADCONNX].empty()) all = false;
    }
    return all;
}

// Tells whether the CECs being brought up have delivered their system, link and takeover
// information. It stops at the first one that has not, so the trace names that CEC and not the
// others.
bool TKR_Init::allCSPInfoRcvd()
{
    TKR_Glob::Trace("bool TKR_Init::allCSPInfoRcvd()");
    if (CSPInitList.empty()) {
        traceit("No CECs to initialize!\n");
        // An empty list is answered with false: there is no information to act on.
        return false;
    }
    for (const auto& c : CSPInitList) {
        // A microcode download or a TOD object reads no link information,
        // and a failed bring-up waits for nothing more.
        if (c.usage_tag != CSPInit::INIT || c.state == CSP_INIT_ERRORS) continue;
        // The GET_SYS entry with id 7 comes from NewCSP and the GET_LINK entry with id 6 from
        // SMAConfigured; pendingRcvrReads is counted down by notifyCecNbr as the switch replies
        // come in.
        bool pending = !c.ack_list[GET_LINK].empty() || c.findACK(GET_SYS, 7) || c.findACK(GET_LINK, 6) ||
                       !c.MP_FlagsLIDread || c.findACK(TBL_READ, 3) || c.pendingRcvrReads != 0 ||
                       int(c.TakeOverDataOutstanding) > 0;
        if (pending) {
            tracef("\n%s: CSP info pending for f%d-%d CEC state %s\n", "TKR_Init::allCSPInfoRcvd", int(c.locid.frame),
                   int(c.locid.uid), c.CecStateStr());
            return false;
        }
    }
    return true;
}

// Objects with another usage tag do not count as adapter processing, even if they are still busy.
bool TKR_Init::ProcessingSmas()
{
    TKR_Glob::Trace("bool TKR_Init::ProcessingSmas()");
    return std::any_of(CSPInitList.begin(), CSPInitList.end(),
                       [](const CSPInit& c) { return c.usage_tag == CSPInit::INIT; });
}

bool TKR_Init::waitingForTODinfo()
{
    TKR_Glob::Trace("bool TKR_Init::waitingForTODinfo()");
    return std::any_of(CSPInitList.begin(), CSPInitList.end(), [](const CSPInit& c) {
        // The candidates are the INITIALIZED adapters: a CEC whose tables
        // are being committed offers its adapters once they are. A failed
        // bring-up offers none, whatever of it is still under way.
        if (c.state == CSP_INIT_ERRORS) return false;
        return c.findACK(SCOM_READ, 0x20000) || c.findACK(TBL_READ, 4) || c.tablesPending();
    });
}

// Compares the discovered networks with the configured topology. 0 means they fit; the other codes
// tell apart nothing discovered yet, no topology configured, and too few matching networks.
int TKR_Init::waitingForTopoRecognition()
{
    TKR_Glob::Trace("int TKR_Init::waitingForTopoRecognition()");
    std::list<NetworkTblEntry> nets;
    if (devDB.ListNetworkTblEntry(nets) != 0 || nets.empty()) return RC_TOPO_WAIT;
    if (userTopology == 0) return RC_NO_TOPO;
    unsigned matching = unsigned(std::count_if(nets.begin(), nets.end(), [&](const NetworkTblEntry& n) {
        return n.logical.num_NSBs == userTopology;
    }));
    // With a userTopology of 4 and 2 planes, networks of 4, 4 and 2 NSBs give two matches and 0,
    // while networks of 4 and 2 give one match and RC_BAD_TOPO. Extra networks of another size do
    // no harm.
    return matching < userNumPlanes ? RC_BAD_TOPO : 0;
}

// True until the switch has database entries and can be reached on the service network.
bool TKR_Init::waitForNewSSP(loc_id_t loc)
{
    TKR_Glob::Trace("bool TKR_Init::waitForNewSSP(loc_id_t)");
    return devDB.DeviceExists(loc) == DB_NOT_FOUND || devDB.getStatus(loc) == UNREACHABLE_ON_SERVICE_NETWORK;
}

// Decides whether a message for a CEC has to wait, checking in turn whether the CEC is known, the
// topology fits, its announcement has been processed and its adapters are reachable. The message
// is used only for the trace; nothing is queued here.
bool TKR_Init::waitForNewCSP(loc_id_t loc, MSG* m)
{
    TKR_Glob::Trace("bool TKR_Init::waitForNewCSP(loc_id_t, MSG*)");
    const char* me = "TKR_Init::waitForNewCSP";
    if (!CS.inCecMap(loc)) return true;
    int topo = waitingForTopoRecognition();
    if (topo != 0) {
        tracef("%s: %s for f%d-%d - %s\n", me, m->msgtypestr().c_str(), int(loc.frame), int(loc.uid),
               topo == RC_TOPO_WAIT ? "Topology not yet recognized" : "Intended Topology != Discovered Topology");
        // Any nonzero result waits, including RC_NO_TOPO, which is traced with the mismatch text.
        return true;
    }
    if (inNewCspList(loc)) {
        tracef("%s: %s for f%d-%d - NEWCSP received, waiting for processing\n", me, m->msgtypestr().c_str(),
               int(loc.frame), int(loc.uid));
        return true;
    }
    loc_id_t sma = loc;
    // The status is asked for under the adapter type, so the type is changed in a copy and the
    // caller's location keeps its own.
    sma.type = SMA;
    if (devDB.getStatus(sma) == UNREACHABLE_ON_SERVICE_NETWORK) {
        tracef("%s: %s for f%d-%d - VPORT_DOWN received, waiting for NEWCSP\n", me, m->msgtypestr().c_str(),
               int(loc.frame), int(loc.uid));
        return true;
    }
    return false;
}

// Compares frame and cage only, so a location naming a chip or another type still finds its CEC.
bool TKR_Init::inNewCspList(loc_id_t loc)
{
    TKR_Glob::Trace("bool TKR_Init::inNewCspList(loc_id_t)");
    return std::any_of(NewCspList.begin(), NewCspList.end(),
                       [&](const loc_id_t& l) { return sameFrameCage(l, loc); });
}
