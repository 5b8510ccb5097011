/*
 * Keeps a lock-guarded table of vports, each with its type (0 BPA, 1 CSP), frame, cage, state and
 * a flag that lets lookups choose it. NewBPA and NewCSP enter a vport; BPAFrame then makes a BPA
 * active in one step, while a CSP needs CSPFrame followed by CSPID. Down and Crash take a vport
 * out of use without removing its entry, so a later report finds it again. Nearly every operation
 * goes through withEntry or firstVPort, which hold vportlock for the search and the access
 * together.
 */
#include "VPortTbl.h"

#include <ios>

namespace {

const char* stateText(int s)
{
    static const char* const texts[] = {"NEW VPORT", "VPORT GETTING FRAME, CAGE", "ACTIVE",
                                        "DOWN", "BACK AGAIN", "CRASH"};
    if (s < 0 || s > 5) return "ILLEGAL STATE!";
    return texts[s];
}

// A BPA is asked for with cage 255; a service processor whose location code
// was not understood also ends up with cage 255, and must not take the
// frame's power-controller traffic.
const unsigned BPA_CAGE = 255;

// The states in which a vport may be given its frame: first reported, back
// again, or crashed and now reporting again.
bool awaitsFrame(const vstate& v)
{
    // VP_DOWN is left out: such a vport must be reported through NewBPA or NewCSP again before it
    // accepts a frame.
    return v.state == VPortTbl::VP_NEW || v.state == VPortTbl::VP_BACK_AGAIN ||
           v.state == VPortTbl::VP_CRASH;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const vstate& v)
{
    // Frame and cage follow in hexadecimal too, as the vport leaves the stream.
    os << "Type " << (v.type == 0 ? "BPA" : "CSP") << " vport " << std::hex << v.vport
       << " frame " << v.frame << " cage " << v.cage << " state " << stateText(v.state);
    if (v.usepath) os << " **USE PATH**";
    return os;
}

// Takes no lock itself; callers hold vportlock for as long as they use the returned pointer.
vstate* VPortTbl::find(unsigned vprt)
{
    for (vstate& v : vptbl)
        if (v.vport == vprt) return &v;
    return nullptr;
}

int VPortTbl::newEntry(unsigned vprt, int type)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    if (vstate* v = find(vprt)) {
        // Only the state changes: frame, cage and usepath keep their old values, and the type
        // passed in is ignored.
        v->state = VP_BACK_AGAIN;
        return 0;
    }
    vstate v;
    v.vport = vprt;
    v.type = type;
    v.frame = -1;
    v.cage = type == 0 ? 0 : -1;
    v.state = VP_NEW;
    // A BPA can be chosen by GetVPort as soon as it is active; a CSP also needs UsePath first.
    v.usepath = type == 0;
    vptbl.push_back(v);
    return 0;
}

int VPortTbl::NewBPA(unsigned vprt) { return newEntry(vprt, 0); }
int VPortTbl::NewCSP(unsigned vprt) { return newEntry(vprt, 1); }

// `missing` is returned both for an unknown vport and for a lock that could not be taken, so
// callers cannot tell the two apart.
template <class R, class F>
R VPortTbl::withEntry(unsigned vprt, R missing, F&& f)
{
    Guard g(vportlock);
    if (!g.locked()) return missing;
    vstate* v = find(vprt);
    return v ? static_cast<R>(f(*v)) : missing;
}

template <class P>
int VPortTbl::firstVPort(P&& p)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    for (const vstate& v : vptbl)
        if (p(v)) return static_cast<int>(v.vport);
    return -1;
}

int VPortTbl::BPAFrame(unsigned vprt, int fr)
{
    return withEntry(vprt, -1, [&](vstate& v) {
        if (!awaitsFrame(v)) return -1;
        v.frame = fr;
        v.cage = BPA_CAGE;
        v.state = VP_ACTIVE;
        return 0;
    });
}

int VPortTbl::CSPFrame(unsigned vprt, int fr)
{
    return withEntry(vprt, -1, [&](vstate& v) {
        if (!awaitsFrame(v)) return -1;
        v.frame = fr;
        // Until CSPID supplies the cage the vport is not active, so IsUp and GetVPort pass over
        // it, even if an earlier cage is still stored.
        v.state = VP_GETTING_CAGE;
        return 0;
    });
}

int VPortTbl::CSPID(unsigned vprt, unsigned id)
{
    return withEntry(vprt, -1, [&](vstate& v) {
        if (v.state != VP_GETTING_CAGE) return -1;
        v.cage = static_cast<int>(id);
        v.state = VP_ACTIVE;
        return 0;
    });
}

int VPortTbl::Down(unsigned vprt)
{
    return withEntry(vprt, -1, [](vstate& v) {
        v.state = VP_DOWN;
        return 0;
    });
}

int VPortTbl::Crash(unsigned vprt)
{
    return withEntry(vprt, -1, [](vstate& v) {
        v.state = VP_CRASH;
        return 0;
    });
}

bool VPortTbl::IsUp(unsigned vprt)
{
    return withEntry(vprt, false, [](vstate& v) { return v.state == VP_ACTIVE; });
}

int VPortTbl::GetElement(unsigned vprt, vstate& out)
{
    return withEntry(vprt, -1, [&](vstate& v) {
        out = v;
        return 0;
    });
}

int VPortTbl::GetFrame(unsigned vprt)
{
    // The result -1 also covers a known vport that has not been given its frame yet.
    return withEntry(vprt, -1, [](vstate& v) { return v.frame; });
}

int VPortTbl::GetVPort(unsigned fr, unsigned id)
{
    // The cage number picks the type: id 255 matches only BPAs, id 3 only CSPs, so a CSP stored
    // with cage 255 is never returned here.
    const int wantType = id == BPA_CAGE ? 0 : 1;
    return firstVPort([&](const vstate& v) {
        return v.type == wantType && v.frame == static_cast<int>(fr) &&
               v.cage == static_cast<int>(id) && v.state == VP_ACTIVE && v.usepath;
    });
}

bool VPortTbl::isInTable(unsigned vport)
{
    return withEntry(vport, false, [](vstate&) { return true; });
}

int VPortTbl::UsePath(unsigned vprt)
{
    return withEntry(vprt, -1, [](vstate& v) {
        // Other vports of the same frame and cage keep their flag; if two are marked, GetVPort
        // returns the earlier one in the table.
        v.usepath = true;
        return 0;
    });
}

int VPortTbl::IdlePath(unsigned vprt)
{
    return withEntry(vprt, -1, [](vstate& v) {
        v.usepath = false;
        return 0;
    });
}

int VPortTbl::GetDualVPort(unsigned vprt, unsigned frame, unsigned cage)
{
    // Only service processors have a second path; a BPA of the same frame
    // is never one, even when an unknown cage reads 255.
    return firstVPort([&](const vstate& v) {
        // usepath is not tested, so a path set idle by IdlePath is still found as the alternative.
        return v.type == 1 && v.vport != vprt && v.state == VP_ACTIVE &&
               v.frame == static_cast<int>(frame) && v.cage == static_cast<int>(cage);
    });
}

void VPortTbl::listCrash(int type, std::vector<unsigned>& lst)
{
    // Cleared before locking, so a failed lock leaves an empty list, not old contents.
    lst.clear();
    Guard g(vportlock);
    if (!g.locked()) return;
    for (const vstate& v : vptbl)
        if (v.type == type && v.state == VP_CRASH) lst.push_back(v.vport);
}

void VPortTbl::ListCrashBPA(std::vector<unsigned>& bpalst) { listCrash(0, bpalst); }
void VPortTbl::ListCrashCSP(std::vector<unsigned>& csplst) { listCrash(1, csplst); }

void VPortTbl::write(std::ostream& os, bool extraBreak) const
{
    Guard g(vportlock);
    if (!g.locked()) return;
    os << "VPORT: -> VPortTbl contents start <-\n";
    if (extraBreak) os << "\n";
    for (const vstate& v : vptbl) os << "\t" << v << "\n";
    os << "--> VPortTbl contents end <--\n";
    os << std::dec;
}

void VPortTbl::Dump(std::ostream& os) { write(os, false); }

std::ostream& operator<<(std::ostream& os, const VPortTbl& t)
{
    t.write(os, true);
    return os;
}
