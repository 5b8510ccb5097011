// Whether the adapter's microprocessor is available. No path of the system
// asks it.

#include "AdapterError.h"
#include "CSP_MSGs.h"
#include "MP_Regs_Cmd.h"
#include "RecovGlobals.h"
#include "RecovLog.h"

// Reads register 0x6050 of the adapter. A false result answers the question only when rc is 0;
// otherwise the read itself failed.
bool AdapterError::isMPAvail(int& rc)
{
    const char* fn = "isMPAvail";
    rc = 0;
    pLib.AccessSCOMRegister(errLoc.loc_id, CMD_READ, 0x6050, 0, 0, 0, 0);
    pLib.QueueRequests(0);
    MSG* reply = nullptr;
    rc = accessSCOMregister(reply, CSP_ACCESSSCOMREG);
    if (rc != 0) return false;
    uint64_t v = 0;
    if (auto* s = dynamic_cast<SCOMRegister_MSG*>(reply))
        if (!s->scomlist.empty()) v = s->scomlist[0].regval;
    delete reply;
    // Tests bit 60, counted from the lowest, so 0x1000000000000000 means available. An empty
    // register list leaves v at 0 and counts as not available.
    if ((v >> 60) & 1) {
        recovf("%s: Adapter is MP Available.\n", fn);
        return true;
    }
    recovf("%s: Adapter is not MP Available.\n", fn);
    return false;
}
