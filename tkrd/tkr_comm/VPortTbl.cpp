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

}  // namespace

std::ostream& operator<<(std::ostream& os, const vstate& v)
{
    // Frame and cage follow in hexadecimal too, as the vport leaves the stream.
    os << "Type " << (v.type == 0 ? "BPA" : "CSP") << " vport " << std::hex << v.vport
       << " frame " << v.frame << " cage " << v.cage << " state " << stateText(v.state);
    if (v.usepath) os << " **USE PATH**";
    return os;
}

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
        v->state = VP_BACK_AGAIN;
        return 0;
    }
    vstate v;
    v.vport = vprt;
    v.type = type;
    v.frame = -1;
    v.cage = type == 0 ? 0 : -1;
    v.state = VP_NEW;
    v.usepath = type == 0;
    vptbl.push_back(v);
    return 0;
}

int VPortTbl::NewBPA(unsigned vprt) { return newEntry(vprt, 0); }
int VPortTbl::NewCSP(unsigned vprt) { return newEntry(vprt, 1); }

int VPortTbl::BPAFrame(unsigned vprt, int fr)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v || (v->state != VP_NEW && v->state != VP_BACK_AGAIN && v->state != VP_CRASH))
        return -1;
    v->frame = fr;
    v->cage = BPA_CAGE;
    v->state = VP_ACTIVE;
    return 0;
}

int VPortTbl::CSPFrame(unsigned vprt, int fr)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v || (v->state != VP_NEW && v->state != VP_BACK_AGAIN && v->state != VP_CRASH))
        return -1;
    v->frame = fr;
    v->state = VP_GETTING_CAGE;
    return 0;
}

int VPortTbl::CSPID(unsigned vprt, unsigned id)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v || v->state != VP_GETTING_CAGE) return -1;
    v->cage = static_cast<int>(id);
    v->state = VP_ACTIVE;
    return 0;
}

int VPortTbl::Down(unsigned vprt)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v) return -1;
    v->state = VP_DOWN;
    return 0;
}

int VPortTbl::Crash(unsigned vprt)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v) return -1;
    v->state = VP_CRASH;
    return 0;
}

bool VPortTbl::IsUp(unsigned vprt)
{
    Guard g(vportlock);
    if (!g.locked()) return false;
    vstate* v = find(vprt);
    return v && v->state == VP_ACTIVE;
}

int VPortTbl::GetElement(unsigned vprt, vstate& out)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v) return -1;
    out = *v;
    return 0;
}

int VPortTbl::GetFrame(unsigned vprt)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    return v ? v->frame : -1;
}

int VPortTbl::GetVPort(unsigned fr, unsigned id)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    const int wantType = id == BPA_CAGE ? 0 : 1;
    for (const vstate& v : vptbl) {
        if (v.type == wantType && v.frame == static_cast<int>(fr) &&
            v.cage == static_cast<int>(id) && v.state == VP_ACTIVE && v.usepath)
            return static_cast<int>(v.vport);
    }
    return -1;
}

bool VPortTbl::isInTable(unsigned vport)
{
    Guard g(vportlock);
    if (!g.locked()) return false;
    return find(vport) != nullptr;
}

int VPortTbl::UsePath(unsigned vprt)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v) return -1;
    v->usepath = true;
    return 0;
}

int VPortTbl::IdlePath(unsigned vprt)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    vstate* v = find(vprt);
    if (!v) return -1;
    v->usepath = false;
    return 0;
}

int VPortTbl::GetDualVPort(unsigned vprt, unsigned frame, unsigned cage)
{
    Guard g(vportlock);
    if (!g.locked()) return -1;
    // Only service processors have a second path; a BPA of the same frame
    // is never one, even when an unknown cage reads 255.
    for (const vstate& v : vptbl) {
        if (v.type == 1 && v.vport != vprt && v.state == VP_ACTIVE &&
            v.frame == static_cast<int>(frame) && v.cage == static_cast<int>(cage))
            return static_cast<int>(v.vport);
    }
    return -1;
}

void VPortTbl::listCrash(int type, std::vector<unsigned>& lst)
{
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
