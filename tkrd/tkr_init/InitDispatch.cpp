// Filled in by the INIT handlers (dispatch table, state progression): for
// now the exit and thread-check messages are handled, every other message
// is only traced and then deleted by the loop.
#include "AsyncTracker.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "Tkr_MSG.h"

int TKR_Init::dispatch(MSG*& m, AsyncTracker&, AsyncTracker&)
{
    TKR_Glob::Trace("int TKR_Init::dispatch(MSG*&, AsyncTracker&, AsyncTracker&)");
    switch (m->hw.msgtype) {
    case TK_TKREXIT:
        return DISPATCH_TKREXIT;
    case TK_CHECKTHREADS: {
        Tkr_MSG* answer = new Tkr_MSG();
        answer->hw.msgtype = TK_CHECKTHREADS;
        answer->hw.id = EXT_MSGQ;
        answer->returncode = 0;
        answer->clientfd = m->clientfd;
        pkt.ReQueueMsg(EXT_MSGQ, answer);
        traceit("TKR_Init got common for TK_CHECKTHREADS\n");
        initLog.flush();
        return 0;
    }
    default:
        tracef("unrecognized request type %s\n", m->msgtypestr().c_str());
        return 0;
    }
}

int TKR_Init::progressionStep()
{
    TKR_Glob::Trace("int TKR_Init::progressionStep()");
    return 0;
}

void TKR_Init::changeState(init_state_t s)
{
    TKR_Glob::Trace("void TKR_Init::changeState(init_state_t)");
    tracef("TKR_Init state change %s -> %s\n", stateString(state), stateString(s));
    state = s;
}
