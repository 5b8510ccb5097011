// The communication task: its loop, the dispatch, vport changes, BPA status
// and service-processor events, registration lists, the 90 s timer and the
// service processors' event registration. The exploration chain is in
// Comm_Explore.cpp, the vote in Comm_Vote.cpp.
#include "Comm_Task.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "BPA_MSGs.h"
#include "HardwareTbl.h"
#include "LumoPath.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "Reactor.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"
#include "XferLib.h"
#include "hardwareList.h"

// False during the start-up exploration and true once svc() has made its first registration round.
// While it is false, handle_csplocationcode registers nothing and registerHighestCsp() first
// clears the existing registrations.
bool svc_run_flag = false;

namespace {

const char* const kHwFile = "/var/lumo/log/tkrhw.cfg";

// Posted by the timer; its work runs on the task's own thread.
class CommTimer_MSG : public MSG {
public:
    // The class adds no data. Its type is the mark by which svc() tells a timer request from other
    // messages, using dynamic_cast.
    ~CommTimer_MSG() override = default;
};

std::string dateTime() {
    char buf[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // The format ends in a blank, so callers append their text directly. The result is 18
    // characters long and fits the buffer with room to spare.
    strftime(buf, sizeof buf, "%D %T ", &tmv);
    return buf;
}

std::string hexText(unsigned v) {
    std::ostringstream os;
    // No prefix is written: 255 becomes ff.
    os << std::hex << v;
    return os.str();
}

loc_id_t frameCage(unsigned frame, unsigned cage) {
    loc_id_t l;
    // Same masks as the exploration's frameUid: 12 bits of frame, 8 bits of cage.
    l.frame = frame & 0xFFF;
    l.uid = cage & 0xFF;
    return l;
}

void systemEvent(uint16_t id) {
    try {
        // An exception from the event log is caught and logged here, so that it cannot interrupt a
        // change of role halfway.
        QjSystemEventLog(id, "tkr.comm");
    } catch (...) {
        TKR_Glob::Log("Exception caught - could not write registration to the System Event Log.");
    }
}

void logVports() {
    std::ostringstream os;
    os << XferLib::vt;
    TKR_Glob::Log(os.str());
}

}  // namespace

Comm_Task::Comm_Task() : TKR_Task(COMM_MSGQ) {}

Comm_Task::~Comm_Task() = default;

int Comm_Task::svc() {
    TKR_Glob::Trace("virtual int Comm_Task::svc()");
    TKR_Glob::Log("COMM_TASK: Now handling communication layer asyncs.");
    hwfile_status("----------------------- Vport changes below ---------------------------");
    // Set before the first tick, so that timer_work measures its first interval from here and does
    // not take it for a stop.
    lastTimerWork = std::chrono::steady_clock::now();
    Reactor::instance()->schedule_timer(this, nullptr, TimeVal(timerSeconds, 0),
                                        TimeVal(timerSeconds, 0));
    // Has to run while svc_run_flag is still false: only then does it deregister all CSP vports
    // before choosing which ones to register.
    registerHighestCsp();
    svc_run_flag = true;
    // Asks for the CSP and BPA lists once more. Vports that appeared since the start-up
    // exploration enter the chain through the query handlers, and known ones are skipped there.
    verifyActiveVports();

    for (;;) {
        MSG* m = nullptr;
        // Without its queue the task cannot go on, so a failed read takes the whole daemon down
        // and not just this loop.
        if (pkt.GetMsg(m, nullptr) != 0) {
            TKR_Glob::Fatal("COMM_TASK: Fatal error, shutting down the system");
            pkt.TKRExit();
            break;
        }
        if (m->hw.msgtype == TK_TKREXIT) {
            TKR_Glob::Log("COMM_TASK: Received an EXIT message.");
            delete m;
            break;
        }
        if (dynamic_cast<CommTimer_MSG*>(m) != nullptr) {
            // Cleared before the work starts, so a tick that falls into a long run can still queue
            // one further request.
            timerPending = false;
            delete m;
            timer_work();
            continue;
        }
        // A failed request has no usable payload and must not reach the handlers. handle_error and
        // handle_MSG both delete the message, so m must not be touched after either call.
        if (m->returncode != 0) {
            TKR_Glob::Log("COMM_TASK: returncode error, do not process message");
            handle_error(m);
            continue;
        }
        TKR_Glob::Log("COMM_TASK got an incoming packet");
        handle_MSG(m);
    }
    // Both ways out of the loop pass here; otherwise the reactor would keep calling a task that no
    // longer reads its queue.
    Reactor::instance()->cancel_timer(this);
    return 0;
}

int Comm_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Comm_Task::close(unsigned int)");
    TKR_Task::close(flags);
    return 0;
}

void Comm_Task::handle_error(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_error(MSG*)");
    unsigned vport = m->hw.vport;
    unsigned type = m->hw.msgtype;
    // A failed scratch read or write leaves the vote undecided, whatever the state of the vport,
    // so this comes before the vport checks.
    if (type == DCA_READFSM || type == DCA_WRITEFSM) vote_failed();
    // Besides vports that are not up, the two FRU requests count as fatal for the vport: the BPA
    // chain cannot continue without their replies. After Crash, timer_work starts it again from
    // the frame request.
    if (!XferLib::vt.IsUp(vport) || type == BPA_GETAVAILABLEFRUS || type == BPA_GETFRUINFO) {
        // A vport the table does not hold is left alone: nothing to retry.
        if (XferLib::vt.isInTable(vport)) {
            TKR_Glob::Log("Error for a vport that's not up, CRASH vport & retry later");
            XferLib::vt.Crash(vport);
            TKR_Comm::hwtbl.EndBoot(vport);
        }
    } else if (type == CSP_GETSMALINKINFO) {
        // This reply would have closed the boot state in handle_msgdump. Since it failed, the
        // state is closed here, and the vport stays up.
        TKR_Glob::Log("CSP vport explored after GETSMALINKINFO failure");
        TKR_Comm::hwtbl.EndBoot(vport);
    } else if (type == CSP_TKRSETEVENT && TKR_Glob::isaQMV()) {
        // A failed registration of the path in use: the CEC's events would
        // never come.
        vstate path;
        // GetElement returns 0 when it finds the vport. Only a path in use matters here; a failed
        // request on an idle path is not repeated.
        if (XferLib::vt.GetElement(vport, path) == 0 && path.usepath) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "COMM_TASK - event registration failed for f%u-%u vport %x, registering again at the next timer",
                          unsigned(m->hw.loc.frame), unsigned(m->hw.loc.uid), vport);
            TKR_Glob::Err(text);
            // Frame and cage are stored and not the vport, so that the retry lets
            // VerifyCspRegister choose the path afresh, by the state at that time.
            failedRegistrations.emplace_back(unsigned(m->hw.loc.frame), unsigned(m->hw.loc.uid));
        }
    }
    delete m;
}

// ---- the 90 s timer

int Comm_Task::handle_timeout(const TimeVal&, const void*) {
    TKR_Glob::Trace("virtual int Comm_Task::handle_timeout(const TimeVal&, const void*)");
    // The builder, the vote list and the hardware table belong to the task's
    // thread: the timer only asks it to do the work. One request at a time;
    // a vote's pause must not pile them up.
    if (!timerPending.exchange(true)) {
        // exchange returns the former value, so only the tick that turns the flag from false to
        // true posts a message. svc() resets it when it takes the message out.
        MSG* t = new CommTimer_MSG();
        t->hw.msgtype = TK_INTERNAL;
        t->hw.id = COMM_MSGQ;
        MSGtbl::msgtbl[COMM_MSGQ].PutMsg(t);
    }
    return 0;
}

void Comm_Task::timer_work() {
    TKR_Glob::Trace("void Comm_Task::timer_work()");
    // A vote whose replies stopped coming for a whole period is as
    // undecided as one whose reply failed.
    if (fsm_ack > 0 && voteReplies == 0 && !kavu_master_vote_list.empty()) {
        // One silent period may simply have begun shortly before the tick, so the vote is given up
        // at the second in a row. Any reply in between resets the count.
        if (++voteIdle >= 2) vote_failed();
    } else {
        voteIdle = 0;
    }
    voteReplies = 0;
    auto now = std::chrono::steady_clock::now();
    // With a 90 s timer, a gap of more than 180 s counts as a stop; a single slow tick does not.
    const bool late = now - lastTimerWork > std::chrono::seconds(2 * timerSeconds);
    if (late) {
        // Opens a window of one timer period: a run one second after the late one still counts as
        // a re-check after the stop, while one a full period later no longer does.
        stalledAt = now;
        TKR_Glob::Log("Comm_Task::handle_timeout - the timer ran late, this daemon was stopped");
    }
    // On resume the overdue timer and the Input tick may both ask, one right
    // after the other: the re-check's replies still come from the stop.
    stalledRecheck = late || (stalledRecheck && now - stalledAt < std::chrono::seconds(timerSeconds));
    lastTimerWork = now;
    if (voteRetry && TKR_Glob::isNoQuorum()) {
        voteRetry = false;
        voteIdle = 0;
        TKR_Glob::Log("Comm_Task::handle_timeout a scratch exchange failed, voting again");
        // The count left from the failed round is dropped before a new one begins, so that old and
        // new exchanges are not added together.
        fsm_ack = 0;
        handle_master_negotiation();
    } else {
        voteRetry = false;
        // The scratch areas are read only when no new vote was started in this run. The two flags
        // are independent; with both set, each entry of the vote list is read twice, once with
        // 0x33 and once with 0x44.
        if (run_master_manage)
            for (const kavu_master_vote& v : kavu_master_vote_list) readScratch(v.loc, 0x33);
        if (run_backup_manage)
            for (const kavu_master_vote& v : kavu_master_vote_list) readScratch(v.loc, 0x44);
    }

    std::vector<std::pair<unsigned, unsigned>> again;
    // The swap empties the member first, so failures reported later collect in a fresh list for
    // the next timer.
    again.swap(failedRegistrations);
    for (const auto& fc : again) registerHighestCsp(fc.first, fc.second);

    std::vector<unsigned> bpas, csps;
    XferLib::vt.ListCrashBPA(bpas);
    XferLib::vt.ListCrashCSP(csps);
    if (!bpas.empty()) {
        TKR_Glob::Log("Comm_Task::handle_timeout requesting the frame for crashed BPAs");
        for (unsigned v : bpas) {
            // A crashed vport restarts its chain from the first step, with an empty location
            // because its frame is not trusted any more.
            pkt.BPAGetFrame(loc_id_t{}, v);
            TKR_Comm::hwtbl.NewBpa(v);
            // The boot state is closed at once, as in handle_bpaup, and not at the end of the
            // chain as during start-up.
            TKR_Comm::hwtbl.EndBoot(v);
        }
    }
    if (!csps.empty()) {
        TKR_Glob::Log("Comm_Task::handle_timeout requesting the frame for crashed CSPs");
        for (unsigned v : csps) {
            pkt.GetFrameNumber(loc_id_t{}, v);
            TKR_Comm::hwtbl.NewCsp(v);
            TKR_Comm::hwtbl.EndBoot(v);
        }
    }
    pkt.QueueRequests(0);
}

// ---- dispatch

void Comm_Task::handle_MSG(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_MSG(MSG*)");
    unsigned major = m->hw.major;
    // Pass-through messages whose address is not this node's own are dropped before dispatch.
    // Other major types are let through whatever their address.
    if (!TKR_Glob::isMyIp(m->hw.ip) && (major == HS_BPA_PASS_THROUGH || major == HS_CSP_PASS_THROUGH)) {
        TKR_Glob::Log("COMM_TASK - Communcations layer rejects all broadcasts");
        delete m;
        return;
    }
    unsigned type = m->hw.msgtype;
    // The handlers only borrow m, which is deleted at the end of this function. One that passes
    // something on to another task must build a new message, as newssp and downvp do.
    switch (type) {
    case HS_REGISTRATION: handle_registration(m); break;
    case HS_QUERYBPA: handle_bpaquery(m); break;
    case HS_QUERYCSP: handle_cspquery(m); break;
    case HS_RAW:
    case CSP_GETSMALINKINFO:
    case CSP_GETEVENTNOTIFICATION:
    case CSP_TKRGETEVENT:
    case CSP_GETPOLLFREQ: handle_msgdump(m); break;
    case HS_BPAUP: handle_bpaup(m); break;
    case HS_CSPUP: handle_cspup(m); break;
    case HS_BPADOWN: handle_bpadown(m); break;
    case HS_CSPDOWN: handle_cspdown(m); break;
    case HS_QUERYKAVU: handle_kavuquery(m); break;
    case BPA_GETAVAILABLEFRUS: handle_availablefru(m); break;
    case BPA_GETFRUINFO: handle_fruinfo(m); break;
    case BPA_GETFRAME: handle_bpaframe(m); break;
    case DCA_READFSM: handle_readFsm(m); break;
    case DCA_WRITEFSM: handle_writeFsm(m); break;
    case CSP_GETCECMTMS: handle_cspmtms(m); break;
    case CSP_GETCECLOCATIONCODE: handle_csplocationcode(m); break;
    case CSP_GETFRAMENUMBER: handle_cspframe(m); break;
    case CSP_TKRSETEVENT: handle_tkrset(m); break;
    case AB_STATUSASYNC: handle_bpaasync(m); break;
    default:
        // The service processor events are recognised as a range, so their codes must stay
        // contiguous between these two values.
        if (type >= AC_SMACONFIGURED && type <= AC_RESETWARN)
            handle_cspasync(m);
        else
            TKR_Glob::Err("COMM_TASK - unexpected MSG, won't process MSG");
        break;
    }
    if (!pkt.ReqListEmpty()) {
        std::ostringstream os;
        // Requests still in the list after the handler are ones it added without calling
        // QueueRequests; they are logged here.
        pkt.DumpReqList(os);
        TKR_Glob::Log(os.str());
    }
    delete m;
}

// ---- registration lists

void Comm_Task::becomeMaster(const char* failText, bool registerCsps) {
    // The role has to be set first, because registerHighestCsp returns without registering
    // anything unless this node is the master.
    TKR_Glob::setQMV(true);
    if (TKR_Glob::StartAppThreads() != 0) {
        TKR_Glob::Log(failText);
        // A master without its application threads is of no use, so the daemon ends, and event
        // 4023 is not written.
        pkt.TKRExit();
        return;
    }
    if (registerCsps) registerHighestCsp();
    systemEvent(4023);
}

void Comm_Task::handle_registration(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_registration(MSG*)");
    HW_MSG* h = dynamic_cast<HW_MSG*>(m);
    if (h == nullptr) return;
    TKR_Glob::SetHsRegLst(h);
    uint32_t first;
    {
        // The lock is held only while the first address is copied, so none of the longer steps
        // below runs under it.
        Guard g(TKR_Glob::lock);
        // An empty list keeps the current role.
        if (TKR_Glob::HsRegLst.empty()) return;
        first = TKR_Glob::HsRegLst.front().ip;
    }
    // An all-ones address at the head of the list means that there is no quorum. The current role
    // is kept, and the kavus are queried.
    if (first == 0xFFFFFFFFu) {
        TKR_Glob::setNoQuorum(true);
        TKR_Glob::Log("NO Quorum, verify the number of kavus");
        pkt.QueryKavus();
        pkt.QueueRequests(0);
        return;
    }
    TKR_Glob::setNoQuorum(false);
    if (first == XferLib::getipaddr()) {
        TKR_Glob::Log("COMM_TASK - QMV operating as the Master Network Manager.");
        // The head of the list is the master. A repeated list with the same head changes nothing,
        // so the application threads are not started twice.
        if (!TKR_Glob::isaQMV())
            becomeMaster("COMM_TASK - couldn't start the application threads, kill the daemon ",
                         true);
    } else if (TKR_Glob::isaQMV()) {
        // A master is not turned into a backup in place: the role is dropped, the change is logged
        // as event 4024 and the daemon exits.
        TKR_Glob::Log("COMM_TASK - Change QMV to backup, kill the daemon ");
        TKR_Glob::setQMV(false);
        systemEvent(4024);
        pkt.TKRExit();
    } else {
        TKR_Glob::Log("COMM_TASK - TKR operating as a backup Network Manager.");
        TKR_Glob::setQMV(false);
    }
}

// ---- vports up and down

void Comm_Task::handle_bpaup(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_bpaup(MSG*)");
    unsigned vport = m->hw.vport;
    // A result other than 0 means the vport is already mapped. It then keeps its entry, and no
    // second exploration is started for it.
    if (XferLib::vt.NewBPA(vport) != 0) {
        TKR_Glob::Err("Comm_Task::handle_bpaup - Vport already mapped, can't add it again.");
        return;
    }
    TKR_Comm::hwtbl.NewBpa(vport);
    TKR_Comm::hwtbl.EndBoot(vport);
    pkt.BPAGetFrame(m->hw.loc, vport);
    pkt.QueueRequests(0);
    logVports();
    hwfile_status("VPORT_UP: " + dateTime() + "BPA " + hexText(vport) + " came UP");
}

void Comm_Task::handle_cspup(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_cspup(MSG*)");
    unsigned vport = m->hw.vport;
    if (XferLib::vt.NewCSP(vport) != 0) {
        TKR_Glob::Err("Comm_Task::handle_cspup - Vport already mapped, can't add it again.");
        return;
    }
    TKR_Comm::hwtbl.NewCsp(vport);
    TKR_Comm::hwtbl.EndBoot(vport);
    // Starts the CSP chain for this one vport; handle_cspframe takes the reply.
    pkt.GetFrameNumber(m->hw.loc, vport);
    pkt.QueueRequests(0);
    logVports();
    hwfile_status("VPORT_UP: " + dateTime() + "CSP " + hexText(vport) + " came UP");
}

void Comm_Task::handle_cspdown(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_cspdown(MSG*)");
    unsigned vport = m->hw.vport;
    if (XferLib::vt.Down(vport) != 0)
        TKR_Glob::Err("COMM_TASK - This vport has no mapping, it can not go down");
    // Must come before HasCsp is asked below, so that the answer covers the remaining paths and
    // not the one just lost.
    TKR_Comm::hwtbl.DownVPort(vport);
    XferLib::vt.IdlePath(vport);
    // The record of the last request goes with the vport; if the same number comes up again, an
    // old 256 must not keep its path in use.
    askedNote.erase(vport);
    vstate e;
    if (XferLib::vt.GetElement(vport, e) != 0) {
        TKR_Glob::Err("COMM_TASK - This vport has no frame and cage");
        // Frame 0 makes the block below do nothing, so a vport without a known place causes
        // neither a failover nor a down message.
        e = vstate();
        e.frame = 0;
        e.cage = 0;
    }
    if (e.frame > 0) {
        unsigned frame = static_cast<unsigned>(e.frame);
        unsigned cage = e.cage < 0 ? 0u : static_cast<unsigned>(e.cage);
        if (TKR_Comm::hwtbl.HasCsp(static_cast<int>(frame), static_cast<int>(cage))) {
            // Another path to this CSP exists. If none is in use (-1), the second vport takes over
            // and is registered for the events; if one is still in use, nothing has to change.
            if (XferLib::vt.GetVPort(frame, cage) == -1) {
                int v = XferLib::vt.GetDualVPort(vport, frame, cage);
                if (v > 0) {
                    XferLib::vt.UsePath(static_cast<unsigned>(v));
                    setEvents(frameCage(frame, cage), 256, 0, static_cast<unsigned>(v));
                    pkt.QueueRequests(0);
                }
            }
        } else {
            // The last path is gone, so the other tasks are told that the CSP itself is down.
            downvp(frame, cage, 1);
        }
    }
    logVports();
    hwfile_status("VPORT_DOWN: " + dateTime() + "CSP " + hexText(vport) + " went DOWN");
    hwfile_status(std::string(71, '-'));
}

void Comm_Task::handle_bpadown(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_bpadown(MSG*)");
    unsigned vport = m->hw.vport;
    if (XferLib::vt.Down(vport) != 0)
        TKR_Glob::Err("COMM_TASK - This vport has no mapping, it can not go down");
    TKR_Comm::hwtbl.DownVPort(vport);
    vstate e;
    if (XferLib::vt.GetElement(vport, e) != 0) {
        TKR_Glob::Err("COMM_TASK - This frame and cage is unreachable, no vports are up.");
        e = vstate();
        e.frame = 0;
        e.cage = 0;
    }
    // The frame is reported down only when no BPA is left for it. Unlike a CSP, a surviving second
    // BPA needs no switch of event registration.
    if (e.frame > 0 && !TKR_Comm::hwtbl.HasBpa(e.frame))
        downvp(static_cast<unsigned>(e.frame), e.cage < 0 ? 0u : static_cast<unsigned>(e.cage), 3);
    logVports();
    hwfile_status("VPORT_DOWN: " + dateTime() + "BPA " + hexText(vport) + " went DOWN\n");
    hwfile_status(std::string(71, '-'));
}

// ---- events

void Comm_Task::handle_bpaasync(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_bpaasync(MSG*)");
    BPA_ASYNC_MSG* a = dynamic_cast<BPA_ASYNC_MSG*>(m);
    if (a == nullptr) return;
    unsigned frame = m->hw.loc.frame;
    unsigned vport = m->hw.vport;
    // Both top bits must be set: 0xC1 qualifies, 0x80 does not. Without them there is no cage list
    // to read, and all switches known for this vport are reported off at the end.
    if ((a->async.mask1 & 0xC0) == 0xC0) {
        // The (cage, content) pairs start at byte 10; the length is the
        // peer's, so it is bounded by the event area and never underflows.
        const size_t end = std::min<size_t>(m->hw.length, sizeof(BPA_ATTN));
        std::vector<cage_contents_t> pairs;
        // With an end of 14, the pairs at bytes 10 and 12 are read. With 13, only the first is,
        // because an incomplete pair is left out.
        for (size_t i = 0; 11 + i < end; i += 2) {
            cage_contents_t c;
            c.cage = m->payload[10 + i];
            c.content = m->payload[11 + i];
            pairs.push_back(c);
        }
        bool reexplore = false;
        auto f = frame_list.begin();
        for (; f != frame_list.end(); ++f)
            if (f->frame == frame) break;
        // A different length means a different number of cages, so the stored entry no longer fits
        // and the frame is handled as if seen for the first time.
        if (f != frame_list.end() && f->length != m->hw.length) {
            frame_list.erase(f);
            f = frame_list.end();
        }
        if (f != frame_list.end()) {
            for (const cage_contents_t& p : pairs) {
                for (cage_contents_t& stored : f->cage_list) {
                    // Only a cage whose content changed leads to action, so a repeated status has
                    // no effect.
                    if (stored.cage != p.cage || stored.content == p.content) continue;
                    stored.content = p.content;
                    // Bit 0x10 decides: a change from 0x00 to 0x10 explores the BPA again, and one
                    // from 0x10 to 0x00 reports the switch as off.
                    if (p.content & 0x10)
                        reexplore = true;
                    else
                        switchoff(frame, p.cage);
                }
            }
        } else {
            frame_contents_t entry;
            entry.frame = frame;
            entry.length = m->hw.length;
            for (const cage_contents_t& p : pairs) {
                // On first sight there is nothing to compare with, so each cage without the bit is
                // reported off, and the BPA is explored in any case.
                if (!(p.content & 0x10)) switchoff(frame, p.cage);
                entry.cage_list.push_back(p);
            }
            frame_list.push_back(entry);
            reexplore = true;
        }
        if (reexplore) {
            loc_id_t l;
            l.frame = frame & 0xFFF;
            // Goes back to the FRU list step of the chain; the frame is known from the event, so
            // it need not be asked again.
            pkt.GetAvailableFRUs(l, vport);
            pkt.QueueRequests(0);
            hwfile_status("BPA Status ASYNC, will re-explore this bpa");
        }
        return;
    }
    std::list<fru_info> sw;
    TKR_Comm::hwtbl.GetSW(vport, sw);
    for (const fru_info& s : sw) switchoff(frame, s.uid);
}

void Comm_Task::handle_cspasync(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_cspasync(MSG*)");
    CSP_ASYNC_MSG* a = dynamic_cast<CSP_ASYNC_MSG*>(m);
    if (a == nullptr) return;
    // The sequence number comes low byte first: 0x34 0x12 is 0x1234.
    uint16_t seq = static_cast<uint16_t>(a->attn.seqnum[0] | (a->attn.seqnum[1] << 8));
    // These events come here because their vport is not ACTIVE, so the
    // transport would find no vport from frame and cage: both requests name
    // the event's own vport.
    unsigned vport = m->hw.vport;
    size_t before = pkt.mlist.size();
    pkt.ClearNoteEvent(m->hw.loc, seq, a->attn.event);
    // Only a request that ClearNoteEvent has just added gets the vport. Without the size check, an
    // older request at the end of the list could be redirected.
    if (pkt.mlist.size() > before) pkt.mlist.back()->hw.vport = vport;
    // A note value of 0 withdraws the registration on this vport.
    setEvents(m->hw.loc, 0, 0, vport);
    pkt.QueueRequests(0);
}

// ---- internal messages

void Comm_Task::setEvents(loc_id_t loc, unsigned note, unsigned mask, unsigned vport) {
    // Each registration request goes through here, so that handle_msgdump can tell a late reply
    // from a real loss of registration. The request is only collected; the caller has to call
    // QueueRequests.
    askedNote[vport] = note;
    pkt.TkrSetEvent(loc, note, mask, vport);
}

void Comm_Task::newssp(unsigned frame, unsigned cage) {
    TKR_Glob::Trace("void Comm_Task::newssp(unsigned int, unsigned int)");
    // Announces a switch board to INIT_TASK. handle_fruinfo calls this only for a cage that was
    // not known before.
    Tkr_MSG* t = new Tkr_MSG();
    t->hw.msgtype = TK_NEWSSP;
    t->hw.loc = frameCage(frame, cage);
    t->hw.id = 1;
    pkt.ReQueueMsg(INIT_MSGQ, t);
}

void Comm_Task::newcsp(unsigned frame, unsigned cage) {
    TKR_Glob::Trace("void Comm_Task::newcsp(unsigned int, unsigned int)");
    // Announces a CSP to INIT_TASK, on its first path only, as handle_csplocationcode skips it for
    // a second one.
    Tkr_MSG* t = new Tkr_MSG();
    t->hw.msgtype = TK_NEWCSP;
    t->hw.loc = frameCage(frame, cage);
    t->hw.id = 1;
    pkt.ReQueueMsg(INIT_MSGQ, t);
}

void Comm_Task::downvp(unsigned frame, unsigned cage, unsigned type) {
    TKR_Glob::Trace("void Comm_Task::downvp(unsigned int, unsigned int, unsigned int)");
    // The type goes to bit 24, the frame to bit 12 and the cage to bit 4: type 1, frame 5, cage 3
    // give 0x01005030.
    loc_id_t l = loc_id_t::fromWord((type & 0xF) << 24 | (frame & 0xFFF) << 12 | (cage & 0xFF) << 4);
    if (TKR_Glob::exploreMode) {
        // Type 1 is a CSP and removes one component. The other type used here, 3, is a BPA, and
        // all switches in its frame go with it.
        if (type == 1)
            TKR_Glob::HWList.removeComponent(l);
        else
            TKR_Glob::HWList.removeSwitchesInFrame(frame);
    }
    Tkr_MSG* t = new Tkr_MSG();
    t->hw.msgtype = TK_VPORTDOWN;
    t->hw.loc = l;
    t->hw.id = 1;
    Tkr_MSG* copy = new Tkr_MSG();
    // Each queue needs a message of its own. The copy is filled before the first is handed over,
    // because after that t may already be in use by another thread.
    copy->hw = t->hw;
    pkt.ReQueueMsg(INIT_MSGQ, t);
    pkt.ReQueueMsg(ROUTE_MSGQ, copy);
}

void Comm_Task::switchoff(unsigned frame, unsigned cage) {
    TKR_Glob::Trace("void Comm_Task::switchoff(unsigned int, unsigned int)");
    SwitchPowerOff_MSG* s = new SwitchPowerOff_MSG();
    s->hw.msgtype = TK_SWITCHPOWEROFF;
    s->hw.loc = frameCage(frame, cage);
    s->hw.id = 1;
    SwitchPowerOff_MSG* copy = new SwitchPowerOff_MSG();
    copy->hw = s->hw;
    // The recovery task is told as well as INIT_TASK, again with a separate object for each queue.
    pkt.ReQueueMsg(INIT_MSGQ, s);
    pkt.ReQueueMsg(RECOV_MSGQ, copy);
}

// ---- the hardware table file

void Comm_Task::hwfile_append(const std::string& text) {
    // While the file is held, text is only collected in memory, in the order it was written.
    if (hwfileHeld) {
        hwfileText += text;
        return;
    }
    std::ofstream f(lumo::path(kHwFile), std::ios::app);
    // If the file cannot be opened the text is dropped, and the task carries on without it.
    if (!f) return;
    f << text;
}

void Comm_Task::hwfile_status(const std::string& text) { hwfile_append(text + '\n'); }

void Comm_Task::hwfile_update(unsigned vport, const std::string& text) {
    std::ostringstream os;
    if (!text.empty()) os << text << '\n';
    // Heading and dump are put together first, so they reach the file in a single append.
    TKR_Comm::hwtbl.Dump(os, vport);
    hwfile_append(os.str());
}

void Comm_Task::holdHwFile() {
    hwfileHeld = true;
    // Holding starts with an empty buffer; text from an earlier hold would be lost here.
    hwfileText.clear();
}

void Comm_Task::releaseHwFile(bool write) {
    if (!hwfileHeld) return;
    // Must be cleared before hwfile_append, which would otherwise put the text back into the
    // buffer. With write false, the collected text is thrown away.
    hwfileHeld = false;
    std::string text;
    text.swap(hwfileText);
    if (write && !text.empty()) hwfile_append(text);
}

// ---- vport lists and event registration

void Comm_Task::verifyActiveVports() {
    TKR_Glob::Trace("void Comm_Task::verifyActiveVports()");
    pkt.EnumCsp();
    pkt.EnumBpa();
    pkt.QueueRequests(0);
}

namespace {

void logPathsAndVports() {
    std::ostringstream os;
    TKR_Comm::hwtbl.DumpPaths(os);
    XferLib::vt.Dump(os);
    TKR_Glob::Log(os.str());
}

}  // namespace

void Comm_Task::registerHighestCsp() {
    TKR_Glob::Trace("void Comm_Task::registerHighestCsp()");
    // Only the master registers for events; a backup just logs its paths and vports.
    if (!TKR_Glob::isaQMV()) {
        logPathsAndVports();
        return;
    }
    if (!svc_run_flag) {
        TKR_Glob::Log("De-Register on all CSP vports for Asyncs");
        // The loop works on the table itself and not on copies: tkrreg has to be 0 there before
        // VerifyCspRegister compares the records.
        for (vport_info& r : TKR_Comm::hwtbl.hwconfig) {
            if (r.isabpa) continue;
            setEvents(frameCage(r.frame, r.cage), 0, 0, r.vport);
            r.mycsp.tkrreg = 0;
        }
    }
    std::list<unsigned> reg, dereg;
    TKR_Comm::hwtbl.VerifyCspRegister(reg, dereg);
    if (!reg.empty() || !dereg.empty()) {
        TKR_Glob::Log("Register these vports for CSP Asyncs");
        for (unsigned v : reg) {
            vport_info r;
            TKR_Comm::hwtbl.GetVPortInfo(v, r);
            // The path is put in use together with the request; handle_msgdump keeps it so even if
            // an older query still answers 0.
            XferLib::vt.UsePath(v);
            setEvents(frameCage(r.frame, r.cage), 256, 0, v);
        }
        TKR_Glob::Log("De-Register these vports for CSP Asyncs");
        for (unsigned v : dereg) {
            vport_info r;
            TKR_Comm::hwtbl.GetVPortInfo(v, r);
            // The vports to be released are idled at once, and the note value 0 withdraws their
            // registration.
            XferLib::vt.IdlePath(v);
            setEvents(frameCage(r.frame, r.cage), 0, 0, v);
        }
        pkt.QueueRequests(0);
    }
    logPathsAndVports();
}

void Comm_Task::registerHighestCsp(unsigned frame, unsigned cage) {
    TKR_Glob::Trace("void Comm_Task::registerHighestCsp(unsigned int, unsigned int)");
    if (!TKR_Glob::isaQMV()) {
        logPathsAndVports();
        return;
    }
    // 0 stands for no vport, so each of the two steps below runs only if VerifyCspRegister has
    // filled in its number.
    unsigned reg = 0, dereg = 0;
    TKR_Comm::hwtbl.VerifyCspRegister(frame, cage, reg, dereg);
    if (reg != 0 || dereg != 0) {
        if (reg != 0) {
            TKR_Glob::Log("Register the vports for CSP Asyncs");
            // The new path is taken into use before the old one is idled, so this CSP is not left
            // without a path in between.
            XferLib::vt.UsePath(reg);
            setEvents(frameCage(frame, cage), 256, 0, reg);
        }
        if (dereg != 0) {
            TKR_Glob::Log("De-Register the vports for CSP Asyncs");
            XferLib::vt.IdlePath(dereg);
            setEvents(frameCage(frame, cage), 0, 0, dereg);
        }
        pkt.QueueRequests(0);
    }
    logPathsAndVports();
}
