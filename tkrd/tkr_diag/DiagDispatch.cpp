/*
 * Runs the diagnostics thread's message loop: it takes one message at a time, runs the link or
 * wrap test the message asks for and sends the result back on EXT_MSGQ. main() waits and passes
 * the message to handle(), which disposes of it or gives it to runTest(). The tests themselves
 * belong to the Diags object newDiags, and the request message, with its returncode filled in,
 * serves as the reply. Tests run inside the loop, so the next message waits until the current test
 * is done. The loop ends on an exit request, or when exitSeen is set during a test.
 */
#include <ctime>
#include <memory>

#include "Diags.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Diag.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

namespace {

struct TypeText {
    unsigned char type;
    const char* text;
};
// Searched from the top by DiagMsgStr, so a type needs one row and the order is free. Types 180
// and 232 share one text, as do 181 and 233.
const TypeText msgTexts[] = {
    {64, "DCA_RISERINVENTORY - Query Riser Type response "},
    {65, "DCA_SWJTAGREAD - Switch JTAG Read"},
    {66, "DCA_SWJTAGWRITE - Switch JTAG Write"},
    {67, "DCA_SWJTAGMULTI - Switch JTAG Multi"},
    {72, "DCA_STATUS - DCA Status"},
    {132, "AD_RISERUNPLUG - Riser Card has been unplugged."},
    {133, "AD_SWITCHLINKUP - Switch Link up"},
    {135, "AD_POWERONSEQUENCECOMPLETE - Power on sequence complete"},
    {136, "AD_MASTERDCAACTIVATED - Master DCA activated."},
    {162, "TK_NEWSSP - New SSP Detected"},
    {167, "TK_CHANGETOQMV - TKR changing to QMV"},
    {168, "TK_TKREXIT - TKR is exiting"},
    {176, "TK_MSSLISTCHANGE - MSS List has changed."},
    {179, "TK_WRAPTEST_START - Wrap Test is starting"},
    {180, "TK_LINKVERI_START - Link Verify Test is starting"},
    {232, "TK_LINKVERI_START - Link Verify Test is starting"},
    {181, "TK_LINECONT_START - Line Continuity Test is starting"},
    {233, "TK_LINECONT_START - Line Continuity Test is starting"},
    {234, "EXT_TOOL_TEST - Wrap Tool Assembly Test is starting"},
    {235, "EXT_CABLE_TEST - Cable Wrap Test is starting"},
    {236, "EXT_ADAPTER_TEST - Adapter Wrap Test is starting"},
    {237, "EXT_RISER_TEST - Wrap Riser Test is starting"},
    {238, "EXT_START_WRAP - User has initiated the wrap test"},
    {239, "EXT_CANCEL_WRAP - User has cancelled the wrap test"},
};

const char* const FN = "TKR_Diag::main";

// asctime_r ends its text with a newline, which stays in the returned string, so whatever a caller
// prints after it starts on a new line.
std::string ascNow()
{
    time_t t = time(nullptr);
    tm lt{};
    localtime_r(&t, &lt);
    char b[64];
    asctime_r(&lt, b);
    return b;
}

// The six values of a start event and, with `result`, the seven of an end.
void systemEvent(uint16_t id, const char* name, const loc_id_t& loc, unsigned port, const int* result)
{
    // The values are widened into one int32_t array because the log call takes their addresses. A
    // start event has no result: its seventh slot is 0 and is not passed on.
    int32_t v[7] = {int32_t(loc.network), int32_t(loc.plane), int32_t(loc.frame), int32_t(loc.uid),
                    int32_t(loc.chip),    int32_t(port),      result ? int32_t(*result) : 0};
    // The count after the name, 7 or 6, has to match the number of value groups that follow it. An
    // int thrown by the log call is traced and dropped here, so a failed event entry does not stop
    // the test around it.
    try {
        if (result)
            QjSystemEventLog(id, name, 7, 3, 4, &v[0], 3, 4, &v[1], 3, 4, &v[2], 3, 4, &v[3], 3, 4, &v[4], 3, 4,
                             &v[5], 3, 4, &v[6]);
        else
            QjSystemEventLog(id, name, 6, 3, 4, &v[0], 3, 4, &v[1], 3, 4, &v[2], 3, 4, &v[3], 3, 4, &v[4], 3, 4,
                             &v[5]);
    } catch (int e) {
        if (result)
            diagTrace(FN, "QjSystemEventLog %u failed, exception %d, frame %d, uid %d, chip %d, port %u, result %d",
                      unsigned(id), e, int(loc.frame), int(loc.uid), int(loc.chip), port, *result);
        else
            diagTrace(FN, "QjSystemEventLog %u failed, exception %d, frame %d, uid %d, chip %d, port %u", unsigned(id),
                      e, int(loc.frame), int(loc.uid), int(loc.chip), port);
    }
}

// The format must hold exactly seven integer conversions in the order network, plane, type, frame,
// uid, chip, port, since the arguments are fixed here.
void traceLinkLine(const char* fmt, const loc_id_t& l, unsigned port)
{
    diagTrace(FN, fmt, int(l.network), int(l.plane), int(l.type), int(l.frame), int(l.uid), int(l.chip), int(port));
}

// The far end of a link end: the actual neighbour, else the expected one.
bool farEnd(const loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nport)
{
    // Both outputs are cleared before each lookup, so a failed one leaves nothing behind for the
    // next lookup or the caller.
    nbr = loc_id_t();
    nport = 0;
    // A lookup that returns 0 but gives an empty location counts as not found, and the expected
    // neighbour is tried next.
    if (diagDB.getNeighbor(loc, port, nbr, nport) == 0 && !isEmptyLoc(nbr)) return true;
    nbr = loc_id_t();
    nport = 0;
    if (diagDB.getExpNeighbor(loc, port, nbr, nport) == 0 && !isEmptyLoc(nbr)) return true;
    // On false the caller gets an empty location and port 0. The link verify case relies on this,
    // because it hands them to its test even then.
    nbr = loc_id_t();
    nport = 0;
    return false;
}

}  // namespace

// The result is never null, so callers can print it with %s for any type value.
const char* DiagMsgStr(unsigned char type)
{
    for (const auto& t : msgTexts)
        if (t.type == type) return t.text;
    return "Unknown message type";
}

int TKR_Diag::main()
{
    // The object outlives a return from main(), so a second call uses it again. exitSeen must
    // therefore be cleared: left set, it would end the loop after the first message.
    if (newDiags == nullptr) newDiags = new Diags();
    newDiags->exitSeen = false;
    diagTrace(FN, "TKR_Diag: Main() entered.");
    diagTrace(FN, "TKR_Diag: Waiting for Asynch. message.");
    MSG* m = nullptr;
    // The first message comes through GetAsync and later ones through GetMsg. A failed wait or a
    // null message returns -1, while an exit request returns 0.
    if (diagpkt.GetAsync(m, nullptr) != 0 || m == nullptr) return -1;
    for (;;) {
        if (!handle(m)) return 0;
        m = nullptr;
        if (diagpkt.GetMsg(m, nullptr) != 0 || m == nullptr) return -1;
    }
}

bool TKR_Diag::handle(MSG* m)
{
    // The type is copied out because the message is deleted or queued away before the exit check
    // after the switch reads it.
    const unsigned char type = m->hw.msgtype;
    diagTrace(FN, "TKR_Diag: %s.", DiagMsgStr(type));
    switch (type) {
    case EXT_LINK_TEST:
    case EXT_LINE_TEST:
    case EXT_TOOL_TEST:
    case EXT_CABLE_TEST:
    case EXT_ADAPTER_TEST:
    case EXT_RISER_TEST:
    case EXT_START_WRAP:
    case EXT_CANCEL_WRAP:
        // There is no delete here: runTest() either queues the message as the reply or deletes it.
        runTest(m);
        break;
    case TK_CHECKTHREADS: {
        diagTrace(FN, "TKR_Diag: Got Command TK_CHECKTHREADS");
        // The answer is a new message, so clientfd has to be copied from the request before that
        // is deleted.
        Tkr_MSG* r = new Tkr_MSG();
        r->hw.msgtype = TK_CHECKTHREADS;
        r->returncode = 0;
        r->clientfd = m->clientfd;
        diagpkt.ReQueueMsg(EXT_MSGQ, r);
        delete m;
        break;
    }
    case TK_TKREXIT:
        delete m;
        break;
    case AD_RISERUNPLUG:
        diagTrace(FN, "TKR_Diag: A Riser Card has been unplugged");
        delete m;
        break;
    case 64: case 65: case 66: case 67: case 72: case 133: case 135: case 136: case 162: case 167: case 176:
        diagTrace(FN, "TKR_Diag: Request type %s received", DiagMsgStr(type));
        delete m;
        break;
    default:
        diagTrace(FN, "TKR_Diag: Unrecognized request type %d", int(type));
        delete m;
        break;
    }
    // The second condition covers an exit noticed while a test was running: the message handled
    // here was then a test request, not TK_TKREXIT.
    if (type == TK_TKREXIT || newDiags->exitSeen) {
        diagTrace(FN, "TKR_Diag: Exiting");
        try {
            QjSystemEventLog(4119, "DiagThdExit");
        } catch (int e) {
            diagTrace(FN, "QjSystemEventLog 4119 failed, exception %d", e);
        }
        return false;
    }
    return true;
}

namespace {

// The request classes of the tests (link verify, line continuity, wrap)
// carry the same two fields: the location and the port.
template <class M>
bool testFields(MSG* m, loc_id_t*& loc, unsigned& port)
{
    // The class of the message decides, not its type number. On a mismatch loc and port stay
    // untouched, so the caller can try one class after another.
    auto* r = dynamic_cast<M*>(m);
    if (r == nullptr) return false;
    loc = &r->location_id;
    port = r->port;
    return true;
}

}  // namespace

void TKR_Diag::runTest(MSG* msg)
{
    const unsigned char type = msg->hw.msgtype;
    loc_id_t* at = nullptr;
    unsigned port = 0;
    if (!testFields<WrapTest_MSG>(msg, at, port) && !testFields<LinkVerTest_MSG>(msg, at, port) &&
        !testFields<LineContTest_MSG>(msg, at, port)) {
        diagTrace(FN, "TKR_Diag: %s without a location and port, dropped.", DiagMsgStr(type));
        delete msg;
        return;
    }
    loc_id_t& own = *at;
    // own is the location inside the message, while loc is a copy taken before any test runs. A
    // test that changes own changes what the reply carries; one given loc leaves the request's
    // location as it came. own must not be used once the message is deleted or queued.
    loc_id_t loc = own;
    diagSetSubject(loc, int(port));
    // The port arrives as the sender wrote it: one that names no port of a
    // chip or an adapter gets no test (the tests shift masks by it).
    if (port >= 32) {
        diagTrace(FN, "TKR_Diag: %s for port %u, which the device dataBase does not have; no test runs.",
                  DiagMsgStr(type), port);
        // The requester gets code 20. This return comes before the switch, so neither a start nor
        // an end event is logged.
        msg->returncode = RC_DIAG_DEVDB_NOT_SET;
        diagpkt.ReQueueMsg(EXT_MSGQ, msg);
        return;
    }
    // Both are -1 for a chip above 7 or a port above 3, for example chip 2, port 5. They appear in
    // trace lines only and do not stop a test.
    const int slot = riserSlot(loc.chip, port), rport = riserPort(loc.chip, port);
    const std::string when = ascNow();
    Diags& d = *newDiags;
    int result = 0;
    auto wrapStart = [&](const char* what) {
        diagTrace(FN, "%s Starting %s, for the link on network %d, plane %d, type %d, frame %d, uid %d, chip %d, port %d "
                      "(riser slot %d, port %d)",
                  when.c_str(), what, int(loc.network), int(loc.plane), int(loc.type), int(loc.frame), int(loc.uid),
                  int(loc.chip), int(port), slot, rport);
    };
    switch (type) {
    case EXT_LINK_TEST: {
        systemEvent(4111, "LinkVerStart", loc, port, nullptr);
        diagTrace(FN, "Starting Link Verify Test of a link");
        loc_id_t nbr;
        unsigned nport = 0;
        // A missing neighbour is only traced here, and the test still runs with an empty far end.
        // The line continuity case below refuses to run instead.
        const bool far = farEnd(loc, port, nbr, nport);
        if (!far) {
            diagTrace(FN, "The device dataBase does not have a neighbor location identifier");
            traceLinkLine("for the link from network %d, plane %d, type %d, frame %d, uid %d, chip %d, port %d", loc, port);
        }
        diagTrace(FN, "%s Starting Link Verify Test, for the link from network %d plane %d type %d frame %d uid %d chip %d port %d",
                  when.c_str(), int(loc.network), int(loc.plane), int(loc.type), int(loc.frame), int(loc.uid),
                  int(loc.chip), int(port));
        if (far) traceLinkLine("to network %d plane %d type %d frame %d uid %d chip %d port %d", nbr, nport);
        result = d.linkVerifyTest(loc, int(port), nbr, int(nport));
        systemEvent(4112, "LinkVerifEnd", loc, port, &result);
        diagTrace(FN, "Link Verify Test return code value is %d", result);
        break;
    }
    case EXT_LINE_TEST: {
        systemEvent(4113, "LineConStart", own, port, nullptr);
        diagTrace(FN, "Starting Line Continuity Test of a link");
        loc_id_t nbr;
        unsigned nport = 0;
        if (!farEnd(own, port, nbr, nport)) {
            diagTrace(FN, "Unable to start Line Continuity Test, the device dataBase did not have a neighbor location identifier");
            traceLinkLine("for the link from network %d, plane %d, type %d, frame %d, uid %d, chip %d, port %d", own, port);
            result = RC_DIAG_DEVDB_NOT_SET;
            // Every start event has its end, a test run or not.
            systemEvent(4114, "LineContEnd", own, port, &result);
            break;
        }
        diagTrace(FN, "Starting Line Continuity Test, for the link");
        traceLinkLine("from network %d, plane %d, type %d, frame %d, uid %d, chip %d, port %d", own, port);
        traceLinkLine("to network %d, plane %d, type %d, frame %d, uid %d, chip %d, port %d", nbr, nport);
        result = d.lineContinTest(own, int(port), nbr, int(nport));
        systemEvent(4114, "LineContEnd", own, port, &result);
        diagTrace(FN, "Line Continuity Test return code value is %d", result);
        break;
    }
    // These three requests run the same wrapTest() and differ only in the name traced at the
    // start.
    case EXT_TOOL_TEST:
    case EXT_CABLE_TEST:
    case EXT_RISER_TEST:
        systemEvent(4115, "WrapTstStart", loc, port, nullptr);
        wrapStart(type == EXT_TOOL_TEST ? "Tool Wrap Test" : type == EXT_CABLE_TEST ? "Cable Wrap Test" : "Riser Wrap Test");
        result = d.wrapTest(loc, int(port));
        systemEvent(4116, "WrapTestEnd", loc, port, &result);
        diagTrace(FN, "Wrap Test return code value is %d", result);
        break;
    case EXT_ADAPTER_TEST:
        systemEvent(4117, "WrapTstStart", own, port, nullptr);
        diagTrace(FN, "%s Starting Adapter Wrap Test, for the link on network %d, plane %d, type %d, frame %d, uid %d, "
                      "adapter %d, port %d",
                  when.c_str(), int(own.network), int(own.plane), int(own.type), int(own.frame), int(own.uid),
                  int(own.chip), int(port));
        result = d.wrapTestFromAdapter(own, int(port));
        systemEvent(4118, "WrapTestEnd", own, port, &result);
        break;
    case EXT_START_WRAP:
        systemEvent(4115, "WrapTstStart", own, port, nullptr);
        wrapStart("a Wrap Test");
        result = d.wrapTestInitPhase(own, port);
        systemEvent(4116, "WrapTestEnd", own, port, &result);
        break;
    // A cancel logs an end event without a start event of its own, and its result is that of the
    // cleanup phase.
    case EXT_CANCEL_WRAP: {
        diagTrace(FN, "%s User ended the Wrap Test, for the link on network %d, plane %d, type %d, frame %d, uid %d, "
                      "chip %d, port %d (riser slot %d, port %d)",
                  when.c_str(), int(loc.network), int(loc.plane), int(loc.type), int(loc.frame), int(loc.uid),
                  int(loc.chip), int(port), slot, rport);
        result = d.wrapTestCleanupPhase(own, port);
        // The end event names the link end of the request.
        systemEvent(4116, "WrapTestEnd", loc, port, &result);
        break;
    }
    default:
        break;
    }
    // handle() checks the same flag after this returns and ends the loop.
    if (d.exitSeen) {
        // The daemon stops: nobody waits for the answer.
        delete msg;
        return;
    }
    // The request goes back as its own reply, so it must not be touched after it is queued.
    msg->returncode = result;
    diagpkt.ReQueueMsg(EXT_MSGQ, msg);
}
