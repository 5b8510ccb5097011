// The engineering menu in-process on the real queues: each option that leaves
// something to see (table requests on the OUTPUT queue, events injected on
// the ROUTE queue, the database, the trace), and the requests it refuses.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CecStates.h"
#include "DlBook.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteMenu.h"
#include "RouteRig.h"
#include "RtModel.h"

namespace {

using rtrig::countType;
using rtrig::Req;
using rtrig::requests;

// Drains the ROUTE queue into owning pointers. A test that wants the loop to handle these events
// must release() them into run(), as the last test of this file does.
std::vector<std::unique_ptr<MSG>> injected() { return rtrig::taken(ROUTE_MSGQ); }

// Reads the i-th 32-bit word of args in host byte order, so i = 1 starts at byte 4. memcpy keeps
// the read free of alignment demands on args. The cast is unchecked: m has to be a Tkr_MSG.
uint32_t word(const MSG& m, int i)
{
    uint32_t w = 0;
    std::memcpy(&w, static_cast<const Tkr_MSG&>(m).args + 4 * i, 4);
    return w;
}

// A menu request carries its option in user1, which holds 8 bits, and its argument in vport. The
// argument is unsigned here, but the refusal traces show it as a signed number. The caller hands
// the raw pointer to run() and does not delete it.
MSG* menu(int option, loc_id_t loc, uint32_t input)
{
    auto* m = new Tkr_MSG();
    m->hw.msgtype = TK_INTERNAL;
    m->hw.loc = loc;
    m->hw.user1 = uint8_t(option);
    m->hw.vport = input;
    return m;
}

// Endpoint count of the plane. Valid endpoint indexes are 0 to 15, so N itself is the first index
// refused, and a table run for all endpoints is 16 * 8 = 128 bytes.
constexpr int N = 16;

// Endpoint ids run against the switch connection numbers, so a word built
// from one where the other belongs shows.
unsigned reversed(unsigned scn, unsigned n) { return n - 1 - scn; }

// A TOP_16 plane with the ideal tables made, on the master; every CEC of
// the fabric known to the registry with no window in use.
struct Rig : rtrig::LoopRig {
    Rig()
    {
        rtfab::FabricShape shape;
        // Has to be set before build(), which takes the shape. Adapter 0 with scn 0 gets endpoint
        // 16 - 1 - 0 = 15, adapter 5 gets 10.
        shape.epOf = reversed;
        lay = rtfab::build(shape);
        // The registry is shared by all CecStates objects, so entries and use counts left by an
        // earlier test have to go before the four CECs are added.
        CecStates::clearAll();
        for (unsigned cage = 1; cage <= 4; ++cage) CecStates().addCec(dlloc::cecLoc(20, cage));
        // Options that upload several subtables would otherwise wait between them; the destructor
        // sets 2000 again.
        routeMenu::setUploadPause(0);
        auto* gen = new Tkr_MSG();
        gen->hw.msgtype = TK_GENERATEIDEALROUTES;
        run({gen});
        route.RtTable->needNewRoutes(1);
        // Drains and drops what the setup put on the OUTPUT queue. Together with the cleared log
        // below, this lets a test compare exact request and trace counts for its own option.
        requests();
        log.str("");
    }
    // Registry and upload pause outlive the Rig, so both are put back here for whatever test runs
    // next in the process.
    ~Rig()
    {
        CecStates::clearAll();
        routeMenu::setUploadPause(2000);
    }
    // Takes the endpoint id from the database, which build() filled through reversed(). getEP
    // hands out the connection number as well, which is dropped here.
    unsigned short epOf(loc_id_t a)
    {
        unsigned short scn = 0, ep = 0;
        DBaccess().getEP(a, scn, ep);
        return ep;
    }
    rtfab::Layout lay;
};

// Adapter 0 of the plane: CEC f20-1, chip 0, scn 0, endpoint id 15.
loc_id_t adapterA() { return rtfab::Layout::adapter(0, 0); }
// Adapter 5: CEC f20-2, chip 2.
loc_id_t adapterB() { return rtfab::Layout::adapter(0, 5); }

// What one option left on the two queues, drained after run() returns. The injected events are
// owned here and freed with the struct, so the checks may keep plain references into them.
struct Seen {
    std::vector<Req> out;
    std::vector<std::unique_ptr<MSG>> in;
};

TEST(RouteMenu, EachOptionWithSomethingToSee)
{
    const loc_id_t A = adapterA();
    const loc_id_t board = rtfab::Layout::chip(0, 1, 3);
    // One row per request. The check lambdas capture nothing, so they call adapterA() or
    // Layout::chip() again instead of using A and board.
    struct Case {
        int option;
        uint32_t input;
        loc_id_t loc;
        std::function<void(Rig&, Seen&)> check;
    };
    const std::vector<Case> cases = {
        {6, 2, A,
         [](Rig& r, Seen& s) {
             // One run of the whole table into the adapter, inside the window.
             ASSERT_EQ(s.out.size(), 5u);
             // A table write is five requests: begin, open, write, close, end. Index 1 therefore
             // holds the file, offset and flag, and index 2 the data.
             EXPECT_EQ(s.out[0].type, CSP_BEGINDOWNLOAD);
             EXPECT_EQ(s.out[1].type, CSP_OPENWRITETABLE);
             EXPECT_EQ(s.out[1].file, 0x8006u);
             EXPECT_EQ(s.out[1].offset, 0u);
             EXPECT_EQ(s.out[1].size, unsigned(N * 8));
             EXPECT_EQ(s.out[1].flag, 130u);
             // user1 tells the kinds of transfer apart: 7 here, 9 for option 12, 19 for option 20
             // and 1 for option 2.
             EXPECT_EQ(s.out[1].user1, 7u);
             ASSERT_EQ(s.out[2].data.size(), size_t(N * 8));
             const unsigned ep = r.epOf(adapterA());
             EXPECT_EQ(ep, 15u);
             for (int d = 0; d < N; ++d) {
                 // Entry d is a big-endian 64-bit word with the control byte in bits 56-63, the
                 // endpoint id in bits 40-55 and the destination in bits 24-35. For d = 3 these
                 // fields give 0x00000F0003000000. Had the connection number been used, the middle
                 // field would be 0 instead of 15.
                 const uint64_t w = wire::get64be(s.out[2].data.data() + 8 * d);
                 EXPECT_EQ(w >> 56, 0u);                      // variant 2: control byte 0x00
                 EXPECT_EQ((w >> 40) & 0xFFFF, ep) << d;      // the adapter's own endpoint id
                 EXPECT_EQ((w >> 24) & 0xFFF, unsigned(d));
             }
             EXPECT_EQ(s.out[3].type, CSP_CLOSETBL);
             EXPECT_EQ(s.out[4].type, CSP_ENDDOWNLOAD);
         }},
        {14, 0, rtfab::Layout::adapter(0, 2),
         [](Rig&, Seen& s) {
             // The route valid word of chip 4 of f20-1: 48 + 4 * 4.
             ASSERT_EQ(s.out.size(), 5u);
             EXPECT_EQ(s.out[1].file, 3u);
             EXPECT_EQ(s.out[1].offset, 64u);
             EXPECT_EQ(s.out[1].size, 4u);
             // The valid word is little-endian, unlike the big-endian route and path words. Option
             // 14 sets it to 1, option 15 to 0.
             EXPECT_EQ(wire::get32le(s.out[2].data.data()), 1u);
         }},
        {15, 0, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.out.size(), 5u);
             // Same formula as for option 14, now for chip 0: 48 + 4 * 0.
             EXPECT_EQ(s.out[1].offset, 48u);
             EXPECT_EQ(wire::get32le(s.out[2].data.data()), 0u);
         }},
        {17, 0, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.out.size(), 5u);
             EXPECT_EQ(s.out[1].offset, 112u);
         }},
        {18, 0, A,
         [](Rig& r, Seen& s) {
             // Four subtables of 16 entries from flash file 5.
             EXPECT_EQ(countType(s.out, CSP_OPENREADTABLE), 4u);
             ASSERT_EQ(countType(s.out, CSP_READTBL), 4u);
             unsigned t = 0;
             for (const Req& q : s.out)
                 if (q.type == CSP_READTBL) {
                     EXPECT_EQ(q.file, 5u);
                     // Subtables lie 1024 entries of 8 bytes apart, whatever number of entries is
                     // read: offsets 0, 8192, 16384 and 24576. t advances on the read requests
                     // alone, so the opens in between do not shift the expected offset.
                     EXPECT_EQ(q.offset, t++ * 8192);
                     EXPECT_EQ(q.size, unsigned(N * 8));
                 }
             EXPECT_EQ(r.count("Internal - uploading Route. table=3"), 1u);
         }},
        {12, 5, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(countType(s.out, CSP_READTBL), 4u);
             for (const Req& q : s.out)
                 if (q.type == CSP_READTBL) {
                     EXPECT_EQ(q.file, 0x8005u);
                     // The input is the entry count per subtable: 5 * 8 = 40 bytes from each of
                     // the four.
                     EXPECT_EQ(q.size, 40u);
                     EXPECT_EQ(q.user1, 9u);
                 }
         }},
        {11, 0, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(countType(s.out, CSP_READTBL), 1u);
             EXPECT_EQ(s.out[2].file, 6u);
             // With input 0 the count falls back to the 16 endpoints, giving 128 bytes.
             EXPECT_EQ(s.out[2].size, unsigned(N * 8));
         }},
        {20, 1, A,
         [](Rig&, Seen& s) {
             // Routes from flash into the adapter: 16 entries, one chunk.
             ASSERT_EQ(s.out.size(), 4u);
             EXPECT_EQ(s.out[1].file, 5u);
             EXPECT_EQ(s.out[1].size, unsigned(N * 8));
             EXPECT_EQ(s.out[1].user1, 19u);
         }},
        {7, 0, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.out.size(), 3u);
             EXPECT_EQ(s.out[1].type, CSP_GETTRACELOG);
         }},
        {8, 0, A,
         [](Rig& r, Seen& s) {
             ASSERT_EQ(s.out.size(), 2u);
             // An unused option number still passes the checks and leaves two requests behind,
             // unlike option 35 below, which sends nothing.
             EXPECT_EQ(r.count("Internal - Unused"), 1u);
         }},
        {23, 3, A,
         [](Rig& r, Seen& s) {
             ASSERT_EQ(s.out.size(), 1u);
             EXPECT_EQ(s.out[0].type, CSP_GETSYSINFO);
             // A nonzero input switches activeReroute on, zero switches it off, as the next row
             // shows.
             EXPECT_TRUE(r.route.activeReroute);
             EXPECT_EQ(r.count("Internal - Sending GetCspSysInfo to frame: f20-1"), 1u);
         }},
        {23, 0, A, [](Rig& r, Seen&) { EXPECT_FALSE(r.route.activeReroute); }},
        {1, 0, board,
         [](Rig& r, Seen& s) {
             ASSERT_EQ(s.out.size(), 1u);
             EXPECT_EQ(s.out[0].type, DCA_SWJTAGMULTI);
             EXPECT_EQ(r.count("Internal -  SwNum="), 1u);
         }},
        {22, 0, board,
         [](Rig& r, Seen& s) {
             ASSERT_EQ(s.out.size(), 2u);
             EXPECT_EQ(s.out[1].type, DCA_SWJTAGREAD);
             // The menu's read answers nobody.
             ASSERT_EQ(r.route.mltClients.size(), 1u);
             EXPECT_EQ(r.route.mltClients.begin()->second.front(), -1);
         }},
        {24, 9, A,
         [](Rig& r, Seen& s) {
             // Nothing goes to the hardware. The option leaves a delta record in the route model
             // and an event on the ROUTE queue, both carrying index 9.
             EXPECT_TRUE(s.out.empty());
             ASSERT_EQ(r.route.RtTable->DeltaRoutes.size(), 1u);
             const deltaRoutes& d = r.route.RtTable->DeltaRoutes.back();
             EXPECT_EQ(d.deltaLoc, adapterA());
             EXPECT_EQ(d.index, 9);
             // One zero route for each of the four subtables.
             EXPECT_EQ(d.VR.routes, std::vector<uint64_t>(4, 0));
             ASSERT_EQ(s.in.size(), 1u);
             EXPECT_EQ(s.in[0]->hw.msgtype, TK_SMAPATHERR);
             EXPECT_EQ(word(*s.in[0], 0), 9u);
             EXPECT_EQ(word(*s.in[0], 1), 3u);
             EXPECT_EQ(r.count("sendPathErr  - requeue SmaPathErr to myself. index: 9"), 1u);
         }},
        {25, 7, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.in.size(), 1u);
             auto& t = static_cast<Tkr_MSG&>(*s.in[0]);
             EXPECT_EQ(t.hw.msgtype, TK_SMARECABLE);
             EXPECT_EQ(t.hw.loc, adapterA());
             // The endpoint id stays with the adapter while the connection number moves from its
             // present 0 to the input, 7. With reversed ids, a mix-up of epid and old_scn would
             // show as 0 against 15.
             EXPECT_EQ(t.epid, 15u);
             EXPECT_EQ(t.old_scn, 0u);
             EXPECT_EQ(t.new_scn, 7u);
             EXPECT_EQ(t.hw.user1, 0u);
             EXPECT_EQ(t.returncode, 0);
         }},
        {26, 2, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.in.size(), 1u);
             EXPECT_EQ(s.in[0]->hw.msgtype, TK_SMAROUTEPARITYERR);
             // Word 0 is the endpoint id, not scn 0, and word 1 is the table from the input.
             // Option 27 below uses the same layout, with its input in word 1.
             EXPECT_EQ(word(*s.in[0], 0), 15u);
             EXPECT_EQ(word(*s.in[0], 1), 2u);
         }},
        {27, 1, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.in.size(), 1u);
             EXPECT_EQ(s.in[0]->hw.msgtype, TK_SMALINKUP);
             EXPECT_EQ(word(*s.in[0], 0), 15u);
             EXPECT_EQ(word(*s.in[0], 1), 1u);
         }},
        {32, 5, board,
         [](Rig&, Seen& s) {
             // The port status is changed in the database and the event injected in the same step,
             // both for port 5. Option 33 does the same with the error status.
             EXPECT_EQ(DeviceDB().getStatus(rtfab::Layout::chip(0, 1, 3), 5), INITIALIZED);
             ASSERT_EQ(s.in.size(), 1u);
             EXPECT_EQ(s.in[0]->hw.msgtype, TK_SWITCHLINKUP);
             EXPECT_EQ(static_cast<Tkr_MSG&>(*s.in[0]).port, 5u);
         }},
        {33, 6, board,
         [](Rig&, Seen& s) {
             EXPECT_EQ(DeviceDB().getStatus(rtfab::Layout::chip(0, 1, 3), 6), ERROR_THRESHOLD_REACHED);
             ASSERT_EQ(s.in.size(), 1u);
             EXPECT_EQ(s.in[0]->hw.msgtype, TK_SWITCHLINKDOWN);
             EXPECT_EQ(static_cast<Tkr_MSG&>(*s.in[0]).port, 6u);
         }},
        {34, 0, A,
         [](Rig&, Seen& s) {
             ASSERT_EQ(s.in.size(), 1u);
             // This event is a class of its own that carries a list of adapters. The header
             // location stays at its default; the adapter is found in sma_list alone.
             auto* chk = dynamic_cast<SmaPathChk_MSG*>(s.in[0].get());
             ASSERT_NE(chk, nullptr);
             EXPECT_EQ(chk->hw.loc, loc_id_t());
             ASSERT_EQ(chk->sma_list.size(), 1u);
             EXPECT_EQ(chk->sma_list.front(), adapterA());
         }},
        {30, 5, A,
         [](Rig& r, Seen&) {
             EXPECT_EQ(r.count("Internal - ERROR. Bad Trace Level: 5"), 1u);
             // The refused level 5 leaves the trace level at 4. The input is still put in
             // internalStore, and the trace text differs from the "Option ... refused" form, so
             // the common checks after the loop body hold for this row too.
             EXPECT_EQ(logIt->getTraceLevel(), 4);
         }},
        {28, 0, A, [](Rig& r, Seen&) { EXPECT_EQ(r.count("Internal - f20-1 use_count: 0"), 1u); }},
        {31, 0, A, [](Rig& r, Seen&) { EXPECT_EQ(r.count("Internal. DeltaRoutes list is empty."), 1u); }},
        {35, 0, A,
         [](Rig& r, Seen& s) {
             EXPECT_TRUE(s.out.empty());
             EXPECT_EQ(r.count("Internal - Unsupported manual download option."), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option) + " input " + std::to_string(c.input));
        // A new Rig for each row keeps delta records, port states and use counts of one option out
        // of the next row's checks.
        Rig r;
        r.run({menu(c.option, c.loc, c.input)});
        // Both queues are emptied before the check runs, so a check cannot get more from them by
        // calling requests() again.
        Seen s{requests(), injected()};
        c.check(r, s);
        EXPECT_EQ(r.route.internalStore, int(c.input));
        EXPECT_EQ(r.count("Internal - ERROR. Option"), 0u) << r.log.str();
        // Every use a menu option takes is given back.
        EXPECT_EQ(CecStates().getWindowUseCount(c.loc), c.loc.type == SMA ? 0 : CecStates::NOT_REGISTERED);
    }
}

// Option 2 writes the addressed adapter's own routes into flash, whichever
// adapter the controller handled last.
TEST(RouteMenu, FlashRouteDownloadWritesTheAddressedAdaptersOwnTable)
{
    Rig r;
    const loc_id_t A = adapterA(), B = adapterB();
    // Makes B's table the current one in route.AR. The download for A has to select its own table
    // first, or B's routes would go into A's flash.
    ASSERT_GE(r.route.adapterTables(B, "test"), 0);
    const AdapterRoutes* other = r.route.AR;
    r.run({menu(2, A, 0)});
    const std::vector<Req> out = requests();
    // Each of the four subtables has 1024 entries written 128 at a time, which makes 8 writes, 32
    // in all. Begin, open, close and end bring the total to 36.
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(out.front().type, CSP_BEGINDOWNLOAD);
    EXPECT_EQ(out.back().type, CSP_ENDDOWNLOAD);
    for (size_t i = 1; i < 35; ++i) EXPECT_EQ(out[i].user1, 1u) << i;
    EXPECT_EQ(out[1].file, 5u);
    EXPECT_EQ(out[1].offset, 0u);   // chip 0's region
    const AdapterRoutes* own = r.route.RtTable->adapt_rtbl_ptr[r.epOf(A)];
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(r.route.AR, own);
    bool differs = false;
    for (int k = 0; k < 4; ++k) {
        // Index 0 is the begin and 1 the open, so the first writes of the four subtables are at 2,
        // 10, 18 and 26. Looking at 16 destinations covers the endpoints in use.
        const Req& w = out[size_t(2 + 8 * k)];   // destinations 0-127 of subtable k
        ASSERT_EQ(w.type, CSP_WRITETBL);
        for (int d = 0; d < N; ++d) {
            EXPECT_EQ(wire::get64be(w.data.data() + 8 * d), own->getRoute(d, k)) << k << " " << d;
            differs = differs || own->getRoute(d, k) != other->getRoute(d, k);
        }
    }
    // If A and B had equal routes, the comparison above would also pass for the wrong table. This
    // makes sure that it can tell them apart.
    EXPECT_TRUE(differs);
    // A use held by another download keeps the window open.
    CecStates().beginWindow(A);
    r.log.str("");
    r.run({menu(2, A, 0)});
    const std::vector<Req> again = requests();
    EXPECT_EQ(again.front().type, CSP_BEGINDOWNLOAD);
    // The use count goes from 1 to 2 for this download and back to 1. The end request is sent when
    // the count reaches 0, so here it is left out, while the begin is still sent.
    EXPECT_EQ(countType(again, CSP_ENDDOWNLOAD), 0u);
    EXPECT_EQ(r.count(" - Internal - f20-1 still in use."), 1u);
    EXPECT_EQ(CecStates().getWindowUseCount(A), 1);
}

// Every request out of range is refused with a trace before anything is
// sent, injected or stored.
TEST(RouteMenu, OutOfRangeRequestsAreRefusedAndTouchNothing)
{
    const loc_id_t A = adapterA();
    const loc_id_t board = rtfab::Layout::chip(0, 1, 3);
    loc_id_t unknownChip = A;
    // Chip 9 lies on A's registered CEC but belongs to no adapter, while frame 99 below makes the
    // CEC itself unknown.
    unknownChip.chip = 9;
    loc_id_t unknownCec = A;
    unknownCec.frame = 99;
    struct Case {
        int option;
        uint32_t input;
        loc_id_t loc;
        // Tail of the expected trace; the loop adds the prefix with the option number. Most rows
        // use the first value past a limit, such as 16 for an index or 8 for a port. Values from
        // 0x80000000 up appear as negative numbers, so 0xFFFFFFFF is reported as index -1 and
        // needs a lower bound check as well as an upper one.
        const char* why;
    } cases[] = {
        {2, 0, board, "not a known adapter"},
        {14, 0, unknownChip, "not a known adapter"},
        {15, 0, unknownCec, "not a known adapter"},
        {3, N, A, "index 16 out of range"},
        {24, 0xFFFFFFFF, A, "index -1 out of range"},
        {25, N, A, "new scn 16 out of range"},
        {6, 9, A, "path option 9 out of range"},
        {26, 4, A, "table 4 out of range"},
        {11, 1025, A, "count 1025 out of range"},
        {12, 0x80000000, A, "count -2147483648 out of range"},
        {32, 8, board, "port 8 out of range"},
        {33, 0, A, "not a switch"},
        {1, 0, A, "not a switch"},
        {22, 0, A, "not a switch"},
        {34, 0, board, "not a known adapter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option));
        Rig r;
        // A marker that no row uses as input, so a refused option that stored its argument would
        // show.
        r.route.internalStore = 77;
        r.run({menu(c.option, c.loc, c.input)});
        EXPECT_EQ(r.count("Internal - ERROR. Option " + std::to_string(c.option) + " refused, " + c.why), 1u)
            << r.log.str();
        EXPECT_TRUE(requests().empty());
        EXPECT_TRUE(injected().empty());
        EXPECT_EQ(r.route.internalStore, 77);
        EXPECT_TRUE(r.route.RtTable->DeltaRoutes.empty());
        // The refusal has to come before the window is opened, hence no use on A's CEC.
        EXPECT_EQ(CecStates().getWindowUseCount(A), 0);
    }
    EXPECT_EQ(DeviceDB().getStatus(board, 0), INITIALIZED);

    // Without a route model the options that need one are refused.
    Rig r;
    delete r.route.RtTable;
    r.route.RtTable = nullptr;
    // AR points at a table of the model just deleted and must not outlive it.
    r.route.AR = nullptr;
    r.run({menu(2, A, 0), menu(24, A, 1), menu(6, A, 0)});
    EXPECT_EQ(r.count("refused, no route tables yet."), 3u);
    EXPECT_TRUE(requests().empty());
    // Nor is anything copied from flash without an endpoint count.
    r.route.NumTotalEndPts = 0;
    r.run({menu(20, A, 1)});
    EXPECT_EQ(r.count("Internal - ERROR. Option 20 refused, no endpoints."), 1u);
    EXPECT_TRUE(requests().empty());

    // The wrong class and an error return code run nothing.
    auto* plain = new MSG;
    plain->hw.msgtype = TK_INTERNAL;
    MSG* failed = menu(2, A, 0);
    // The option itself is valid, so the error code is what stops it. This Rig has no route tables
    // either, which is why the trace is compared and not just the empty queue.
    failed->returncode = 3;
    r.run({plain, failed});
    EXPECT_EQ(r.count("Internal: ERROR - dynamic_cast() failed"), 1u);
    EXPECT_EQ(r.count("Internal: ERROR in TK_INTERNAL msg"), 1u);
    EXPECT_TRUE(requests().empty());
}

// Options 3, 4 and 5 read the engineering files: words that do not fit
// are refused (an empty route file by the delta writer itself), the window
// is given back either way.
TEST(RouteMenu, FileOptionsWriteWhatFitsAndRefuseTheRest)
{
    Rig r;
    const loc_id_t A = adapterA();
    const std::string routes = r.root.at("/tmp/Routing.routes.in");
    const std::string paths = r.root.at("/tmp/Routing.paths.in");
    // Puts decimal digits behind "0x", so word i reads back as hex: the third word, i = 2, is
    // 0x102 and not 102. The words differ from each other, which lets a check recognise one by
    // value.
    auto hexWords = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "0x" + std::to_string(100 + i) + "\n";
        return s;
    };
    // Eight words from the last index: two destinations in each subtable
    // of the adapter's own route table.
    lumotest::writeFile(routes, hexWords(8));
    r.run({menu(3, A, N - 1)});
    std::vector<Req> out = requests();
    // Begin, open, one write per subtable, close and end. The eight words are split evenly over
    // the four subtables, two for each.
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[1].file, 0x8005u);
    EXPECT_EQ(out[1].flag, 130u);
    // Entry 15 starts at 15 * 8 = 120 and the two words take 16 bytes. They cover destinations 15
    // and 16: the start index is limited by the endpoint count, the run behind it by the 1024
    // entries of a subtable. For subtable 3 the offset is (3072 + 15) * 8 = 24696.
    EXPECT_EQ(out[2].offset, unsigned(N - 1) * 8);
    EXPECT_EQ(out[2].size, 16u);
    EXPECT_EQ(out[5].offset, unsigned(3 * 1024 + N - 1) * 8);
    EXPECT_EQ(out.back().type, CSP_ENDDOWNLOAD);
    // The words per subtable replace the index that was given as input.
    EXPECT_EQ(r.route.internalStore, 2);

    // To flash, and too many words for the table behind the index.
    r.run({menu(4, A, N - 1)});
    out = requests();
    ASSERT_EQ(out.size(), 8u);
    // Flash and adapter memory differ in file number and flag: 5 with 129 here, 0x8005 with 130
    // for option 3.
    EXPECT_EQ(out[1].file, 5u);
    EXPECT_EQ(out[1].flag, 129u);
    // 4 * 1010 = 4040 words. From index 15 there is room for 1024 - 15 = 1009 per subtable, so
    // this is one too many.
    lumotest::writeFile(routes, hexWords(4 * (1024 - N + 2)));
    r.run({menu(3, A, N - 1)});
    out = requests();
    // The file is read after the window is opened, so a refusal here still leaves a begin and an
    // end, unlike the range refusals that send nothing.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, CSP_BEGINDOWNLOAD);
    EXPECT_EQ(out[1].type, CSP_ENDDOWNLOAD);
    EXPECT_EQ(r.count("Option 3 refused, 1010 routes from index 15 do not fit the table."), 1u);

    // An empty file: amt 0 is refused by the writer, nothing divided by it.
    lumotest::writeFile(routes, "");
    r.run({menu(3, A, N - 1)});
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(r.count("downloadDeltaRoutes - regs.size and amt disproportional"), 1u);

    // Paths: the words from destination 0 in one run.
    lumotest::writeFile(paths, hexWords(3));
    r.run({menu(5, A, 0)});
    out = requests();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].file, 0x8006u);
    EXPECT_EQ(out[1].offset, 0u);
    EXPECT_EQ(out[1].size, 24u);
    // The third word starts at byte 16 and is written big-endian.
    EXPECT_EQ(wire::get64be(out[2].data.data() + 16), 0x102u);
    EXPECT_EQ(r.route.internalStore, 3);
    // One word more than the 1024 entries of the path table.
    lumotest::writeFile(paths, hexWords(1025));
    r.run({menu(5, A, 0)});
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(r.count("Option 5 refused, 1025 paths do not fit the table."), 1u);

    // No file at all stops the option; the window still closes.
    std::remove(paths.c_str());
    r.run({menu(5, A, 0)});
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(r.count("getPathsFromFile. Cannot open "), 1u);
    EXPECT_EQ(CecStates().getWindowUseCount(A), 0);
}

// Injected events are handled later by the loop like real ones; option 0
// prints the bookkeeping and the help text and resets internalStore.
TEST(RouteMenu, InjectedEventsReachTheLoopAndStatisticsPrintTheBook)
{
    Rig r;
    const loc_id_t A = adapterA();
    r.run({menu(34, A, 0), menu(24, A, 3)});
    // Takes the events off the queue before the loop can see them, so that they can be counted and
    // then fed back by hand.
    std::vector<std::unique_ptr<MSG>> in = injected();
    ASSERT_EQ(in.size(), 2u);
    r.log.str("");
    r.run({in[0].release(), in[1].release()});
    // Drops whatever requests the two events caused; the traces and the delta record are what
    // counts here.
    requests();
    EXPECT_EQ(r.count("SmaPathChk - loc: "), 1u) << r.log.str();
    EXPECT_EQ(r.count("Routing: Unknown or unexpected command"), 1u);
    // The delta record stays for the next delta download.
    ASSERT_EQ(r.route.RtTable->DeltaRoutes.size(), 1u);
    r.log.str("");
    r.run({menu(31, A, 0)});
    EXPECT_EQ(r.count("1 - SMA:  nwk 1 plane 0 type 1 frame 20 cage 1 chip 0 "), 1u) << r.log.str();

    // The book is filled by hand through the reference, so each form of the printout can be tested
    // without running a download.
    DlBook& b = downloads(r.route);
    routeLocs good;
    good.sentLoc = adapterB();
    good.epId = 10;
    good.success = true;
    // success is not set, so this location is printed with its error instead of an endpoint id.
    routeLocs bad;
    bad.sentLoc = A;
    bad.dlErrors.DBerrors = 1;
    routeLocs recabled = good;
    // With -2 here the line gets the connection number as an extra column after the endpoint id:
    // 10, then 4.
    recabled.whichSmaNeedsRoutes = -2;
    recabled.scn = 4;
    b.finishedLocs = {good, bad, recabled};
    CECs cec;
    cec.CECframe = 20;
    cec.CECcage = 2;
    cec.numSMAs = 4;
    cec.finishSMAs = 3;
    b.downloadedCECs = {cec};
    r.log.str("");
    // The input is 7 so that the final internalStore of 0 shows a reset and not a stored argument.
    r.run({menu(0, A, 7)});
    EXPECT_EQ(r.count("Internal - List of successfully downloaded SMA's"), 1u);
    EXPECT_EQ(r.count("1 - SMA:  nwk 1 plane 0 type 1 frame 20 cage 2 chip 2    10\n"), 1u) << r.log.str();
    EXPECT_EQ(r.count("2 - SMA:  nwk 1 plane 0 type 1 frame 20 cage 1 chip 0 \n         DB Error\n"), 1u);
    EXPECT_EQ(r.count("3 - SMA:  nwk 1 plane 0 type 1 frame 20 cage 2 chip 2    10       4\n"), 1u);
    EXPECT_EQ(r.count("Internal - No pending locs."), 1u);
    EXPECT_EQ(r.count("Internal - No Delta'd locs."), 1u);
    EXPECT_EQ(r.count("  CEC ID: f20-2   number of SMA's: 4   finished SMA's: 3   Delta Ready: 0"), 1u);
    EXPECT_EQ(r.count("34. SMAPATHCHK stub. one loc only"), 1u);
    EXPECT_EQ(r.count("0. Statistics\n"), 1u);
    EXPECT_EQ(r.count("Internal - internalStore=0\n"), 1u);
    EXPECT_EQ(r.route.internalStore, 0);
}

}  // namespace
