// Requests the external command server hands to the hardware server or to
// the task that owns the work; their answers come back on queue EXT.

#include "ExtServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>

#include "CecStates.h"
#include "CspUcodeUpdate.h"
#include "DeviceDB.h"
#include "ExtPayload.h"
#include "ExtProto.h"
#include "ExtTrace.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "QjEventLog.h"
#include "SwitchStats.h"
#include "Tkr_MSG.h"

// The library object through which the handlers below build requests and queue messages for the
// other tasks.
extern PktLib pktext;
extern DeviceDB db;

namespace {

// Numbers the environment requests, so their replies are collected apart.
int32_t lastEnvRequest = 0;

// Starts a message for another task with the request's location and the connection's handle filled
// in. The message comes from new and goes on to ReQueueMsg; the handlers do not touch it after
// that call.
template <class M>
M* forClient(const ConnectionRecord& c, uint8_t type)
{
    M* m = new M();
    m->hw.msgtype = type;
    m->hw.loc = c.x.hw.loc;
    // The handle carries the serial as well as the descriptor: serial 3 on descriptor 12 gives 3 *
    // 65536 + 12 = 196620. A late answer therefore does not reach a newer client that was given
    // the same descriptor.
    m->clientfd = c.handle();
    return m;
}

// Frame and cage of a request, for the traces and events.
int frameOf(const ConnectionRecord& c) { return int(c.x.hw.loc.frame); }
int cageOf(const ConnectionRecord& c) { return int(c.x.hw.loc.uid); }

// A system event with the frame and the cage as its two integers; an
// exception of the event log is traced with `what` and changes nothing.
void frameCageEvent(uint16_t id, const char* name, int frame, int cage, const char* what)
{
    // The callers have queued their request by now, so a failing event log must not break off the
    // handler. Only exceptions of type int are caught.
    try {
        QjSystemEventLog(id, name, 2, 3, 4, &frame, 3, 4, &cage);
    } catch (int e) {
        // `what` is the format itself, so each caller's text must take a string and three integers
        // in this order: function name, exception number, frame, cage.
        extTrace("ExtServer::frameCageEvent", __FILE__, __LINE__, what, "ExtServer::frameCageEvent",
                 e, frame, cage);
    }
}

// The microcode change could not be recorded in the pending list.
constexpr int32_t UCODE_NOT_WRITTEN = -1;

}  // namespace

bool ExtServer::localOnly(unsigned type)
{
    // The forms that set an attention or LED state are listed, while those that only read one are
    // not. The link tests are matched as a range, so a type numbered between EXT_LINK_TEST and
    // EXT_CANCEL_WRAP becomes local-only too.
    return type == EXT_TKR_EXIT || type == EXT_POWER_ON || type == EXT_POWER_OFF ||
           type == DCA_ATTNSETSTATE || type == DCA_LEDSETSTATE || type == TK_INTERNAL ||
           type == TK_SYS_SCRIPT || type == EXT_SWITCH_STATISTICS || type == EXT_RESET_ERROR ||
           (type >= EXT_LINK_TEST && type <= EXT_CANCEL_WRAP) || type == EXT_CHANGE_UCODE;
}

int ExtServer::refuse(ConnectionRecord& c, int32_t code)
{
    // Set before the reply, because replyDirect sends this request's own head and takes the
    // returncode from it.
    c.x.returncode = code;
    std::vector<uint8_t> body;
    extproto::putInt(body, code);
    replyDirect(c, 4, body);
    return code;
}

// Checks the request, then turns its type into the matching pktext call. A check that fails has
// already written the refusal, so the handler just returns; a second answer would put the client's
// stream out of step.
void ExtServer::ledCommands(ConnectionRecord& c)
{
    if (checkDBready(c) != 0) {
        EXT_TRACE("%s device db is not READY");
        return;
    }
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    // Comes before the request is built, so that the request carries this connection's handle. The
    // second value is 0 here; powerEnvironment is the handler that passes a number of its own.
    pktext.SetExtInfo(c.handle(), 0);
    loc_id_t loc = c.x.hw.loc;
    size_t n = c.x.hw.length;
    switch (c.x.hw.msgtype) {
    case DCA_ATTNSUPPORT: pktext.AttnSupport(loc); break;
    case DCA_ATTNLIST: pktext.AttnList(loc); break;
    case DCA_ATTNSETSTATE: pktext.AttnSetState(loc, c.x.hw.user1); break;
    case DCA_ATTNGETSTATE: pktext.AttnGetState(loc); break;
    case DCA_LEDSUPPORT: pktext.LedSupport(loc); break;
    case DCA_LEDLIST: pktext.LedList(loc, c.x.hw.user2); break;
    case DCA_LEDSETSTATE:
        // The LED's location code is taken from the payload, bounded by hw.length, and the wanted
        // state travels in user1.
        pktext.LedSetState(loc, extpayload::ledLocationCode(c.x.payload, n), c.x.hw.user1);
        break;
    // DCA_LEDGETSTATE has no case of its own, so a type not named above would end up here as well.
    default: pktext.LedGetState(loc, extpayload::ledLocationCode(c.x.payload, n)); break;
    }
    pktext.QueueRequests(0);
    EXT_TRACE("%s sent the request to tkr_comm for message %d", int(c.x.hw.msgtype));
}

// Makes no readiness check, unlike ledCommands; an unknown location is still refused. The client
// gets no answer here once the request is queued.
void ExtServer::powerOnSwitch(ConnectionRecord& c)
{
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    pktext.SetExtInfo(c.handle(), 0);
    pktext.PowerOnBoundry(c.x.hw.loc);
    pktext.QueueRequests(0);
    EXT_TRACE("%s sent the request to tkr_comm for message POWERONBOUNDRY for frame %d, cage %d",
              frameOf(c), cageOf(c));
    // Logged once the request is queued, so the event records that power on was asked for, not
    // that the switch came up.
    frameCageEvent(4081, "PowerOnSW", frameOf(c), cageOf(c),
                   "SYSEVENT:%s::System Event exception %d for power on the switch frame %d, "
                   "cage %d\n");
}

void ExtServer::powerOffSwitch(ConnectionRecord& c)
{
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    pktext.SetExtInfo(c.handle(), 0);
    pktext.PowerOffBoundry(c.x.hw.loc);
    pktext.QueueRequests(0);
    EXT_TRACE("%s sent the request to tkr_comm for message POWEROFFBOUNDRY for frame %d, cage %d",
              frameOf(c), cageOf(c));
    frameCageEvent(4082, "PowerOffSW", frameOf(c), cageOf(c),
                   "SYSEVENT:%s::System Event exception %d for power off the switch frame %d, "
                   "cage %d\n");
}

// Queues the five reads one after another under one request number, which lets their replies be
// gathered into a single answer. Nothing is written to the client here unless the location is
// refused.
void ExtServer::powerEnvironment(ConnectionRecord& c)
{
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    // Runs from 1 to 2147483647 and then starts again at 1: 2147483647 % 2147483647 is 0, plus 1
    // gives 1. It never overflows and never becomes 0, the value the other handlers pass to
    // SetExtInfo.
    lastEnvRequest = lastEnvRequest % 0x7FFFFFFF + 1;
    pktext.SetExtInfo(c.handle(), lastEnvRequest);
    loc_id_t loc = c.x.hw.loc;
    pktext.ReadVoltageVolts(loc, 0, 2, 2);
    pktext.QueueRequests(0);
    pktext.ReadVoltageCurrent(loc, 0, 2, 2);
    pktext.QueueRequests(0);
    pktext.ReadVoltageVolts(loc, 0, 1, 1);
    pktext.QueueRequests(0);
    pktext.ReadVoltageCurrent(loc, 0, 1, 1);
    pktext.QueueRequests(0);
    pktext.GetEnvironmental(loc, 3);
    pktext.QueueRequests(0);
    // Takes this client's handle and request number off pktext again, so that later requests made
    // through the shared object are not marked with them.
    pktext.SetExtInfo(-1, 0);
}

namespace {

// Common body of the three link tests, which differ only in the message class and the name traced.
// The message keeps the client's own type, and the finished request goes to the diagnostics queue.
template <class M>
void linkTest(ExtServer& s, ConnectionRecord& c, const char* name)
{
    if (s.checkDBready(c) != 0) {
        extTrace("ExtServer::linkTest", __FILE__, __LINE__, "%s device db is not READY",
                 "ExtServer::linkTest");
        return;
    }
    if (s.checkDBexists(c) != 0) {
        extTrace("ExtServer::linkTest", __FILE__, __LINE__, "%s INVALID frame or cage",
                 "ExtServer::linkTest");
        return;
    }
    M* m = forClient<M>(c, c.x.hw.msgtype);
    m->msgopcode = 1;
    m->location_id = c.x.hw.loc;
    // user2 holds the port, the same field checkDBexists used to look up the link, so the port
    // tested is the one that was checked.
    m->port = c.x.hw.user2;
    pktext.ReQueueMsg(DIAGS_MSGQ, m);
    extTrace("ExtServer::linkTest", __FILE__, __LINE__, "%s sent the request to tkr_comm for message %s",
             "ExtServer::linkTest", name);
}

}  // namespace

void ExtServer::verifyLinkTest(ConnectionRecord& c)
{
    linkTest<LinkVerTest_MSG>(*this, c, "VERIFYLINKTEST");
}

void ExtServer::lineTest(ConnectionRecord& c) { linkTest<LineContTest_MSG>(*this, c, "LINETEST"); }

void ExtServer::wrapTest(ConnectionRecord& c) { linkTest<WrapTest_MSG>(*this, c, "WRAPTEST"); }

void ExtServer::dumpMulticastTableStatus(ConnectionRecord& c)
{
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    // The route task does the work and answers later through the handle. No readiness check is
    // made, but a location the database does not know is refused before anything is queued.
    pktext.ReQueueMsg(ROUTE_MSGQ, forClient<EXT_MLT_STATUS_MSG>(c, TK_MLT_STATUS));
    EXT_TRACE("%s sent the request to tkr_comm for Route, clientfd = %d", c.handle());
}

void ExtServer::dumpPathTableStatus(ConnectionRecord& c)
{
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    pktext.ReQueueMsg(ROUTE_MSGQ, forClient<EXT_MSG>(c, TK_PATH_STATUS));
    EXT_TRACE("%s sent the request to tkr_comm for Route, clientfd = %d", c.handle());
}

void ExtServer::tkrScript(ConnectionRecord& c)
{
    c.x.returncode = 0;
    // The client is answered before the message is queued, so the 0 says that the request was
    // taken and nothing about how the script ends.
    replyDirect(c, 0, {});
    pktext.ReQueueMsg(SYS_MSGQ, forClient<Tkr_MSG>(c, TK_SYS_SCRIPT));
    EXT_TRACE("%s sent the request to tkr_sys for TK_SYS_SCRIPT");
}

// Writes no answer itself; the request goes out through pktext with the client's handle attached.
void ExtServer::tkrExit(ConnectionRecord& c)
{
    pktext.SetExtInfo(c.handle(), 0);
    pktext.TKRExit();
    pktext.QueueRequests(0);
    EXT_TRACE("%s the daemon is asked to exit");
}

void ExtServer::resetErrors(ConnectionRecord& c)
{
    auto* m = forClient<SwitchErrorReset_MSG>(c, TK_RESETSWITCHERRORS);
    pktext.ReQueueMsg(INIT_MSGQ, m);
    // Reports only that the reset was queued. The answer does not wait for INIT_MSGQ to be served.
    c.x.returncode = 0;
    replyDirect(c, 0, {});
}

// Works in stages: parse the payload, check every location, rewrite the pending list, and only
// then queue one message per CEC. A refusal at any of the first three stages leaves nothing
// queued, so a request is not carried out for some of its CECs only.
void ExtServer::changeAdapterUcode(ConnectionRecord& c)
{
    if (checkDBready(c) != 0) {
        EXT_TRACE("%s device db is not READY");
        return;
    }
    std::string shown = extproto::getText(c.x.payload, c.x.hw.length);
    EXT_TRACE("%s the payload %s get from client", shown.c_str());
    std::vector<extpayload::FrameCage> pairs;
    std::string level;
    // Text that is no list of pairs and a safe level never reaches the file.
    if (!extpayload::parseUcodeChange(c.x.payload, c.x.hw.length, pairs, level)) {
        EXT_TRACE("%s the payload is no frame,cage list and level, refused with %d",
                  int(extproto::RC_REFUSED));
        refuse(c, extproto::RC_REFUSED);
        return;
    }
    std::list<ucodeInfo> asked;
    CecStates cecs;
    for (const extpayload::FrameCage& p : pairs) {
        loc_id_t loc;
        loc.frame = unsigned(p.frame);
        loc.uid = unsigned(p.cage);
        // A switch board's frame and cage is no CEC: it would wait in the
        // list for ever.
        if (db.DeviceChipExists(loc) != 0 || !cecs.inCecMap(loc)) {
            EXT_TRACE("%s the locid (frame %d, cage %d) is not exists in DB", p.frame, p.cage);
            refuse(c, extproto::RC_NO_LOCATION);
            return;
        }
        auto same = [&](const ucodeInfo& a) { return a.frame == p.frame && a.cage == p.cage; };
        // A pair named twice is taken once. Both would carry the same level, so nothing is lost,
        // and the CEC gets one message instead of two.
        if (std::any_of(asked.begin(), asked.end(), same)) continue;
        EXT_TRACE("%s push frame %d, cage %d and timestamp %s to ucode_list", p.frame, p.cage,
                  level.c_str());
        asked.push_back({p.frame, p.cage, level});
    }
    std::list<ucodeInfo> written;
    {
        // Held from the read to the write, so that no other holder of this lock can change the
        // list in between and have its entry overwritten. The block ends before the messages are
        // queued.
        UcodeFilemut g;
        UcodeUpdate u;
        std::list<ucodeInfo> pending;
        u.ucodeReadLocked(pending);
        for (const ucodeInfo& a : asked) {
            // A new level replaces the CEC's older pending one. With 1-0 at level A and 2-0 at
            // level B pending, asking for level C on 1-0 writes 1-0 at C, then 2-0 at B.
            pending.remove_if(
                [&](const ucodeInfo& p) { return p.frame == a.frame && p.cage == a.cage; });
            written.push_back(a);
        }
        written.insert(written.end(), pending.begin(), pending.end());
        // The list must be written before any CEC is told to change; on failure the client gets
        // the refusal and no message goes out.
        if (u.ucodeWriteLocked(written) != 0) {
            EXT_TRACE("%s the pending list was not written, refused with %d", int(UCODE_NOT_WRITTEN));
            refuse(c, UCODE_NOT_WRITTEN);
            return;
        }
    }
    // Other CECs' pending entries were queued when they were asked for;
    // only this request's CECs are queued and logged now.
    for (const ucodeInfo& e : asked) {
        EXT_TRACE("%s enqueue TK_CHANGE_UCODE to tkr_init for f%d-%d, timestamp %s", e.frame,
                  e.cage, e.timestamp.c_str());
        auto* m = new Tkr_MSG();
        m->hw.msgtype = TK_CHANGE_UCODE;
        m->clientfd = c.handle();
        m->hw.loc.type = SMA;
        m->hw.loc.frame = unsigned(e.frame);
        m->hw.loc.uid = unsigned(e.cage);
        // Done while the message still belongs to this function, as its location is read here;
        // after ReQueueMsg it must not be used.
        cecs.changePendingLevel(m->hw.loc, e.timestamp);
        pktext.ReQueueMsg(INIT_MSGQ, m);
        frameCageEvent(4083, "UcodeDwnld", e.frame, e.cage,
                       "SYSEVENT:%s::System Event exception %d for frame %d, cage %d to write "
                       "adapter ucode level\n");
    }
    // One answer for the whole request, in the same 4-byte form as a refusal, with 0 as the code.
    std::vector<uint8_t> body;
    extproto::putInt(body, 0);
    replyDirect(c, 4, body);
}

// Runs the command at once on the shared monitor and sends its result back as 4 bytes.
void ExtServer::switchStatsCommands(ConnectionRecord& c)
{
    if (checkDBready(c) != 0) {
        EXT_TRACE("%s device db is not READY");
        return;
    }
    extpayload::StatsRequest q;
    // Stays the answer when the payload cannot be parsed or the command matches none of the names
    // below.
    int32_t rc = 70;
    if (extpayload::parseStatsRequest(c.x.payload, c.x.hw.length, q)) {
        // Gives the directory a closing slash, so "/a/b" becomes "/a/b/". An empty one is left
        // empty, since a slash would turn it into the root directory.
        if (!q.dir.empty() && q.dir.back() != '/') q.dir += '/';
        // Compares only as many characters as `name` has, so whatever follows the name in the
        // command is ignored.
        auto is = [&](const char* name) { return q.command.compare(0, std::strlen(name), name) == 0; };
        bool start = is("startall") || is("startswitch");
        switchStats& s = switchStatsMaster;
        // Tested ahead of both start commands, so a file name that is not plain never reaches the
        // monitor. The other commands do not use the name and are not held to this.
        if (start && !extpayload::plainFileName(q.fname))
            rc = 70;
        else if (is("startall"))
            rc = s.StartMonitoringAll(q.lane, q.type, q.start, q.stop, q.interval, q.fname,
                                      q.filesize, q.reset, q.dir);
        else if (is("startswitch"))
            rc = s.StartMonitoring(q.frame, q.cage, q.lane, q.type, q.start, q.stop, q.interval,
                                   q.fname, q.filesize, q.reset, q.dir);
        else if (is("currentall"))
            rc = s.QueryCurrentStatisticsAll(q.dir);
        else if (is("currentswitch"))
            rc = s.QueryCurrentStatistics(q.frame, q.cage, q.dir);
        else if (is("stopall"))
            rc = s.StopMonitoringAll();
        else if (is("stopswitch"))
            rc = s.StopMonitoring(q.frame, q.cage);
        else if (is("activeall"))
            rc = s.QueryMonitoring(q.dir);
    }
    EXT_TRACE("%s command %s gives %d", q.command.c_str(), rc);
    std::vector<uint8_t> body;
    extproto::putInt(body, rc);
    if (replyDirect(c, 4, body) < 0) EXT_TRACE("%s Wrote error errno = %d", errno);
}
