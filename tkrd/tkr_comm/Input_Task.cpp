#include "Input_Task.h"

#include <sys/time.h>

#include "Comm_Task.h"
#include "MSG.h"
#include "Reactor.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"

namespace {

constexpr unsigned kReadMask = 1;
// The most packets one reactor pass takes.
constexpr int kPacketsPerPass = 64;

}  // namespace

Input_Task::Input_Task() : TKR_Task(INPUT_MSGQ) {}

Input_Task::~Input_Task() = default;

int Input_Task::get_handle() const { return XferLib::client.get_handle(); }

int Input_Task::handle_close(int, unsigned int) {
    TKR_Glob::Trace("virtual int Input_Task::handle_close(int, unsigned int)");
    return 0;
}

int Input_Task::handle_input(int) {
    // The pass's records are written together: at each reply handed on, before
    // a wait for the rest of a packet, and at the end.
    TKR_Glob::RecordBatch held;
    TKR_Glob::Trace("\nvirtual int Input_Task::handle_input(int)");
    // Every packet that has arrived is taken in this pass: replies come in
    // bursts, and each pass of the reactor costs a select and its records.
    // Bytes already read are always taken before returning (the reactor
    // would not see them); the stream is read afresh at most
    // kPacketsPerPass times, so that the exit message and the timers are
    // still looked at.
    for (int taken = 0;; ++taken) {
        MSG* m = nullptr;
        if (xfer.ReceiveMsg(m, nullptr) != 0) {
            streamDead = true;
            // Nothing more can come from the hardware server: not a normal end.
            if (!exitCalled) SetExitCode(TKR_EXIT_HWSERVER_LOST);
            exitOnce();
            return -1;
        }
        if (quittkrd) break;
        if (XferLib::ReadAhead()) continue;
        if (taken >= kPacketsPerPass || !XferLib::MoreToRead()) break;
    }
    return 0;
}

int Input_Task::handle_timeout(const TimeVal&, const void*) {
    XferLib::PurgeTimeouts();
    auto now = std::chrono::steady_clock::now();
    Comm_Task& comm = TKR_Glob::TKR_Commlayer;
    if (now - lastTick > std::chrono::seconds(comm.timerSeconds))
        comm.handle_timeout(TimeVal(0, 0), nullptr);
    lastTick = now;
    return 0;
}

void Input_Task::exitOnce() {
    // The exit road is taken once. A dead stream stays readable, and every
    // further TKRExit would empty the queues again, the shutdown's own exit
    // message for this task among them.
    if (exitCalled) return;
    exitCalled = true;
    pkt.TKRExit();
}

int Input_Task::svc() {
    TKR_Glob::Trace("virtual int Input_Task::svc()");
    Reactor* reactor = Reactor::instance();
    bool registered = reactor->register_handler(this, kReadMask) == 0;
    reactor->schedule_timer(this, nullptr, TimeVal(1, 0), TimeVal(1, 0));
    TKR_Glob::Log("SYS Reactor - Input Handler registered - starting packet reception");

    for (;;) {
        MSG* m = nullptr;
        timeval brief = {0, 1};
        if (pkt.AsyncReady() && pkt.GetAsync(m, &brief) == 0) {
            TKR_Glob::Log("INPUT_TASK: Got async message ");
            bool isExit = m->hw.msgtype == TK_TKREXIT;
            TKR_Glob::Log(isExit ? "INPUT_TASK: received EXIT message"
                                 : "INPUT_TASK: received illegal MSG, will delete it");
            delete m;
            if (isExit) break;
            continue;
        }
        if (quittkrd) {
            TKR_Glob::Log("INPUT_TASK: Caught interrupt signal, will exit.");
            exitOnce();
            break;
        }
        // Bytes read ahead by an earlier reader (the start-up exchanges)
        // are no event of the stream's: taken first.
        if (registered && !streamDead && XferLib::ReadAhead())
            handle_input(get_handle());
        else
            reactor->handle_events();
        if (streamDead && registered) {
            // Nothing more can be read; the loop now only waits for its exit
            // message, once a second on the timer.
            reactor->remove_handler(this, kReadMask);
            registered = false;
        }
    }

    TKR_Glob::Log("INPUT_TASK: SYS_Reactor shutdown");
    if (registered) reactor->remove_handler(this, kReadMask);
    reactor->cancel_timer(this);
    return 0;
}

int Input_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Input_Task::close(unsigned int)");
    TKR_Task::close(flags);
    return 0;
}
