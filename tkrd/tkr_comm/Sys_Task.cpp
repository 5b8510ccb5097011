/*
 * Runs the loop of a task that takes one message at a time from its queue and hands it to a
 * handler by message type. Exit messages are checked first, then pass-through messages for other
 * addresses are dropped, and only the rest reach the handlers. Whoever finishes with a message
 * deletes it, so each handler must do so on every path. Handlers run on this same thread, so a
 * long script delays the messages behind it.
 */
#include "Sys_Task.h"

#include <cerrno>
#include <fstream>

#include "LumoPath.h"
#include "MSG.h"
#include "MSGQ.h"
#include "Mutex.h"
#include "PktTbl.h"
#include "TKR_Glob.h"
#include "XferLib.h"

Sys_Task::Sys_Task() : TKR_Task(SYS_MSGQ) {}

Sys_Task::~Sys_Task() = default;

int Sys_Task::svc() {
    TKR_Glob::Trace("virtual int Sys_Task::svc()");
    TKR_Glob::Log("SYS_TASK: Waiting a year to exit.");
    for (;;) {
        MSG* m = nullptr;
        // Built anew on each pass, so every wait gets the full time.
        timeval hour = {waitSeconds, 0};
        if (pkt.GetMsg(m, &hour) != 0) {
            // A timeout is normal and only logged; any other error starts the exit of the whole
            // daemon before this loop ends.
            if (errno == ETIME || errno == ETIMEDOUT) {
                TKR_Glob::Log("SYS_TASK: No messages in the past hour.");
                continue;
            }
            TKR_Glob::Fatal("SYS_TASK: Fatal error, shutting down the system");
            pkt.TKRExit();
            break;
        }
        if (m->hw.msgtype == TK_TKREXIT) {
            TKR_Glob::Log("SYS_TASK: Received an EXIT message.");
            delete m;
            break;
        }
        TKR_Glob::Log("SYS_TASK got an incoming packet");
        if (!TKR_Glob::isMyIp(m->hw.ip) &&
            (m->hw.major == HS_CSP_PASS_THROUGH || m->hw.major == HS_BPA_PASS_THROUGH)) {
            TKR_Glob::Log("SYS_TASK: System Component rejects all broadcasts");
            delete m;
            continue;
        }
        switch (m->hw.msgtype) {
        case TK_SYS_SCRIPT: handle_script(m); break;
        case TK_SYS_DUMPSTATE: handle_dump(m); break;
        case TK_SYS_LOCKQ: handle_lockQ(m); break;
        case TK_SYS_UNLOCKQ: handle_unlockQ(m); break;
        default:
            TKR_Glob::Log("SYS_TASK got an unexpected incoming packet");
            TKR_Glob::LogMsg(m);
            delete m;
            break;
        }
    }
    return 0;
}

int Sys_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Sys_Task::close(unsigned int)");
    TKR_Task::close(flags);
    return 0;
}

void Sys_Task::handle_script(MSG* m) {
    TKR_Glob::Trace("void Sys_Task::handle_script(MSG*)");
    PktTbl script;
    script.RunTest();
    delete m;
}

void Sys_Task::handle_dump(MSG* m) {
    TKR_Glob::Trace("void Sys_Task::handle_dump(MSG*)");
    std::ofstream f(lumo::path("/var/lumo/log/TKR_Comm.dump"), std::ios::trunc);
    // If the file cannot be opened the dump is skipped, but the message is still deleted below.
    if (f) {
        for (int q = 0; q <= 8; ++q) {
            f << "MSGQ " << q;
            MSGtbl::msgtbl[q].Dump(f);
        }
        XferLib::vt.Dump(f);
        // The registration list may be replaced meanwhile by the Comm task.
        Guard g(TKR_Glob::lock);
        TKR_Glob::Dump(f);
    }
    delete m;
}

void Sys_Task::handle_lockQ(MSG* m) {
    TKR_Glob::Trace("void Sys_Task::handle_lockQ(MSG*)");
    delete m;
}

void Sys_Task::handle_unlockQ(MSG* m) {
    TKR_Glob::Trace("void Sys_Task::handle_unlockQ(MSG*)");
    delete m;
}
