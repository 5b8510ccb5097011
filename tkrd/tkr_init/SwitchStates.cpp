/*
 * Keeps a process-wide table of per-board flags and merges pending port updates per switch chip.
 * The flag setters and getters go through onBoard, which takes the lock, finds the board by frame
 * and cage and runs a small function on its entry, so a board must first be entered with
 * addSwitch. The two list getters copy locations out under the same lock. The update helpers at
 * the end touch only their own object and take no lock.
 */
#include "SwitchStates.h"

#include "TKR_Glob.h"

std::vector<SwitchState> SwitchStates::SwitchData;
// Initialised statically, so a thread may use it before SS is built.
pthread_mutex_t SwitchStates::SwitchStatesMut = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

SwitchStates::SwitchStates() : init_done(true) {}

SwitchStateMut::SwitchStateMut() { pthread_mutex_lock(&SwitchStates::SwitchStatesMut); }
SwitchStateMut::~SwitchStateMut() { pthread_mutex_unlock(&SwitchStates::SwitchStatesMut); }

unsigned int SwitchStates::getSwitchIndex(loc_id_t loc)
{
    for (unsigned i = 0; i < SwitchData.size(); ++i)
        if (sameFrameCage(SwitchData[i].locid, loc)) return i;
    return unsigned(SwitchData.size());
}

void SwitchStates::addSwitch(loc_id_t loc)
{
    // Traced before the guard exists, so the tracing does not run under the table's lock.
    TKR_Glob::Trace("virtual void SwitchStates::addSwitch(loc_id_t)");
    SwitchStateMut g;
    // Search and append share one guard, so two threads cannot both add a board. A board added
    // again keeps its flags.
    if (getSwitchIndex(loc) < SwitchData.size()) return;
    SwitchState s;
    s.locid = loc;
    SwitchData.push_back(s);
}

namespace {

// The board's flags under the lock; nothing for an unknown board.
template <class F>
bool onBoard(SwitchStates& ss, loc_id_t loc, F f)
{
    SwitchStateMut g;
    unsigned i = ss.getSwitchIndex(loc);
    if (i >= SwitchStates::SwitchData.size()) return false;
    // f must not call another operation that takes the lock, nor keep the reference: a later
    // push_back may move the entries.
    f(SwitchStates::SwitchData[i]);
    return true;
}

}  // namespace

void SwitchStates::setErrorHandling(loc_id_t loc, bool v)
{
    TKR_Glob::Trace("void SwitchStates::setErrorHandling(loc_id_t, bool)");
    onBoard(*this, loc, [&](SwitchState& s) { s.ErrorsReset = v; });
}

bool SwitchStates::handleErrors(loc_id_t loc)
{
    TKR_Glob::Trace("bool SwitchStates::handleErrors(loc_id_t)");
    bool v = false;
    onBoard(*this, loc, [&](const SwitchState& s) { v = s.ErrorsReset; });
    return v;
}

void SwitchStates::setInitialEnable(loc_id_t loc, bool v)
{
    TKR_Glob::Trace("void SwitchStates::setInitialEnable(loc_id_t, bool)");
    onBoard(*this, loc, [&](SwitchState& s) { s.InitialEnable = v; });
}

bool SwitchStates::IsInitialEnable(loc_id_t loc)
{
    TKR_Glob::Trace("bool SwitchStates::IsInitialEnable(loc_id_t)");
    // An unknown board reads false, although a newly added one starts out true.
    bool v = false;
    onBoard(*this, loc, [&](const SwitchState& s) { v = s.InitialEnable; });
    return v;
}

void SwitchStates::setUpdatelocids(loc_id_t loc, bool v)
{
    TKR_Glob::Trace("void SwitchStates::setUpdatelocids(loc_id_t, bool)");
    onBoard(*this, loc, [&](SwitchState& s) { s.UpdateLocid = v; });
}

void SwitchStates::getListUpdateLocids(std::vector<loc_id_t>& out)
{
    TKR_Glob::Trace("void SwitchStates::getListUpdateLocids(vector<loc_id_t>&)");
    SwitchStateMut g;
    // The flags stay set; clearing them takes a setUpdatelocids call for each board.
    for (const auto& s : SwitchData)
        if (s.UpdateLocid) out.push_back(s.locid);
}

void SwitchStates::getSwitchList(std::vector<loc_id_t>& out)
{
    TKR_Glob::Trace("void SwitchStates::getSwitchList(vector<loc_id_t>&)");
    SwitchStateMut g;
    for (const auto& s : SwitchData) out.push_back(s.locid);
}

void SwitchStates::clearForTest()
{
    SwitchStateMut g;
    SwitchData.clear();
}

unsigned int swUpdate::locateCec(loc_id_t cec) const
{
    for (unsigned i = 0; i < CecLocs.size(); ++i)
        if (sameFrameCage(CecLocs[i], cec)) return i;
    return unsigned(CecLocs.size());
}

void swUpdate::addCecLoc(loc_id_t cec)
{
    TKR_Glob::Trace("void swUpdate::addCecLoc(loc_id_t)");
    if (locateCec(cec) == CecLocs.size()) CecLocs.push_back(cec);
}

unsigned int swUpdateList::locateSw(loc_id_t l) const
{
    // The chip is compared too, so chips of one board keep separate entries.
    for (unsigned i = 0; i < swList.size(); ++i)
        if (sameFrameCage(swList[i].loc, l) && swList[i].loc.chip == l.chip) return i;
    return unsigned(swList.size());
}

unsigned int swUpdateList::includeUpdate(const swUpdate& u)
{
    TKR_Glob::Trace("unsigned int swUpdateList::includeUpdate(swUpdate)");
    unsigned i = locateSw(u.loc);
    if (i < swList.size()) {
        // Port 0 (0x80) merged with port 2 (0x20) gives 0xA0. The CECs of u are not merged; a
        // caller can add them through the returned index.
        swList[i].portMask |= u.portMask;
        return i;
    }
    swList.push_back(u);
    return unsigned(swList.size() - 1);
}
