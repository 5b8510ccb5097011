#ifndef VPORTTBL_H
#define VPORTTBL_H

#include <list>
#include <ostream>
#include <vector>

#include "Mutex.h"

// One vport the hardware server has reported.
struct vstate {
    unsigned int vport = 0;
    int type = 0;          // 0 BPA, 1 CSP
    int frame = -1;        // -1 until learned
    int cage = -1;         // CSP: -1 until learned; BPA: 0, then 255
    int state = 0;         // VPortTbl::VP_*
    bool usepath = false;  // the path in use for its frame and cage
};
std::ostream& operator<<(std::ostream& os, const vstate& v);

// The join between the hardware server's vports and frame/cage locations.
// Entries are kept in the order first reported and never removed. Every
// operation holds vportlock for its whole run and takes no other lock, so
// the table's lock is the innermost one. Results are snapshots.
// -1 means no such vport, or a state that does not allow the change.
class VPortTbl {
public:
    enum { VP_NEW = 0, VP_GETTING_CAGE = 1, VP_ACTIVE = 2, VP_DOWN = 3,
           VP_BACK_AGAIN = 4, VP_CRASH = 5 };

    int NewBPA(unsigned vprt);
    int NewCSP(unsigned vprt);
    int BPAFrame(unsigned vprt, int fr);
    int CSPFrame(unsigned vprt, int fr);
    int CSPID(unsigned vprt, unsigned id);
    int Down(unsigned vprt);
    int Crash(unsigned vprt);
    bool IsUp(unsigned vprt);
    int GetElement(unsigned vprt, vstate& v);
    int GetFrame(unsigned vprt);
    // The ACTIVE vport in use for a frame and cage. Cage 255 asks for the
    // frame's BPA; any other cage for a CEC's service processor.
    int GetVPort(unsigned fr, unsigned id);
    bool isInTable(unsigned vport);
    int UsePath(unsigned vprt);
    int IdlePath(unsigned vprt);
    // The other ACTIVE service-processor path of a CEC, whatever its usepath.
    int GetDualVPort(unsigned vprt, unsigned frame, unsigned cage);
    void ListCrashBPA(std::vector<unsigned>& bpalst);
    void ListCrashCSP(std::vector<unsigned>& csplst);
    void Dump(std::ostream& os);

    friend std::ostream& operator<<(std::ostream& os, const VPortTbl& t);

private:
    vstate* find(unsigned vprt);
    // Runs `f` on the vport's entry under the lock and gives its result;
    // `missing` when the lock fails or the vport is unknown.
    template <class R, class F>
    R withEntry(unsigned vprt, R missing, F&& f);
    // The first vport, in table order, whose entry satisfies `p`; -1 if none.
    template <class P>
    int firstVPort(P&& p);
    int newEntry(unsigned vprt, int type);
    void listCrash(int type, std::vector<unsigned>& lst);
    void write(std::ostream& os, bool extraBreak) const;

    std::list<vstate> vptbl;
    mutable Mutex vportlock;
};

#endif
