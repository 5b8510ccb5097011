// The INIT controller's data and its message loop.
#include "TKR_Init.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AsyncTracker.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "vpdDB.h"

TKR_Init::TKR_Init()
    : CspAsyncs{AC_SMACONFIGURED, AC_DOWNLOADBEGIN, AC_DOWNLOADEND, AC_IPLREADY, AC_PREDOWNLOAD},
      DcaAsyncs{AD_POWERONSEQUENCECOMPLETE, AD_MASTERDCAACTIVATED, AD_SWITCHLINKUP, AD_NOSIGNAL, AD_RISERUNPLUG}
{
    TKR_Glob::Trace("TKR_Init::TKR_Init()");
}

const char* TKR_Init::stateString(int s)
{
    static const char* const names[] = {"NONE", "DISCOVERY", "PROCESS_SMAS", "OPERATIONAL"};
    return s >= 0 && s <= 3 ? names[s] : "NONE";
}

namespace {

// The kind of a received message for the loop's trace.
const char* messageKind(const MSG* m)
{
    if (TKR_Glob::isMyIp(m->hw.ip)) return "local reply";
    return m->hw.msgtype >= 128 ? "async msg" : "broadcast reply";
}

void traceDiscard(MSG* m)
{
    tracef("\nTKR_Init: discarding %s request for f%d-%d (my ip? %d)\n", m->msgtypestr().c_str(),
           int(m->hw.loc.frame), int(m->hw.loc.uid), TKR_Glob::isMyIp(m->hw.ip) ? 1 : 0);
}

void openVpdStore()
{
    try {
        writeVPD = new vpdDB();
    } catch (int) {
        tracef("%s:Begin Log error for FAIL_OPEN_VPD_FILES\n", "TKR_Init::main");
        try {
            QjMicrocodeLog rec(4, 0xF0F5, 0x100, 0, "Failed to open VPD files", nullptr, 0);
        } catch (int) {
            tracef("%s: QjMicrocodeLog exception. Failed to open VPD files.\n", "TKR_Init::main");
        }
        tracef("%s:Finish Log error for FAIL_OPEN_VPD_FILES\n", "TKR_Init::main");
        haveVPDfiles = false;
    }
}

}  // namespace

bool TKR_Init::NiceMessage(MSG* m)
{
    TKR_Glob::Trace("bool TKR_Init::NiceMessage(MSG*)");
    initLogFlushSoon();
    unsigned type = m->hw.msgtype;
    // The operator's switch-error reset names no hardware (the external
    // server builds it without a location): the frame test below would
    // drop it while the operator is told it was done.
    if (type == TK_CHANGETOQMV || type == TK_TKREXIT || type == TK_CHECKTHREADS || type == TK_RESETSWITCHERRORS ||
        type == TK_INIT_WORK)
        return true;
    unsigned frame = m->hw.loc.frame;
    if (frame == 0 || frame > 4000) {
        tracef("\nTKR_Init: ignoring %s request with frame id %d\n", m->msgtypestr().c_str(), int(frame));
        return false;
    }
    if (TKR_Glob::isMyIp(m->hw.ip) || type >= 128) return true;
    // Another console's reply, which palund copies to every console: only
    // for hardware this database knows.
    int exists = devDB.DeviceExists(frame, m->hw.loc.uid);
    tracef("%s: f%d-%d exists? %d\n", "NiceMessage", int(frame), int(m->hw.loc.uid), exists);
    return exists != 0;
}

int TKR_Init::main()
{
    TKR_Glob::Trace("int TKR_Init::main()");
    AsyncTracker dcaFilter(DcaAsyncs);
    AsyncTracker cspFilter(CspAsyncs);
    cspFilter.setStaleDetector(AC_PREDOWNLOAD);

    int pid = int(getpid());
    if (std::getenv("PROFILE_CODE") != nullptr) ProfileCode = true;
    initLog.setByteLimit(20000000);
    // The log is written out from a thread of its own, not once per message;
    // whatever road leaves the loop, its last records are on file at once.
    initLogStartFlusher();
    struct FlushAtReturn {
        ~FlushAtReturn() { initLogFlush(); }
    } flushAtReturn;

    userTopology = readIntendedTopology();
    if (userTopology == 0) {
        traceit("ERROR: no topology specified! Set intended topology via the QMV GUI or planeset command!!\n");
    } else {
        IplDelay = iplDelayFor(userTopology, userNumPlanes);
    }
    tracef("\n%s: Verification mode=%d IplDelay=%d minutes\nTopology selection: %d planes %s\n\tQMV=%d\tpid=%d "
           "host=%s\n",
           "TKR_Init::main", TKR_Glob::verifyMode ? 1 : 0, int(IplDelay), int(userNumPlanes), topoString(userTopology),
           TKR_Glob::isaQMV() ? 1 : 0, pid, TKR_Glob::hostname);

    openVpdStore();

    // Replies queued before the first async or internal message wait.
    MSG* m = nullptr;
    for (;;) {
        int rc = pkt.GetAsync(m, nullptr);
        if (rc < 0) {
            int e = errno;
            tracef("%s - pktlib.GetAsync returned %d, errno %d - %s\n", "TKR_Init::main", rc, e, std::strerror(e));
            pkt.TKRExit();
            return rc;
        }
        if (NiceMessage(m)) break;
        traceDiscard(m);
        delete m;
    }

    for (;;) {
        // The many records of one message's handling go to the common log
        // under one taking of its lock (and before every hand-off or wait).
        TKR_Glob::RecordBatch held;
        initLogCheckSize();
        char ts[20];
        tstamp(ts);
        tracef("\n%s TKR_Init: %s %s received (corr %x %x). Seq %x. Msg rc 0x%x for f%d-%d\n", ts,
               m->msgtypestr().c_str(), messageKind(m), unsigned(m->hw.user1), unsigned(m->hw.user2),
               unsigned(m->hw.seqnum), unsigned(m->returncode), int(m->hw.loc.frame), int(m->hw.loc.uid));

        int r = dispatch(m, dcaFilter, cspFilter);
        if (r == DISPATCH_TKREXIT) {
            // Each task gets an exit message of its own: nobody else holds it.
            delete m;
            return 0;
        }
        if (r != 0) {
            pkt.TKRExit();
            return r;
        }
        delete m;
        m = nullptr;

        switch (state) {
        case DISCOVERY:
        case PROCESS_SMAS:
        case OPERATIONAL:
            r = progressionStep();
            if (r != 0) {
                pkt.TKRExit();
                return r;
            }
            break;
        default:
            tracef("Oh, my - we're in an impossible state (%d)\n", int(state));
            break;
        }
        if (printSummary) summaryReport();
        // What this message led to is on file soon, even when nothing
        // follows it for long (the last step of a bring-up).
        initLogFlushSoon();

        for (;;) {
            int rc = pkt.GetMsg(m, nullptr);
            if (rc < 0) {
                int e = errno;
                tracef("TKR_Init::main - pktlib.GetMsg returned %d, errno %d - %s\n", rc, e, std::strerror(e));
                pkt.TKRExit();
                return rc;
            }
            if (NiceMessage(m)) break;
            traceDiscard(m);
            delete m;
        }
    }
}
