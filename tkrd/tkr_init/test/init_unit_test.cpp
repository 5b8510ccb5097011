/*
 * Drives the INIT task's bookkeeping through GoogleTest: the filter for repeated async events,
 * event and switch lists, topology checks, per-board flags, adapter table writes and trace
 * reports. The tests build locations with L, call one object directly and then read its public
 * members, its return codes or the trace text that TraceCapture collects. Much of the state is
 * process-wide, such as devDB, the static SwitchData, CecData and sumData lists and the message
 * queues. A test that depends on such state therefore empties it first, and usually again at its
 * end, so that tests can run in any order. File-based tests work under a TempRoot, and those
 * reading adapter info also change the working directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CecSum.h"
#include "HwWire.h"
#include "InitCecDumps.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "InitLog.h"
#include "SwitchStates.h"
#include "TKR_Init.h"
#include "TestLoc.h"
#include "TestSupport.h"

namespace {

using lumotest::TempRoot;
using lumotest::writeFile;

// Chip 0 and type NSB are the defaults, so a test that cares about a board alone gives just frame
// and cage; adapter locations must pass SMA explicitly.
loc_id_t L(unsigned frame, unsigned cage, unsigned chip = 0, unsigned type = NSB)
{
    return lumotest::testLoc(frame, cage, chip, type);
}

// Captures the Init trace log's text for one test.
class TraceCapture {
public:
    // The trace code gets the address of this object's member, so the object must stay in place
    // while it captures. Use one at a time: the destructor sets the pointer to null, not to an
    // earlier capture.
    TraceCapture() { initTraceCapture = &text; }
    ~TraceCapture() { initTraceCapture = nullptr; }
    std::string text;
};

// One step of an async stream: (frame, cage, type, seq) and whether the
// filter reports it handled (a repeat).
struct AsyncStep {
    // The sequence number is held as unsigned here although the stream numbers are 16 bits wide;
    // the steps stay within 0 to 0xFFFF.
    unsigned frame, cage, chip, type, seq;
    bool repeat;
};

TEST(AsyncTracker, RepeatsAcrossFramesCagesAndTypes)
{
    // The order matters: a type's index is its position in this list, so 132 sits at index 4, and
    // 5, the list's size, stands for a type that is not in it.
    const std::vector<unsigned> types{135, 136, 133, 134, 132};
    // The steps share one tracker and depend on their order, since what counts as a repeat is
    // decided by the number stored last for the same frame, cage and type.
    const AsyncStep steps[] = {
        {1, 1, 0, 133, 0, false},  // a first event numbered 0 is new
        {1, 1, 0, 133, 0, true},   // ... and its repeat is dropped
        {1, 1, 0, 134, 0, false},  // other type, own number
        {1, 1, 0, 133, 1, false},
        {1, 1, 0, 133, 2, false},
        {1, 1, 0, 133, 1, false},  // A, B, A: only the last is kept
        {1, 1, 0, 133, 1, true},
        {2, 1, 0, 133, 1, false},  // same cage, other frame
        {1, 2, 0, 133, 1, false},  // other cage, same frame
        {1, 1, 5, 133, 1, true},   // chip is not part of the key
        {1, 1, 0, 133, 0xFFFF, false},
        {1, 1, 0, 133, 0, false},  // the 16-bit number wraps
        {1, 1, 0, 999, 7, false},  // untracked types are never repeats
        {1, 1, 0, 999, 7, false},
    };
    AsyncTracker t(types);
    for (const auto& s : steps) {
        loc_id_t l = L(s.frame, s.cage, s.chip);
        // Called again for boards already known. This must neither add a second entry nor forget
        // the stored numbers, or the repeats in the steps would look new.
        t.addLoc(l);
        EXPECT_EQ(t.AsyncIsHandled(l, s.type, s.seq), s.repeat)
            << "f" << s.frame << "-" << s.cage << " type " << s.type << " seq " << s.seq;
    }
    // The entries are frame 1 cage 1, frame 2 cage 1 and frame 1 cage 2; the step with chip 5
    // shares the first of them.
    EXPECT_EQ(t.currentAsyncs.size(), 3u);
    // An unknown location gives the number of entries, one past the last valid index.
    EXPECT_EQ(t.locateEntry(L(7, 7)), 3u);
    EXPECT_EQ(t.getTypeIndex(132), 4u);
    EXPECT_EQ(t.getTypeIndex(1), 5u);
    // Index 9 lies beyond the five tracked types and yields BAD_INDEX instead of a stored number.
    EXPECT_EQ(t.currentAsyncs[0].getSeqNum(9), AsyncSeq::BAD_INDEX);
    // Without addLoc nothing is known, nothing stored.
    EXPECT_FALSE(t.AsyncIsHandled(L(9, 9), 133, 4));
    // The same call again: had the first one stored number 4, this one would be reported as a
    // repeat.
    EXPECT_FALSE(t.AsyncIsHandled(L(9, 9), 133, 4));
}

TEST(AsyncTracker, StaleDetectorAndReset)
{
    // The stale check uses the number of one chosen type, the detector. Type 156 is last in this
    // list, which gives the staleIndex of 4 expected below.
    AsyncTracker t({144, 153, 154, 155, 156});
    loc_id_t cec = L(3, 4, 0, SMA);
    t.addLoc(cec);
    EXPECT_FALSE(t.AsyncIsStale(cec, 0));  // no detector yet
    t.setStaleDetector(777);               // not tracked: unchanged
    EXPECT_EQ(t.staleIndex, AsyncTracker::NO_STALE);
    t.setStaleDetector(156);
    EXPECT_EQ(t.staleIndex, 4u);
    EXPECT_FALSE(t.AsyncIsHandled(cec, 156, 100));
    // Stores 100 for the tracked types of this CEC in one go, including those that have had no
    // event yet, such as 153.
    t.resetSeqNums(cec, 100);
    const struct {
        // Stale means below the stored 100, so 99 is stale while 100 and 101 are not. A 0 counts
        // as old too: no allowance is made here for a number that has wrapped.
        unsigned seq;
        bool stale;
    } cases[] = {{99, true}, {100, false}, {101, false}, {0, true}};
    for (const auto& c : cases) EXPECT_EQ(t.AsyncIsStale(cec, c.seq), c.stale) << c.seq;
    // After the reset every type holds 100: the same number is a repeat.
    EXPECT_TRUE(t.AsyncIsHandled(cec, 153, 100));
    EXPECT_FALSE(t.AsyncIsHandled(cec, 153, 101));
    // Reset to 0 (a switch power-off) makes a next 0 of every type a repeat.
    t.resetSeqNums(cec, 0);
    EXPECT_TRUE(t.AsyncIsHandled(cec, 144, 0));
    EXPECT_TRUE(t.AsyncIsHandled(cec, 154, 0));
}

TEST(InitLists, FreeEventIds)
{
    // The proposed id is the first hole above the smallest one in use, whatever the list order: 5
    // gives 6, and 4, 1, 2 gives 3. When 255 blocks the way up, 255 alone gives 254, and 254 with
    // 255 gives 0.
    const struct {
        std::vector<unsigned char> ids;
        unsigned char next;
    } cases[] = {
        {{}, 1}, {{5}, 6}, {{255}, 254}, {{1, 2, 4}, 3}, {{1, 2, 3}, 4}, {{3, 3}, 4}, {{254, 255}, 0},
        {{4, 1, 2}, 3},
    };
    for (const auto& c : cases) {
        // A new object for each row, because the event list is a member and ids left from the
        // previous row would change the proposal.
        TKR_Init init;
        loc_id_t board = L(2, 3);
        for (unsigned char id : c.ids) {
            unsigned char e = id;
            init.SwEventList.emplace_back(board, e, 1u);
        }
        // Events of another cage do not count.
        unsigned char other = 1;
        init.SwEventList.emplace_back(L(2, 4), other, 1u);
        // The argument works both ways: it names the id to look for and, on a miss, comes back
        // holding a free one. 200 is in none of the rows, so each lookup misses.
        unsigned char id = 200;
        auto it = init.locateSwEvent(board, id);
        EXPECT_EQ(int(id), int(c.next)) << "ids " << c.ids.size();
        EXPECT_TRUE(it == init.SwEventList.end());
    }
    TKR_Init init;
    loc_id_t board = L(2, 3);
    // Two events with the same board and id are allowed in the list; their types 1 and 2 tell
    // which one the lookup returned.
    unsigned char a = 7, b = 7;
    init.SwEventList.emplace_back(board, a, 1u);
    init.SwEventList.emplace_back(board, b, 2u);
    unsigned char id = 7;
    auto it = init.locateSwEvent(board, id);
    ASSERT_TRUE(it != init.SwEventList.end());
    EXPECT_EQ(it->eventType, 2u);  // the last such in list order
}

TEST(InitTopology, IntendedTopologyFileTokens)
{
    // A token that is not a plain number counts as 0 and does not fail the read, so "1 x 4" still
    // gives topology 4. Too few tokens, or one of 16 characters, fails the read and leaves the
    // three members at 0. Fifteen characters still fit, and leading zeros do not change the base:
    // the last row gives 16.
    const struct {
        const char* what;
        const char* text;  // null: no file
        unsigned network, planes, topology, result;
        const char* trace;
    } cases[] = {
        {"good", "1 2 4\n", 1, 2, 4, 4, nullptr},
        {"good, more after", "1\t1\n32 extra words\n", 1, 1, 32, 32, nullptr},
        {"missing", nullptr, 0, 0, 0, 0, "TKR_Init::readIntendedTopology: failed to open /opt/lumo/data/tkrSwConfig"},
        {"short", "1 2\n", 0, 0, 0, 0, "TKR_Init::readIntendedTopology: fscanf error"},
        {"empty", "", 0, 0, 0, 0, "fscanf error"},
        {"not a number", "1 x 4\n", 1, 0, 4, 4, nullptr},
        {"no numbers", "a b c\n", 0, 0, 0, 0, nullptr},
        {"negative", "1 -2 4\n", 1, 0, 4, 4, nullptr},
        {"token too long", "1 2 1234567890123456\n", 0, 0, 0, 0, "fscanf error"},
        {"token of 15", "1 2 000000000000016\n", 1, 2, 16, 16, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh root for each row keeps the previous row's file from being found in the
        // "missing" case.
        TempRoot root;
        if (c.text) writeFile(root.at("/opt/lumo/data/tkrSwConfig"), c.text);
        TraceCapture cap;
        TKR_Init init;
        // The return value is the topology itself, so 0 covers both a failed read and a file whose
        // third token converts to 0.
        EXPECT_EQ(init.readIntendedTopology(), c.result) << c.what;
        EXPECT_EQ(init.userNetwork, c.network) << c.what;
        EXPECT_EQ(init.userNumPlanes, c.planes) << c.what;
        EXPECT_EQ(init.userTopology, c.topology) << c.what;
        // A null trace means the text is not checked, not that nothing may be traced.
        if (c.trace) {
            EXPECT_NE(cap.text.find(c.trace), std::string::npos) << c.what << ": " << cap.text;
        }
    }
}

TEST(InitTopology, NamesAndIplDelays)
{
    // The names spell out boards and endpoints, 16 endpoints to an NSB. Number 5 is no known
    // topology and gets a fallback text, never a null pointer.
    const struct {
        unsigned topo;
        const char* name;
    } names[] = {{0, "No topology"},      {1, "1NSB_0ISB_16EP"},    {4, "4NSB_2ISB_64EP"},
                 {32, "32NSB_16ISB_512EP"}, {5, "Undefined topology"}};
    for (const auto& n : names) EXPECT_STREQ(TKR_Init::topoString(n.topo), n.name);
    // The delay follows the product of topology and planes: 1 and 2 give 3, 4 gives 6, 8 and 16
    // give 9, and 32 gives 12. Hence 1 x 2 and 2 x 1 share a row value.
    const struct {
        unsigned topo, planes, delay;
    } delays[] = {{2, 2, 6}, {4, 2, 9}, {16, 2, 12}, {1, 2, 3}, {2, 1, 3}, {8, 2, 9}, {1, 1, 3}};
    for (const auto& d : delays)
        EXPECT_EQ(TKR_Init::iplDelayFor(d.topo, d.planes), d.delay) << d.topo << " x " << d.planes;
}

TEST(InitTopology, WaitingForTopologyRecognition)
{
    // An empty network table means wait, even though a topology was asked for. Otherwise the
    // networks found must number at least the planes wanted and have the intended NSB count: 4 and
    // 8 fail for topology 8 with two planes, while three networks of 8 pass.
    const struct {
        const char* what;
        std::vector<unsigned> nsbs;  // logical NSB count per network entry
        unsigned topology, planes;
        int result;
    } cases[] = {
        {"no network table", {}, 8, 2, RC_TOPO_WAIT},
        {"no topology asked", {8, 8}, 0, 2, RC_NO_TOPO},
        {"as intended", {8, 8}, 8, 2, 0},
        {"too few planes", {8, 8}, 8, 4, RC_BAD_TOPO},
        {"other topology", {4, 8}, 8, 2, RC_BAD_TOPO},
        {"more than asked", {8, 8, 8}, 8, 2, 0},
    };
    for (const auto& c : cases) {
        // devDB is global, so the networks of the previous row have to go before this row's are
        // entered.
        DeviceDB::clearAll();
        // The third number keeps the ratio of the topology names, 16 endpoints per NSB: 8 boards
        // give 128.
        for (unsigned n : c.nsbs) devDB.createNetworkEntry(NetworkTblEntry{1, 2, 1, {0, n, 16 * n}, {}});
        TKR_Init init;
        init.userTopology = c.topology;
        init.userNumPlanes = c.planes;
        EXPECT_EQ(init.waitingForTopoRecognition(), c.result) << c.what;
    }
    DeviceDB::clearAll();
}

TEST(SwitchStates, FlagsPerBoard)
{
    // SwitchData is static and shared by all SwitchStates objects, so entries from elsewhere would
    // upset the size checks below.
    SwitchStates::clearForTest();
    SwitchStates ss;
    // a and a2 differ in chip and type but name the same board, as entries are matched by frame
    // and cage; b is a second board.
    loc_id_t a = L(1, 2, 3), a2 = L(1, 2, 5, ISB), b = L(1, 3);
    EXPECT_FALSE(ss.handleErrors(a));
    EXPECT_FALSE(ss.IsInitialEnable(a));
    ss.setErrorHandling(a, true);  // unknown board: nothing added
    EXPECT_EQ(SwitchStates::SwitchData.size(), 0u);

    ss.addSwitch(a);
    ss.addSwitch(a2);  // same frame and cage: the first location stays
    ASSERT_EQ(SwitchStates::SwitchData.size(), 1u);
    EXPECT_EQ(SwitchStates::SwitchData[0].locid.chip, 3u);
    // A newly added board starts with its initial enable set and its error handling off. Asking
    // through a2 finds the entry that a created.
    EXPECT_TRUE(ss.IsInitialEnable(a2));
    EXPECT_FALSE(ss.handleErrors(a));
    ss.setErrorHandling(a2, true);
    EXPECT_TRUE(ss.handleErrors(a));

    ss.addSwitch(b);
    ss.setUpdatelocids(a, true);
    ss.setUpdatelocids(b, true);
    ss.setUpdatelocids(a, false);  // a multi-write reply of a switch event
    std::vector<loc_id_t> upd;
    ss.getListUpdateLocids(upd);
    // Only b still has its flag set. The assertion stops the test here if the list is empty,
    // before upd[0] is read.
    ASSERT_EQ(upd.size(), 1u);
    EXPECT_TRUE(sameFrameCage(upd[0], b));
    std::vector<loc_id_t> all;
    ss.getSwitchList(all);
    EXPECT_EQ(all.size(), 2u);
    ss.setInitialEnable(b, false);
    EXPECT_FALSE(ss.IsInitialEnable(b));
    SwitchStates::clearForTest();
}

TEST(SwitchStates, UpdatesMergePerChipAndCec)
{
    // Updates are keyed down to the chip, while the CECs inside an update are keyed by frame and
    // cage alone.
    swUpdateList list;
    swUpdate u;
    u.loc = L(1, 2, 4);
    u.portMask = 0x80;
    u.addCecLoc(L(7, 1, 0, SMA));
    u.addCecLoc(L(7, 1, 3, SMA));  // same CEC, other adapter
    EXPECT_EQ(u.CecLocs.size(), 1u);
    // The result is the index of the entry the update ended up in: 0 for the first, 0 again when
    // merged into it, 1 for a new chip.
    EXPECT_EQ(list.includeUpdate(u), 0u);
    swUpdate v = u;
    v.portMask = 0x20;
    v.CecLocs = {L(8, 1, 0, SMA)};
    EXPECT_EQ(list.includeUpdate(v), 0u);
    ASSERT_EQ(list.swList.size(), 1u);
    // The port masks are combined with OR: 0x80 and 0x20 give 0xA0.
    EXPECT_EQ(list.swList[0].portMask, 0xA0);
    EXPECT_EQ(list.swList[0].CecLocs.size(), 1u);  // CECs are not merged here
    swUpdate w = u;
    w.loc = L(1, 2, 5);
    EXPECT_EQ(list.includeUpdate(w), 1u);
    EXPECT_EQ(list.locateSw(L(1, 2, 5)), 1u);
    // A miss returns the list size, here 2 for switches and, on the next line, 1 for CECs.
    EXPECT_EQ(list.locateSw(L(1, 2, 6)), 2u);
    EXPECT_EQ(u.locateCec(L(9, 9)), 1u);
}

TEST(InitLog, TimeStampSyseventAndCecSummary)
{
    const char* oldTz = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; the same call follows the restore, so that later
    // tests see the original zone.
    tzset();
    // The stamp has 18 characters with its trailing blank, 19 with the terminator.
    char buf[20];
    tstamp(buf, 1167797106);  // 3 January 2007, 04:05:06
    EXPECT_STREQ(buf, "01/03/07 04:05:06 ");
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    TraceCapture cap;
    sysevent("abc");
    EXPECT_EQ(cap.text, "SYSEVENT: abc\n");

    // addCec registers a CEC in both CecStates and CecSum, so both static lists must start empty
    // for the two size checks.
    CecStates::clearAll();
    CecSum::sumData.clear();
    CecSum sum;
    sum.addCec(L(4, 1, 0, SMA));
    sum.addCec(L(4, 2, 0, SMA));
    sum.addCec(L(4, 1, 3, SMA));  // announced again
    ASSERT_EQ(CecSum::sumData.size(), 2u);
    EXPECT_EQ(CecStates::CecData.size(), 2u);
    // Counters are found by frame and cage, so the default chip and type of L do not matter.
    // Entries keep the order of adding: this CEC is sumData[1].
    sum.bumpTableDownLoadErrors(L(4, 2));
    sum.bumpTableDownLoadErrors(L(4, 2));
    sum.setTotalSmas(L(4, 1), 8);
    sum.bumpTableDownLoadErrors(L(5, 5));  // not registered: nothing
    EXPECT_EQ(CecSum::sumData[1].tableDownLoadErrors, 2u);
    EXPECT_EQ(CecSum::sumData[0].totalSmas, 8u);
    sum.reset(L(4, 2));
    EXPECT_EQ(CecSum::sumData[1].tableDownLoadErrors, 0u);
    CecStates::clearAll();
    CecSum::sumData.clear();
}

// The adapter trace of a CSP_GETTRACELOG reply: data size at bytes 8-9,
// 16-byte entries from byte 42, four to a line.
TEST(InitReports, AdapterTraceDumpIsBoundedByItsReply)
{
    // The size field includes 32 fixed bytes: 96 leaves 64 bytes of data, or 4 entries, and a size
    // of 10 leaves none. A size above the packet length is refused. Entries are also limited by
    // the bytes present: length 160 has 118 after byte 42, enough for 7 of the 8 entries claimed.
    // Only full groups of four are printed, so 5 or 7 entries make one line.
    const struct {
        const char* what;
        unsigned size, length;
        const char* head;
        size_t lines;
    } cases[] = {
        {"four entries", 32 + 64, 42 + 64, "HCA Trace: data size 64, 4 trace entries\n", 1},
        {"five entries, one line", 32 + 80, 42 + 80, "HCA Trace: data size 80, 5 trace entries\n", 1},
        {"below the fixed part", 10, 100, "HCA Trace: data size 0, 0 trace entries\n", 0},
        {"size past the packet", 200, 100, "dumpHcaTrace: Insane value 200 for trace data size, packet length is 100\n", 0},
        {"entries past the bytes there", 32 + 128, 160, "HCA Trace: data size 128, 7 trace entries\n", 1},
    };
    for (const auto& c : cases) {
        GetTraceLog_MSG m;
        m.hw.length = uint16_t(c.length);
        wire::put16be(m.payload + 8, uint16_t(c.size));
        // Each byte holds its own offset, so the dump shows where it was read from. Starting at 42
        // leaves the size field at bytes 8-9 intact.
        for (unsigned i = 42; i < MSG::PAYLOAD_SIZE; ++i) m.payload[i] = uint8_t(i);
        TraceCapture cap;
        TKR_Init init;
        init.dumpHcaTrace(&m);
        EXPECT_EQ(cap.text.rfind(c.head, 0), 0u) << c.what << ": " << cap.text;
        // The header is a line of its own and is not counted.
        size_t lines = std::count(cap.text.begin(), cap.text.end(), '\n') - 1;
        EXPECT_EQ(lines, c.lines) << c.what;
        if (c.lines == 1) {
            // 0x2a is 42, which proves that the dump starts at the first entry.
            EXPECT_NE(cap.text.find("\n2a2b2c2d"), std::string::npos) << c.what;
        }
    }
}

TEST(InitLists, CleaningKeepsBusyObjects)
{
    TKR_Init init;
    SwitchInit busy(0, 0, 0, 1, 1);
    busy.state = S_ENABLE;
    busy.switch_init_state = 0xFF;
    // An acknowledgement still outstanding keeps this entry, although its switch_init_state
    // already has all eight bits set.
    busy.addACK(JWRITED, 0x34);
    init.SwInitList.push_back(busy);
    SwitchInit done(0, 0, 0, 1, 2);
    done.state = S_INITIALIZED;
    // The bits that came up, 0xF0, and those in error, 0x0F, together fill 0xFF. With nothing left
    // to wait for, the entry is removed.
    done.switch_init_state = 0xF0;
    done.chip_error_mask = 0x0F;
    init.SwInitList.push_back(done);
    SwitchInit waiting(0, 0, 0, 1, 3);
    waiting.state = S_POWERED_ON;
    init.SwInitList.push_back(waiting);
    EXPECT_EQ(init.cleanSwitchList(), 0);
    ASSERT_EQ(init.SwInitList.size(), 2u);
    EXPECT_EQ(init.SwInitList.front().locid.uid, 1u);
    EXPECT_EQ(init.SwInitList.back().locid.uid, 3u);

    CSPInit pending(0, 0, 1, 5, 1);
    pending.state = CSP_INIT;
    pending.cec_state = CSPInit::IPL_READY;
    // The count alone holds the entry: once it is set to 0 below, the same state lets the entry be
    // removed. The return code is 0 both times.
    pending.pendingSendEnables = 1;
    init.CSPInitList.push_back(pending);
    EXPECT_EQ(init.cleanCSPInitList(), 0);
    EXPECT_EQ(init.CSPInitList.size(), 1u);
    init.CSPInitList.front().pendingSendEnables = 0;
    EXPECT_EQ(init.cleanCSPInitList(), 0);
    EXPECT_TRUE(init.CSPInitList.empty());
    // Left in its initial state, this entry is still in progress, and the cleaning reports
    // RC_SMAS_EXIST.
    CSPInit inProgress(0, 0, 1, 5, 2);
    init.CSPInitList.push_back(inProgress);
    EXPECT_EQ(init.cleanCSPInitList(), RC_SMAS_EXIST);
    init.NewCspList.push_back(L(6, 1));
    // With the init list emptied, the entry in NewCspList is the sole reason for the same code.
    init.CSPInitList.clear();
    EXPECT_EQ(init.cleanCSPInitList(), RC_SMAS_EXIST);
    // The stored location has chip 0 and type NSB, so this match shows that frame and cage decide.
    EXPECT_TRUE(init.inNewCspList(L(6, 1, 3, SMA)));
    EXPECT_FALSE(init.inNewCspList(L(6, 2)));

    loc_id_t sma = L(5, 1, 2, SMA);
    SMAEvent fresh(sma);
    fresh.eventType = 1;  // a new adapter not yet started stays
    init.SMAEventList.push_back(fresh);
    // Neither a new adapter nor one with an outstanding acknowledgement, so of the three events
    // this is the one removed.
    SMAEvent finished(L(5, 1, 3, SMA));
    init.SMAEventList.push_back(finished);
    SMAEvent waitingEv(L(5, 1, 4, SMA));
    waitingEv.eventType = 2;
    waitingEv.addACK(SCOM_WRITE, 1);
    init.SMAEventList.push_back(waitingEv);
    EXPECT_EQ(init.cleanSMAEventList(), RC_SMA_MSGS);
    EXPECT_EQ(init.SMAEventList.size(), 2u);
    EXPECT_TRUE(init.locateSMAEvent(sma, 2) != init.SMAEventList.end());
    EXPECT_TRUE(init.locateSMAEvent(sma, 3) == init.SMAEventList.end());
}

// Discovery waits for the boards still being read, not for a board whose
// risers are all uncabled, and drops the boards that failed.
TEST(InitLists, DiscoveryWaitsOnlyForBoardsBeingRead)
{
    TKR_Init init;
    init.SSPsExist = true;
    SwitchInit read(0, 0, 0, 1, 1);
    read.state = S_INIT_STARTED;
    init.SwInitList.push_back(read);
    SwitchInit spare(0, 0, 0, 1, 3);
    spare.state = S_POWERED_ON;  // riser inventory answered, no cabled riser
    init.SwInitList.push_back(spare);
    // A board whose reading has started and one that is powered on with no inventory request open
    // do not hold discovery back.
    EXPECT_TRUE(init.allConnxInfoRcvd());
    init.SwInitList.back().addACK(QRIS, 5);  // its inventory still to come
    EXPECT_FALSE(init.allConnxInfoRcvd());
    // Taking back the same request restores the settled state, so the next refusal is due to the
    // failed board alone.
    init.SwInitList.back().removeACK(QRIS, 5);

    SwitchInit down(0, 0, 0, 1, 5);
    down.state = S_FRAME_DOWN;
    init.SwInitList.push_back(down);
    EXPECT_FALSE(init.allConnxInfoRcvd());
    // Removes the S_FRAME_DOWN entry, which would otherwise keep allConnxInfoRcvd false; the
    // powered-on board, uid 3, is last again.
    init.cleanFailedSwitches();
    ASSERT_EQ(init.SwInitList.size(), 2u);
    EXPECT_EQ(init.SwInitList.back().locid.uid, 3u);
    EXPECT_TRUE(init.allConnxInfoRcvd());
}

}  // namespace

namespace {

// Runs in a directory of its own: the adapter info file is read from the
// working directory.
class InWorkDir {
public:
    explicit InWorkDir(const std::string& dir)
    {
        char b[4096];
        // If the current directory cannot be read, "." is kept, and the destructor's chdir then
        // leaves the process where it is.
        old = getcwd(b, sizeof b) ? b : ".";
        // The result is ignored because the directory may exist already; a real failure shows in
        // the chdir check. Just the last path component is created, so its parent must exist.
        mkdir(dir.c_str(), 0755);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InWorkDir() { EXPECT_EQ(chdir(old.c_str()), 0); }

private:
    std::string old;
};

// Every request the INIT task queued, from both queues it can be on (a
// refused one comes back to INIT).
std::vector<MSG*> takeQueued()
{
    // The caller takes over the messages and deletes them. They are grouped by queue, OUTPUT
    // before INIT, so their order is not necessarily the order of sending.
    std::vector<MSG*> out;
    // A zero timeout keeps GetMsg from blocking.
    timeval none = {0, 0};
    for (int q : {OUTPUT_MSGQ, INIT_MSGQ}) {
        MSG* m = nullptr;
        while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.push_back(m);
    }
    return out;
}

TEST(InitCecDumps, AdapterInfoFile)
{
    // Return code 1 means no file, 2 a bad line; a bad line also discards the good ones before it.
    // A line with 1 in its fourth column is a primary and is moved to the end: 0, 1, 4 with
    // primary 1 gives 0, 4, 1. Of two primaries only the later is kept, so chip 0 is missing in
    // the second row.
    const struct {
        const char* what;
        const char* text;  // null: no file
        int rc;
        std::vector<int> chips;
    } cases[] = {
        {"good", "0 16 17 0 1\n1 17 16 1 1\n4 18 19 0 0\n", 0, {0, 4, 1}},
        {"last primary wins", "0 16 17 1 1\n1 17 16 1 1\n2 3 4 0 1\n", 0, {2, 1}},
        {"missing", nullptr, 1, {}},
        {"malformed line", "0 16 17 0 1\n1 17 x 0 1\n", 2, {}},
        {"short line", "0 16 17 0\n", 2, {}},
    };
    for (const auto& c : cases) {
        TempRoot root;
        // Declared after root, so it is destroyed first: the process leaves the directory before
        // the TempRoot goes away.
        InWorkDir wd(root.at("/tmp/work"));
        // The file name carries the frame and cage passed to the reader below, 5 and 1.
        if (c.text) writeFile(root.at("/tmp/work/tkrtest.TODinfo.f5-1"), c.text);
        std::vector<sma_info> out;
        TraceCapture cap;
        EXPECT_EQ(readSMAinfo_from_file(5, 1, out), c.rc) << c.what;
        std::vector<int> chips;
        for (const auto& s : out) chips.push_back(s.sma_chip);
        EXPECT_EQ(chips, c.chips) << c.what;
        if (c.rc == 2) {
            EXPECT_NE(cap.text.find("Error on line"), std::string::npos) << c.what;
        }
    }
}

TEST(InitCecDumps, TableWritesOfTheTestRoutines)
{
    TempRoot root;
    InWorkDir wd(root.at("/tmp/work"));
    // Requests left in the global queues by earlier tests would spoil the counts below.
    for (MSG* m : takeQueued()) delete m;

    // A malformed info file: no table request at all.
    writeFile(root.at("/tmp/work/tkrtest.TODinfo.f5-1"), "0 16 x 0 1\n");
    EXPECT_EQ(WriteAdapterInitTables(5, 1, 0, 1), 1);
    EXPECT_TRUE(takeQueued().empty());

    // The malformed file is still in place, yet this succeeds: clearing the table does not depend
    // on the adapter info.
    EXPECT_EQ(ZeroLIDs(5, 1), 0);
    std::vector<MSG*> reqs = takeQueued();
    // Window begin, MP flags open/write/close, init table open, 8 writes,
    // close, window end.
    EXPECT_EQ(reqs.size(), 15u);
    unsigned tableRequests = 0;
    for (MSG* m : reqs) {
        EXPECT_EQ(m->hw.loc.type, unsigned(SMA));
        // Picks out the table requests: the 15 less the begin and end of the window leave 13.
        if (m->hw.user1 == 32) ++tableRequests;
        delete m;
    }
    EXPECT_EQ(tableRequests, 13u);

    // The adapters the file names present get their records in table 4, and
    // only then is the table marked valid; with none, nothing is written.
    const struct {
        const char* file;
        unsigned records;
    } cases[] = {{"0 16 17 0 1\n1 17 16 1 1\n2 18 19 0 0\n", 14}, {"2 18 19 0 0\n", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(root.at("/tmp/work/tkrtest.TODinfo.f5-1"), c.file);
        EXPECT_EQ(WriteAdapterInitTables(5, 1, 0, 1), 0);
        unsigned bytes = 0;
        bool flags = false;
        for (MSG* m : takeQueued()) {
            // The file id is read at payload byte 8 for each message, but the byte count at 16
            // only for writes to table 4.
            const unsigned file = wire::get32be(&m->payload[8]);
            if (m->hw.msgtype == CSP_WRITETBL && file == 4) bytes += wire::get32be(&m->payload[16]);
            flags = flags || file == 3;
            delete m;
        }
        // Records are 32 bytes long, so 14 of them make 448 bytes, however they are split over the
        // writes.
        EXPECT_EQ(bytes, c.records * 32u);
        // File 3 holds the flags that mark the table valid; it must stay untouched when no adapter
        // is present.
        EXPECT_EQ(flags, c.records != 0);
    }
}

}  // namespace

namespace {

TEST(InitCecDumps, InitTableDumpDecodesLocationsAndIds)
{
    ReadTableEntries_MSG m;
    m.fileid = 4;
    m.hw.loc.frame = 5;
    // The uid is what the heading prints as the cage.
    m.hw.loc.uid = 3;
    MP_Regs_Cmd_t mac, phys, other;
    mac.SCOMaddr = 0x23000;
    // Network 1, plane 1, type SMA, frame 5, cage 3 (adapter form: bits
    // 8-11 of the location), chip 2: in bits 20-51 of the value.
    uint64_t loc = (1ull << 29) | (1ull << 28) | (1ull << 24) | (5ull << 12) | (3ull << 8) | 2;
    // Shifting by 20 puts the chip at bit 20, the cage at bit 28 and the frame at bit 32 of the
    // register value.
    mac.regval = loc << 20;
    phys.SCOMaddr = 0x2b000;
    // The top four bits are the network and the next twelve the endpoint id: 37 is 0x25, hence
    // 1025 at the front of the printed value.
    phys.regval = (1ull << 60) | (37ull << 48);
    // An address the decoder does not know; it is printed in decimal, 74565.
    other.SCOMaddr = 0x12345;
    MP_Regs_Cmd_t recs[] = {mac, phys, other};
    for (int i = 0; i < 3; ++i) recs[i].encode(m.payload + 20 + 32 * i);
    // Points into the message's own payload, 20 bytes in, where the records were encoded. The 96
    // bytes at 32 per record give the three elements in the heading.
    m.dataoffset = m.payload + 20;
    m.bytecount = 3 * 32;
    TraceCapture cap;
    PrintTable(&m, 2);
    EXPECT_NE(cap.text.find("MP_Regs LID entry 2 for frame 5 cage 3. Computed num_elements = 3\n"), std::string::npos)
        << cap.text;
    EXPECT_NE(cap.text.find("nw 01 plane 01 type 01 frame 0005 cage 0003 chip 02\n"), std::string::npos) << cap.text;
    EXPECT_NE(cap.text.find("Physical ID: 1025000000000000 nw 01 epid 0037\n"), std::string::npos) << cap.text;
    EXPECT_NE(cap.text.find("Unknown register 74565\n"), std::string::npos) << cap.text;
    m.fileid = 3;  // only the init table is decoded
    cap.text.clear();
    PrintTable(&m, 2);
    EXPECT_TRUE(cap.text.empty());
}

}  // namespace

namespace {

TEST(InitReports, SnapshotCountsBoardsNetworksAndCecs)
{
    DeviceDB::clearAll();
    CecStates::clearAll();
    CecSum::sumData.clear();
    devDB.createDeviceAndLinkEntries(1, 1, NSB);
    devDB.setStatuses(1, 1, INITIALIZED);
    // Set after the board-wide status, so that one port differs: of 16 switch-to-switch links, 15
    // are good and one is both bad and miswired.
    devDB.setStatus(L(1, 1, 0), 2, MISWIRED);
    devDB.createNetworkEntry(NetworkTblEntry{1, 1, 1, {0, 1, 16}, {0, 1, 0}});
    loc_id_t sma = L(7, 2, 0, SMA);
    devDB.createSMAEntries(sma);
    loc_id_t affil[8];
    affil[0].network = 1;
    devDB.updateExpectedNwPlane({sma}, affil);
    // The network is filled in before the endpoint map entry is made; the report's EPmap count of
    // 1 comes from that entry.
    sma.network = 1;
    EPmap.addToMap(sma, 3, 3);
    // The CEC has to be registered before its counters are set, as calls for an unknown one have
    // no effect.
    CecSummary.addCec(L(7, 2, 0, SMA));
    CecSummary.setTotalSmas(L(7, 2), 1);
    CecSummary.bumpTableDownLoadErrors(L(7, 2));

    TKR_Init init;
    init.state = PROCESS_SMAS;
    init.idNetworksRC = 0;
    // The flag is a request for the report, and summaryReport clears it once it has printed.
    printSummary = true;
    TraceCapture cap;
    init.summaryReport();
    EXPECT_FALSE(printSummary);
    const std::string dashes(82, '-');
    const char* const lines[] = {
        "                       Initialization Snapshot\n",
        "Current Initialization state: PROCESS_SMAS\nTopology Recognition has not run\n",
        "Total switch boards: 1\tUninitialized switch boards: 0\tTotal Miswires: 1\n",
        "\nNetwork Identification has run. Last idNetworks() rc: 0\n",
        "Networks defined: 1\nNetwork 1: 1 planes\n\n",
        "\nSwitch Link summary:\nf1-1 Good: s2s 15\tonboard 32\tsw-to-sma 16\tBad: s2s 1\tonboard 0\tsw-to-sma 0\tmiswired 1\n",
        "\nCEC summary:\nCEC f7-2 state: Unknown\t\tDownload errors: 1 Ucode level: \n",
        "    SMAs total 1\tin EPmap 1\n",
    };
    EXPECT_EQ(cap.text.rfind(dashes + "\n", 0), 0u);
    size_t at = 0;
    for (const char* l : lines) {
        size_t p = cap.text.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << cap.text;
        // The next search begins where this text starts, not where it ends. That still enforces
        // the order, but lets neighbouring texts share a newline.
        at = p;
    }
    // The last 83 characters are the closing rule of 82 dashes and its newline.
    EXPECT_EQ(cap.text.substr(cap.text.size() - 83), dashes + "\n");
    DeviceDB::clearAll();
    CecStates::clearAll();
    CecSum::sumData.clear();
}

}  // namespace
