// TK_INTERNAL: the route manager's engineering menu.

#include "RouteMenu.h"

#include <chrono>
#include <list>
#include <thread>
#include <vector>

#include "CecStates.h"
#include "DeviceDB.h"
#include "DlBook.h"
#include "DlTableIO.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RouteUnitTest.h"
#include "RtMlt.h"
#include "RtModel.h"
#include "RtPathTable.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

// Milliseconds option 12 sleeps between subtable reads. It pauses after subtables 0, 1 and 2 but
// not after 3, so the default costs 3 x 2000 ms = 6 s with the window held open.
unsigned uploadPauseMs = 2000;

constexpr unsigned short MENU_WINDOW_SECONDS = 1800;
constexpr unsigned SYSINFO_MASK = 0xE0000000;
constexpr unsigned char CORR_MENU_READ = 9;
// A table of an adapter holds this many entries per subtable: an option
// never reads or writes past it into the next subtable or adapter.
constexpr int TABLE_ENTRIES = int(rttable::ROUTE_ENTRIES);
constexpr int SWITCH_PORTS = 8;
constexpr int ADAPTERS_PER_CEC = 8;
// Inclusive bound: path options 0 to 8 are accepted, nine in all, matching the list the menu
// prints under option 6.
constexpr int LAST_PATH_VARIANT = 8;
// Inclusive as well: subtables are numbered 0 to 3, so range tests use "greater than" here but
// "greater or equal" with the port and chip counts.
constexpr int LAST_SUBTABLE = 3;

// Options that run between takeWindow and giveWindow. The range also takes in the unused options
// 8, 9, 10 and 21, which therefore open and give back a window although they only trace. run()
// asks twice, before and after the option, so the answer must depend on nothing the option can
// change.
bool windowOption(int o) { return o >= 2 && o <= 21; }
bool isSwitch(unsigned type) { return type == NSB || type == ISB; }

// What an option needs to be run at all.
enum Need : unsigned {
    NONE = 0,
    ADAPTER = 1,    // a known adapter (the database's type), chip 0-7
    ENDPOINT = 2,   // ... with an endpoint id and scn inside the model
    MODEL = 4,      // the route model exists
    BOARD = 8,      // a known switch chip (its board)
    LINK = 16,      // a known switch link end: the input value is its port
};

// Gives the preconditions as a bit set that accepted() tests one by one. An option in the window
// range without a case of its own, such as 5 or 18, still needs a known adapter. Options 0 and 30,
// and numbers the menu does not have, need nothing and go through to runOption, which reports the
// unknown ones. A new option that dereferences RtTable must be given MODEL here.
unsigned needsOf(int option, int input)
{
    switch (option) {
    case 1: return BOARD;
    case 2: return ADAPTER | ENDPOINT | MODEL;
    case 6: return ADAPTER | ENDPOINT | MODEL;
    case 22: return BOARD;
    case 24: return ADAPTER | MODEL;
    case 25:
    case 26:
    case 27: return ADAPTER | ENDPOINT;
    case 23:
    case 28:
    case 29:
    case 34: return ADAPTER;
    // Only input 1 works on the addressed adapter and dereferences RtTable. Input 2 and the
    // listing ignore the location, so they must not be refused for a bad one.
    case 31: return input == 1 ? ADAPTER | MODEL : NONE;
    case 32:
    case 33: return LINK;
    default: return windowOption(option) ? ADAPTER : NONE;
    }
}

// One TK_INTERNAL request.
class Menu {
public:
    Menu(TKR_Route& r, const Tkr_MSG& t)
        : R(r), log(rtLog()), loc(t.hw.loc), option(t.hw.user1), input(int(t.hw.vport))
    {
    }
    void run();

private:
    bool accepted();
    bool refuseLocation(const char* why);
    bool refuseInput(const char* what);
    void takeWindow();
    void giveWindow();
    unsigned windowGen = 0;   // of the use takeWindow took
    void runOption();
    void statistics();
    void routesFromFile(unsigned char origin, unsigned char commitFlag);
    void pathsFromFile();
    void deltaPaths();
    void deltaList();
    void createDeltas();
    void switchLink(status_t st, bool up);
    void menuMlt(bool download);

    TKR_Route& R;
    RouteLogging& log;
    loc_id_t loc;
    int option;
    int input;
    // Number of entries to read back, used by the upload options 11, 12, 13 and 18; run() sets it.
    int count = 0;
    // Both are 0 when the lookup failed, which is also a valid id: test epKnown before relying on
    // them.
    unsigned short scn = 0, epId = 0;
    bool epKnown = false;
    // The routeIO kept in the download bookkeeping, returned by reference so that the menu shares
    // it with the other handlers. menuMlt uses a temporary routeIO instead.
    routeIO& io() { return downloads(R).io; }
    routeUnitTest UT;
};

// Carries one request from start to end. The endpoint lookup comes first because accepted() judges
// its result; accepted() comes before the first write to the route manager, so a refusal leaves
// internalStore as it was. The window is taken only after that and given back on every path out of
// runOption, which is why the options may simply return early.
void Menu::run()
{
    log.RouteTrace(loc, "Internal.", RT_L2 | RT_LOC_AFTER);
    log.Trace("Internal: case=%d  inputVal=%d", RT_L2, option, input);
    epKnown = R.DB->getEP(loc, scn, epId) == 0;
    // Not fatal by itself: only options with the ENDPOINT need are refused for it. The ids are
    // zeroed so that nothing half filled in is traced or used.
    if (!epKnown) {
        log.Trace("Internal: ERROR getEP() failure", RT_L1);
        scn = 0;
        epId = 0;
    }
    log.Trace("Internal: epId=%d  scn=%d", RT_L2, int(epId), int(scn));
    if (!accepted()) return;
    // Set before runOption because several options pass internalStore on instead of input. It
    // belongs to the route manager and outlives this object, so the value stays until a later
    // request or handler changes it.
    R.internalStore = input;
    // An explicit input wins, then the endpoint count, then 32 when no endpoints are known. Input
    // 12 reads 12 entries; input 0 with 48 endpoints reads 48.
    count = input != 0 ? input : R.NumTotalEndPts != 0 ? R.NumTotalEndPts : 32;
    if (windowOption(option)) takeWindow();
    runOption();
    if (windowOption(option)) giveWindow();
}

// Returns false in every case, so that accepted() can trace the reason and refuse in one
// statement. It prints the location as the message gave it.
bool Menu::refuseLocation(const char* why)
{
    log.Trace("Internal - ERROR. Option %d refused, %s.", RT_L1, option, why);
    log.RouteTrace(loc, "Internal - refused loc: ", RT_L1 | RT_LOC_AFTER);
    return false;
}

// Counterpart of refuseLocation for a bad input value: same false result, but the trace shows the
// number instead of the location.
bool Menu::refuseInput(const char* what)
{
    log.Trace("Internal - ERROR. Option %d refused, %s %d out of range.", RT_L1, option, what, input);
    return false;
}

// The location and the input value, before anything is sent or changed.
bool Menu::accepted()
{
    // The order of the tests matters: existence and type come first, then the model and endpoint,
    // and the input ranges last, since those are measured against the endpoint count.
    const unsigned need = needsOf(option, input);
    DeviceDB db;
    // The lookup works on a copy. The type tests below read the copy, while loc stays as the
    // message carried it for the traces and requests.
    loc_id_t known = loc;
    const bool exists = db.DeviceChipExists(known) == 0;
    if ((need & ADAPTER) && (!exists || known.type != SMA || int(loc.chip) >= ADAPTERS_PER_CEC))
        return refuseLocation("not a known adapter");
    // Only window options need the CEC registered, as they count a use on it. Option 28 may still
    // ask for the count of any known adapter.
    if ((need & ADAPTER) && windowOption(option) && CecStates().getWindowUseCount(loc) == CecStates::NOT_REGISTERED)
        return refuseLocation("CEC not known");
    // deltaPaths, createDeltas and option 24 dereference RtTable without a test of their own and
    // rely on this one.
    if ((need & MODEL) && !R.RtTable) return refuseLocation("no route tables yet");
    if ((need & ENDPOINT) && !epKnown) return refuseLocation("no endpoint");
    // Ids count from 0, so with 32 endpoints 31 is the last one accepted. With no endpoints every
    // id is refused.
    if ((need & ENDPOINT) && (int(epId) >= R.NumTotalEndPts || int(scn) >= R.NumTotalEndPts))
        return refuseLocation("endpoint outside the topology");
    if ((need & BOARD) && (!exists || !isSwitch(known.type))) {
        // The MLT read keeps its own text for a location that is no switch.
        if (option == 22) log.Trace("Internal - ERROR. Not a Switch", RT_L1);
        return refuseLocation("not a switch");
    }
    if (need & LINK) {
        if (!exists || !isSwitch(known.type)) return refuseLocation("not a switch");
        // The range test must stand before getStatus: the port is cast to unsigned there, and -1
        // would become a huge port number. A port whose status is 0 is refused like one out of
        // range.
        if (input < 0 || input >= SWITCH_PORTS || db.getStatus(loc, unsigned(input)) == 0)
            return refuseInput("port");
    }
    const int n = R.NumTotalEndPts;
    switch (option) {
    case 3:
    case 4:
    case 24:
        // For options 3 and 4 this also makes sure that routesFromFile has at least one index to
        // write, as a start of n - 1 still leaves the last endpoint.
        if (input < 0 || input >= n) return refuseInput("index");
        break;
    case 25:
        if (input < 0 || input >= n) return refuseInput("new scn");
        break;
    case 6:
        if (input < 0 || input > LAST_PATH_VARIANT) return refuseInput("path option");
        break;
    case 20:
        // Copies the first NumTotalEndPts entries: there must be some.
        if (n <= 0 || n > TABLE_ENTRIES) return refuseLocation("no endpoints");
        break;
    case 26:
        if (input < 0 || input > LAST_SUBTABLE) return refuseInput("table");
        break;
    case 11:
    case 12:
    case 13:
    case 18:
        // A count rather than an index, so TABLE_ENTRIES itself is allowed: it reads exactly one
        // full subtable. Zero is allowed too and selects the default count.
        if (input < 0 || input > TABLE_ENTRIES) return refuseInput("count");
        // With input 0, run() will take the endpoint count instead, so that number has to fit the
        // subtable as well.
        if (input == 0 && n > TABLE_ENTRIES) return refuseInput("count");
        break;
    // The remaining options have no range tested here. Options 20 and 23 treat the input as a
    // switch, 31 lists for values it does not know, and 30 leaves the judgement to setTraceLevel.
    default: break;
    }
    return true;
}

// Every menu download runs inside a window of its own use; the begin
// request goes out whatever the count, so the service processor extends a
// window that is already open.
void Menu::takeWindow()
{
    // The generation stored in windowGen identifies this use; giveWindow hands it back so that
    // endWindow ends this use and not a later one.
    CecStates().beginWindow(loc, &windowGen);
    pktRt.CspBeginDownload(loc, MENU_WINDOW_SECONDS, 0, 0);
    pktRt.QueueRequests(0);
}

// The end request goes out only when the count drops to 0. If another download still holds a use,
// say the count goes from 2 to 1, ending the window here would close it under that download's
// writes.
void Menu::giveWindow()
{
    if (CecStates().endWindow(loc, windowGen) == 0) {
        log.Trace("%s - Internal - Calling CspEndDownload for f%d-%d", RT_L2, R.timeStamp(), loc.frame, loc.uid);
        // Queued behind the option's requests.
        pktRt.CspEndDownload(loc);
        pktRt.QueueRequests(0);
    } else {
        log.Trace("%s - Internal - f%d-%d still in use.", RT_L2, R.timeStamp(), loc.frame, loc.uid);
    }
}

// Dispatches an accepted request. Locations, ranges and the model pointer are not tested again
// here, so a new case must have its needs in needsOf and its input range in accepted().
void Menu::runOption()
{
    CecStates cs;
    switch (option) {
    case 0: statistics(); break;
    case 1: menuMlt(true); break;
    case 2:
        log.Trace("Internal - Manual Flash Route download.", RT_L2);
        // The addressed adapter's own routes, never those another handler
        // left in AR.
        if (R.adapterTables(loc, "Internal") >= 0) io().downloadRoutes(R.AR, loc, R.NumTotalEndPts, 1, R.routeMagic);
        break;
    case 3:
        log.Trace("Internal - route download from file to adapter. Start index: %d", RT_L2, input);
        // The two arguments are the origin and the commit flag: 2 and 2 address the adapter, 1 and
        // 1 in the next option the flash.
        routesFromFile(2, 2);
        break;
    case 4:
        log.Trace("Internal - route download from file to flash. Start index: %d", RT_L2, input);
        routesFromFile(1, 1);
        break;
    case 5: pathsFromFile(); break;
    case 6: deltaPaths(); break;
    case 7:
        log.Trace("Internal - Calling HCA trace", RT_L2);
        pktRt.GetTraceLog(loc, 0);
        pktRt.QueueRequests(0);
        break;
    case 8:
    case 9:
    case 10:
    case 21: log.Trace("Internal - Unused", RT_L2); break;
    case 11:
        log.Trace("Internal - Manual Flash Path Upload", RT_L2);
        io().uploadPaths(loc, count);
        break;
    case 12:
        log.Trace("Internal - Delta routes manual adapter upload.", RT_L2);
        for (int t = 0; t < 4; ++t) {
            io().uploadDeltas(loc, 0, 0, t, count, CORR_MENU_READ);
            // The service processor takes one subtable read at a time.
            if (t < 3) std::this_thread::sleep_for(std::chrono::milliseconds(uploadPauseMs));
        }
        break;
    case 13:
        log.Trace("Internal - Delta paths manual adapter upload.", RT_L2);
        // The third argument tells routes (0, as in option 12) from paths (1). Paths have one
        // table, so a single read does and no pause is needed.
        io().uploadDeltas(loc, 0, 1, 0, count, CORR_MENU_READ);
        break;
    case 14:
    case 15:
    case 16:
    case 17: {
        // Route (0) or path (1) valid word, 1 or 0.
        static const struct {
            const char* text;
            int flag, type;
        } k[4] = {{"Internal - Manual route MPflag adapter download - 1", 1, 0},
                  {"Internal - Manual route MPflag adapter download - 0", 0, 0},
                  {"Internal - Manual path MPflag adapter download - 1", 1, 1},
                  {"Internal - Manual path MPflag adapter download - 0", 0, 1}};
        log.Trace(k[option - 14].text, RT_L2);
        // The table is indexed by option - 14, so its rows must stay in option order. Option 16
        // gives row 2: flag 1, type 1, which sets the path valid word.
        io().downloadMPflags(loc, k[option - 14].flag, k[option - 14].type, 0);
        break;
    }
    case 18:
        log.Trace("Internal - Manual Flash Route Upload", RT_L2);
        for (int t = 0; t < 4; ++t) {
            log.Trace("Internal - uploading Route. table=%d", RT_L2, t);
            io().uploadRoutes(loc, count, t);
        }
        break;
    case 19:
        log.Trace("Internal - uploading Route MP_flags", RT_L2);
        io().uploadMPflags(loc, 0);
        log.Trace("Internal - uploading Path MP_flags", RT_L2);
        io().uploadMPflags(loc, 1);
        break;
    case 20:
        log.Trace(input != 0 ? "Internal - updating Routes from Flash" : "Internal - updating Paths from Flash", RT_L2);
        // Any input other than 0 selects routes. The copy runs from entry 0 over NumTotalEndPts
        // entries, a number accepted() has already held between 1 and the subtable size.
        io().updateHWfromFlash(loc, input != 0 ? routeIO::ROUTE : routeIO::PATH, 0, R.NumTotalEndPts,
                               dlcorr::FROM_FLASH);
        break;
    case 22: menuMlt(false); break;
    case 23:
        log.Trace("Internal - Sending GetCspSysInfo to frame: f%d-%d", RT_L2, loc.frame, loc.uid);
        // Set before the request is queued, so that it is in place when the reply arrives. It
        // stays set after the menu is done; input 0 clears it again.
        R.activeReroute = input > 0;
        pktRt.GetCspSysInfo(loc, SYSINFO_MASK);
        pktRt.QueueRequests(0);
        break;
    case 24:
        log.Trace("Internal - Sending SmaPATHERR to Routing", RT_L2);
        UT.sendSmaPathErr(loc, R.internalStore, R.RtTable->DeltaRoutes);
        break;
    case 25:
        log.Trace("Internal - Sending SmaRECABLE to Routing", RT_L2);
        UT.sendSmaRecable(loc, epId, scn, R.internalStore);
        break;
    case 26:
        log.Trace("Internal - Sending SmaRouteParity to Routing", RT_L2);
        UT.sendSmaRouteParity(loc, epId, R.internalStore);
        break;
    case 27:
        log.Trace("Internal - Sending SmaLinkUp to Routing", RT_L2);
        UT.sendSmaLinkUp(loc, epId, R.internalStore);
        break;
    case 28:
        log.Trace("Internal - Getting download window use_count", RT_L2);
        log.Trace("Internal - f%d-%d use_count: %d", RT_L2, loc.frame, loc.uid, cs.getWindowUseCount(loc));
        break;
    case 29:
        log.Trace("Internal - Calling endWindow()", RT_L2);
        // Takes a use off the count without naming a generation, and prints what is left. Unlike
        // giveWindow it sends no end request to the service processor, even when the count reaches
        // 0.
        log.Trace("Internal - f%d-%d use_count: %d", RT_L2, loc.frame, loc.uid, cs.endWindow(loc));
        break;
    case 30:
        log.Trace("Internal - Calling setTraceLevel()", RT_L2);
        if (log.setTraceLevel(R.internalStore) == 0)
            log.Trace("Internal - Trace Level set to: %d", RT_L1, R.internalStore);
        else
            log.Trace("Internal - ERROR. Bad Trace Level: %d", RT_L1, R.internalStore);
        break;
    case 31:
        log.Trace("Internal - deltaProcessing.", RT_L2);
        // Input 1 creates deltas and 2 downloads them, as two separate requests. Every other
        // value, negative ones included, falls to the listing.
        if (input == 1)
            createDeltas();
        else if (input == 2)
            downloads(R).deltaProcessing(dlcorr::DELTA_IO);
        else
            deltaList();
        break;
    case 32: switchLink(INITIALIZED, true); break;
    case 33: switchLink(ERROR_THRESHOLD_REACHED, false); break;
    case 34:
        log.Trace("Internal - Sending SmaPathChk to Routing", RT_L2);
        UT.sendSmaPathChk(loc);
        break;
    default: log.Trace("Internal - Unsupported manual download option.", RT_L1); break;
    }
}

// Reads a switch board's MLT back or writes it from the model. For the read, the client queue is
// keyed by frame and uid in one number: frame 3, uid 5 gives 3 x 256 + 5 = 773.
void Menu::menuMlt(bool download)
{
    if (!download) {
        log.Trace("Internal - Manual Switch MLT Upload", RT_L2);
        // The read is the menu's: its reply answers no client, and the
        // clients of the board's status requests keep their turns.
        R.mltClients[uint32_t(loc.frame) << 8 | loc.uid].push_back(-1);
        // Sent after the -1 entry is queued, so the reply finds its place in the board's client
        // list.
        routeIO().uploadMLT(loc);
        return;
    }
    log.Trace("Internal - MLT manual switch download.", RT_L2);
    unsigned short swnum = 0;
    R.DB->getSwNum(loc, swnum);
    log.Trace("Internal -  SwNum=%d", RT_L2, int(swnum));
    log.RouteTrace(loc, "  For loc: ", RT_L2 | RT_LOC_AFTER);
    std::vector<unsigned int> values;
    // values stays empty both when there is no MLT object and when the switch has no entry, so the
    // one test below covers both.
    if (R.MLT) R.MLT->getMltEntry(swnum, values);
    if (values.empty()) {
        log.Trace("Internal - ERROR. No MLT's to download.", RT_L1);
        return;
    }
    routeIO().downloadMLT(loc, values);
}

void Menu::routesFromFile(unsigned char origin, unsigned char commitFlag)
{
    std::vector<uint64_t> routes;
    int words = 0;
    if (io().getRoutesFromFile(routes, words) != 0) return;
    // The file holds the four subtables together, so a quarter of its words belongs to each: 400
    // words are 100 entries per subtable.
    const int amt = words / 4;
    std::vector<int> indices;
    // One index for each endpoint from the start index to the last. With 32 endpoints and input 30
    // these are 30 and 31.
    for (int i = input; i < R.NumTotalEndPts; ++i) indices.push_back(i);
    // Each index gets amt entries in every subtable: none may run past the
    // subtable into the next one (or, from subtable 3, the next adapter).
    if (!indices.empty() && indices.back() + amt > TABLE_ENTRIES) {
        log.Trace("Internal - ERROR. Option %d refused, %d routes from index %d do not fit the table.", RT_L1, option,
                  amt, indices.back());
        return;
    }
    io().downloadDeltaRoutes(loc, routes, indices, amt, origin, commitFlag);
    // Replaces the start index run() stored there with the entries per subtable, but only once the
    // download has been issued; the early returns leave the input in place.
    R.internalStore = amt;
}

void Menu::pathsFromFile()
{
    log.Trace("Internal - Delta paths adapter dl from file.", RT_L2);
    std::vector<uint64_t> paths;
    int words = 0;
    if (io().getPathsFromFile(paths, words) != 0) return;
    // Refuses an empty file as well as one longer than the table; exactly TABLE_ENTRIES words
    // still fit, with the last index one below that.
    if (words <= 0 || words > TABLE_ENTRIES) {
        log.Trace("Internal - ERROR. Option %d refused, %d paths do not fit the table.", RT_L1, option, words);
        return;
    }
    // The words are the table from destination 0 on: one index each.
    std::vector<int> indices;
    for (int d = 0; d < words; ++d) indices.push_back(d);
    io().downloadDeltaPaths(loc, paths, indices);
    R.internalStore = words;
}

// Builds one path word per destination from the adapter's path table, in the variant chosen by the
// input (0 to 8), and downloads them as deltas.
void Menu::deltaPaths()
{
    log.Trace("Internal - Delta Path adapter download.", RT_L2);
    // The addressed adapter's own path table, and its own endpoint id as
    // the words' source.
    RouteGeneration& rt = *R.RtTable;
    // accepted() compared the id with the endpoint count, not with the size of this vector, so it
    // is tested again before indexing.
    if (epId >= rt.path_tbl_ptr.size()) return;
    // The table is generated on first use and kept in the model. A negative result means it could
    // not be built: nothing is sent, and run() still gives the window back.
    if (!rt.path_tbl_ptr[epId] && rt.generatePathTable(epId) < 0) return;
    R.PT = rt.path_tbl_ptr[epId];
    std::vector<uint64_t> paths;
    std::vector<int> indices;
    const int n = R.NumTotalEndPts < TABLE_ENTRIES ? R.NumTotalEndPts : TABLE_ENTRIES;
    for (int d = 0; d < n; ++d) {
        // paths and indices grow together: word k belongs to the destination in indices[k].
        // internalStore holds the variant, as run() has just copied the input there.
        paths.push_back(R.PT->getPathDelta(epId, d, R.internalStore));
        indices.push_back(d);
    }
    io().downloadDeltaPaths(loc, paths, indices);
}

// Has every other adapter with route tables get its routes towards the addressed adapter modified,
// as smaRecable does for an adapter that moved. Nothing is sent from here; input 2 runs the
// download.
void Menu::createDeltas()
{
    log.Trace("Internal - create.", RT_L2);
    if (R.RtTable->needNewRoutes(1) < 0) log.Trace("Internal. ERROR in needNewRoutes", RT_L1);
    // RtTblValid is shared with the other handlers, so entries one of them left behind must go
    // before it is filled, or they would get deltas too.
    R.RtTblValid.clear();
    if (R.DB->getRtTblValid(1, R.RtTblValid) != 0) log.Trace("Internal - No adapter has route tables yet.", RT_L2);
    // The addressed adapter is the target of the deltas, so it is passed over itself.
    for (loc_id_t L : R.RtTblValid)
        if (!dlloc::sameLoc(L, loc)) R.RtTable->modifyAdapterRoutes(L, loc, 1);
}

void Menu::deltaList()
{
    // needsOf asks for no model when the input selects the listing, so the pointer has to be
    // tested here.
    if (!R.RtTable || R.RtTable->DeltaRoutes.empty()) {
        log.Trace("Internal. DeltaRoutes list is empty.", RT_L1);
        return;
    }
    int i = 0;
    for (const deltaRoutes& d : R.RtTable->DeltaRoutes) log.RouteTrace(d.deltaLoc, "%d - SMA: ", RT_L1 | RT_LOC_AFTER, ++i);
}

void Menu::switchLink(status_t st, bool up)
{
    log.Trace(up ? "Internal - Sending SwitchLinkUp to Routing" : "Internal - Sending SwitchLinkDown to Routing", RT_L2);
    // The database is changed before the event is sent, so that whoever handles the event already
    // finds the new link status there.
    DeviceDB().setStatus(loc, unsigned(input), st);
    if (up)
        UT.sendSwitchLinkUp(loc, R.internalStore);
    else
        UT.sendSwitchLinkDown(loc, R.internalStore);
}

// Prints the bookkeeping as it stands and then the option list. It changes nothing but
// internalStore.
void Menu::statistics()
{
    DlBook& b = downloads(R);
    const unsigned L = RT_L1 | RT_LOC_AFTER;
    // Counts every entry of a list, printed or not, so a number means the same position in each
    // section over finishedLocs. With success, failure, success, the first section shows 1 and 3
    // and the failed one shows 2.
    int i = 0;
    log.Trace("\nInternal - List of successfully downloaded SMA's", RT_L1);
    log.Trace("\t\t\tLoc\t\t\t\tEpId", RT_L1);
    for (const routeLocs& r : b.finishedLocs) {
        ++i;
        if (r.success) log.RouteTrace(r.sentLoc, "%d - SMA: ", L, i, int(r.epId));
    }
    log.Trace("\nInternal - List of Failed downloaded SMA's", RT_L1);
    i = 0;
    for (const routeLocs& r : b.finishedLocs) {
        ++i;
        if (r.success) continue;
        log.RouteTrace(r.sentLoc, "%d - SMA: ", L, i);
        // Names one cause only: an entry with both kinds of error is shown as a DB error.
        log.Trace(r.dlErrors.DBerrors != 0 ? "         DB Error" : "         CSP Error", RT_L1);
    }
    log.Trace("\nInternal - List of Recabled SMA's", RT_L1);
    log.Trace("\t\t\tLoc\t\t\t\tEpId\tscn", RT_L1);
    i = 0;
    for (const routeLocs& r : b.finishedLocs) {
        ++i;
        // -2 is the value smaRecable passes when it pends an adapter's own tables. Such an entry
        // also appears in the success or failed section above.
        if (r.whichSmaNeedsRoutes == -2) log.RouteTrace(r.sentLoc, "%d - SMA: ", L, i, int(r.epId), int(r.scn));
    }
    log.Trace("\nInternal - List of Pending SMA's", RT_L1);
    if (b.pendingLocs.empty()) log.Trace("Internal - No pending locs.", RT_L1);
    i = 0;
    for (const routeLocs& r : b.pendingLocs) {
        ++i;
        // Entries already marked successful are left out, so the section can be empty although the
        // list is not; the "No pending locs" text stands for an empty list only.
        if (r.success) continue;
        log.RouteTrace(r.sentLoc, "%d - SMA: ", L, i);
        log.Trace("  DBerrors: %d  CSPerrors: %d  EP: %d", RT_L1, r.dlErrors.DBerrors, r.dlErrors.CSPerrors, int(r.epId));
    }
    log.Trace("\nInternal - List of Delta'd SMA's", RT_L1);
    if (b.pendingDeltaList.empty()) log.Trace("Internal - No Delta'd locs.", RT_L1);
    i = 0;
    for (const deltaLocs& d : b.pendingDeltaList) {
        log.RouteTrace(d.sentLoc, d.success ? "%d - Good SMA: " : "%d - Failed SMA: ", L, ++i);
        log.Trace("  CSPerrors: %d  magic: %d  cnt: %d", RT_L1, d.dlErrors.CSPerrors, d.magic, d.cnt);
    }
    log.Trace("\nInternal - List of CEC's downloaded to", RT_L1);
    for (const CECs& c : b.downloadedCECs)
        log.Trace("  CEC ID: f%d-%d   number of SMA's: %d   finished SMA's: %d   Delta Ready: %d", RT_L1, c.CECframe,
                  c.CECcage, c.numSMAs, c.finishSMAs, c.deltaDlReady);
    R.iStubMenu();
    // run() stored this request's own input here, so a nonzero input to option 0 ends up as 0
    // again.
    if (R.internalStore != 0) {
        R.internalStore = 0;
        log.Trace("Internal - internalStore=%d", RT_L1, R.internalStore);
    }
}

}  // namespace

namespace routeMenu {

// A plain assignment without a lock. Option 12 reads the value anew before each pause, and 0
// removes the wait.
void setUploadPause(unsigned ms) { uploadPauseMs = ms; }

}  // namespace routeMenu

void TKR_Route::internalMenu(MSG* m)
{
    // The cast also yields null for a null m, so both cases end in the same trace. The message is
    // neither freed nor queued again here.
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        rtLog().Trace("Internal: ERROR - dynamic_cast() failed", RT_L1);
        return;
    }
    if (t->GetRet() != 0) {
        rtLog().Trace("Internal: ERROR in TK_INTERNAL msg", RT_L1);
        return;
    }
    // A fresh object for each request: nothing carries over to the next one except what the
    // options leave in the route manager and its bookkeeping.
    Menu(*this, *t).run();
}

// Prints the option list at the end of the statistics. The texts are not tied to the dispatch in
// runOption, so a changed option must be changed here by hand.
void TKR_Route::iStubMenu()
{
    static const char* const lines[] = {
        "\n          netpoke options",
        "1. download Switch MLT         \t  2. download Route CSP",
        "3. dl routes from file to adapter\t  4. dl routes from file to flash",
        "5. dl paths from file to adapter\t  6. download delta paths. options:",
        "\t0(2F) 1(24) 2(00) 3(28) 4(2E) 5(22) 6(21) 7(27) 8(26)",
        "7. CSP Hca Trace.\t  8. Unused",
        "9. Unused\t  10. Unused",
        "11. Upload CSP Flash paths\t  12. upload adapter(delta) route",
        "13. upload adapter(delta) paths\t  14. download Route MPflag-1",
        "15. download Route MPflag-0\t  16. download Path MPflag-1",
        "17. download Path MPflag-0\t  18. upload CSP Flash Routes",
        "19. upload ROUTE + PATH MPflags\t  20. updateHWfromFlash: 1-route, 0-path",
        "21. Unused",
        "22. upload Switch MLT",
        "23. GetCspSysInfo >0 Reroute \t  24. SMAPATHERR stub",
        "25. SMARECABLE stub      \t  26. SMAROUTEPARITYERROR stub",
        "27. SMALINKUP stub",
        "28. getWindowCount       \t  29. endWindow",
        "30. setTraceLevel. 0-4",
        "31. deltaProcessing. 1-create, 2-download, 0-list",
        "32. SWITCHLINKUP stub.\t33. SWITCHLINKDOWN stub",
        "34. SMAPATHCHK stub. one loc only",
        "0. Statistics\n",
    };
    // Each line is passed as the format text itself, so a percent sign in the list would have to
    // be doubled.
    for (const char* l : lines) rtLog().Trace(l, RT_L1);
}
