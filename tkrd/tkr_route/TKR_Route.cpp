/*
 * Runs the routing thread's message loop and prepares the tables its handlers work from. routeMain
 * sets up logging and database access through startLoop, then hands each message to dispatch until
 * the exit message arrives. For a handler, prepareRoutes reads the network's size, builds the
 * ideal tables if they are missing and refreshes the endpoint map; adapterTables then fills in one
 * adapter. That order matters, because establishEndPoints stores the counts from which
 * GenIdealTables picks the topology. PT and AR are borrowed pointers, so replacing the model has
 * to reset them.
 */
#include "TKR_Route.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "AsyncTracker.h"
#include "DlBook.h"
#include "LogFile.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "Route_Task.h"
#include "RtMlt.h"
#include "RtModel.h"
#include "RtPathTable.h"
#include "TKR_Glob.h"

PktLib pktRt(ROUTE_MSGQ);

namespace {

int windowCutoff()
{
    // Text without a leading number converts to 0, not to the default of 400.
    const char* v = std::getenv("TKR_DELTA_WINDOW_CUTOFF");
    // What a decimal conversion gives is taken as it is.
    return v ? std::atoi(v) : 400;
}

}  // namespace

TKR_Route::TKR_Route() : perSMAwindow(windowCutoff()) {}

TKR_Route::~TKR_Route()
{
    // The model holds a borrowed pointer to DB (see setDB), so it goes before DB does.
    delete RtTable;
    delete MLT;
    delete DB;
}

// Uses a different buffer from dateStamp, so one trace call can print both.
char* TKR_Route::timeStamp()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::fill(std::begin(routeTimeStampStr), std::end(routeTimeStampStr), '\0');
    std::snprintf(routeTimeStampStr, sizeof routeTimeStampStr, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return routeTimeStampStr;
}

char* TKR_Route::dateStamp()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::fill(std::begin(routeDateStampStr), std::end(routeDateStampStr), '\0');
    // tm_mon counts from 0 and tm_year from 1900: a tm_year of 124 prints as 24.
    std::snprintf(routeDateStampStr, sizeof routeDateStampStr, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100);
    return routeDateStampStr;
}

void TKR_Route::startLoop()
{
    // The log writer comes first because the traces below use it. The null checks keep existing
    // objects if this runs again.
    if (!logIt) logIt = new RouteLogging;
    if (!DB) DB = new DBaccess;
    // The table I/O (IO) is made by the download code.
    routeLog.setByteLimit(6000000);
    // Must precede the first GenIdealTables, which copies pathCheckPauseMs into the new model.
    readRouteSettings();
    if (TKR_Glob::isaQMV())
        logIt->Trace("In Route main routine. Master tkrd. pid: %d", RT_L1, int(getpid()));
    else
        logIt->Trace("In Route main routine. Slave tkrd. pid: %d", RT_L1, int(getpid()));
    logIt->Trace("Trace env var: TKR_ROUTE_TRACE_MASK, Level: %d  (options: 0,1,2,3,4)", RT_L1,
                 logIt->getTraceLevel());
    std::vector<unsigned int> types = {AC_SMAINITIALIZED, AC_DOWNLOADBEGIN, AC_DOWNLOADEND, AC_IPLREADY,
                                       AC_PREDOWNLOAD};
    CspAsyncTracker.reset(new AsyncTracker(types));
}

int TKR_Route::routeMain()
{
    startLoop();
    for (;;) {
        logIt->Trace("\n%s %s - Routing waiting for message.", RT_L2, timeStamp(), dateStamp());
        MSG* m = nullptr;
        // A failed read or an empty result just returns to waiting; nothing is dispatched.
        if (pktRt.GetMsg(m, nullptr) != 0 || !m) continue;
        logIt->Trace("\n%s %s - Routing received cmd: %s", RT_L2, timeStamp(), dateStamp(), m->msgtypestr());
        // After a true return the message is already deleted and must not be touched. Only the
        // exit message is still owned here.
        if (!dispatch(m)) {
            delete m;
            routeLog.flush();
            return 0;
        }
    }
}

// Fields are stored as they are read, so a failure at the topology step leaves the new Num_Planes
// beside the old endpoint counts.
int TKR_Route::establishEndPoints()
{
    RouteLogging& log = rtLog();
    log.Trace("\n>-----------------------------------------------<", RT_L2);
    int nwk = DB->numNets();
    if (nwk <= 0) {
        log.Trace("establishEndPoints. ERROR, Bad Net number.", RT_L1);
        return -1;
    }
    int planes = DB->numPlanes(nwk);
    if (planes < 0) {
        log.Trace("establishEndPoints. ERROR - Num_Planes=%d", RT_L1, planes);
        return -1;
    }
    Num_Planes = planes;
    log.Trace("establishEndPoints. Num_Planes=%d", RT_L2, Num_Planes);
    int endpoints = DB->getTopology(0);
    if (endpoints < 0) {
        log.Trace("establishEndPoints. ERROR - Plane 0 endpoints=%d", RT_L1, endpoints);
        return -1;
    }
    endPtsPlane = endpoints;
    log.Trace("establishEndPoints. Plane 0 endpoints=%d", RT_L2, endPtsPlane);
    // Plane 0 stands for every plane: 2 planes of 256 endpoints give 512.
    NumTotalEndPts = Num_Planes * endPtsPlane;
    log.Trace("establishEndPoints. Total endpoints=%d", RT_L2, NumTotalEndPts);
    log.Trace(">-----------------------------------------------<\n", RT_L2);
    return nwk;
}

namespace {

// Only exact sizes match; 100 endpoints, for example, give TOP_0 and are not rounded up.
Topology_t topologyOf(int endpoints)
{
    switch (endpoints) {
    case 16: return TOP_16;
    case 32: return TOP_32;
    case 48: return TOP_48;
    case 64: return TOP_64;
    case 128: return TOP_128;
    case 256: return TOP_256;
    case 512: return TOP_512;
    default: return TOP_0;
    }
}

}  // namespace

int TKR_Route::GenIdealTables()
{
    RouteLogging& log = rtLog();
    // The topology is that of one plane: a two-plane TOP_256 network has
    // 512 endpoints in all but 256 per plane, and its tables are TOP_256's.
    const int perPlane = endPtsPlane > 0 ? endPtsPlane : NumTotalEndPts;
    Topology_t t = topologyOf(perPlane);
    if (t != TOP_0) {
        // Nothing may keep pointing into the replaced model.
        PT = nullptr;
        AR = nullptr;
        delete RtTable;
        RtTable = new RouteGeneration(t);
        // Frees the previous ideal table, which PT may have pointed to until it was cleared above.
        idealPT.reset(new PathTable(t));
        PT = idealPT.get();
        delete MLT;
        MLT = new MltGeneration(t);
        topology = t;
    } else {
        log.Trace("GenIdealTables - ERROR. Number of endpoints not supported: %d", RT_L1, NumTotalEndPts);
        PT = nullptr;
        AR = nullptr;
        delete RtTable;
        RtTable = nullptr;
        // With TOP_0 and a null RtTable, both forms of the test in prepareRoutes try the
        // generation again next time.
        topology = TOP_0;
        log.Trace("GenIdealTables - Writing ERROR entry for Bad endpoint number", RT_L1);
        log.RouteError(0, "Bad endpoint number");
    }
    if (RtTable) {
        // A new model starts without a shared database and with its default pause, so both are set
        // again before it generates anything.
        RtTable->setDB(DB);
        RtTable->setFirstDirectivePause(pathCheckPauseMs);
        RtTable->generateEndpointRtTbl();
    }
    if (MLT) {
        // A generator kept from an earlier topology regenerates its entries.
        for (MltEntry* e : MLT->mlt_entry) delete e;
        // The entries were just deleted, so the vector must be emptied before new ones are
        // generated.
        MLT->mlt_entry.clear();
        MLT->generateMltEntries();
    }
    // After an unsupported endpoint count RtTable is null, so this test fails and the result is
    // -1, even if MLT survived.
    if (MLT && RtTable && PT) {
        log.Trace("GenIdealTables - GENERATEIDEAL completed successfully.", RT_L1);
        return 0;
    }
    log.Trace("GenIdealTables - ERROR - GENERATEIDEAL failed to allocate.", RT_L1);
    return -1;
}

void TKR_Route::needNewRoutesFailed(const char* error, const char* record)
{
    RouteLogging& log = rtLog();
    log.Trace("\n>-----------------------------------------------<", RT_L1);
    log.Trace(error, RT_L1);
    log.Trace(">-----------------------------------------------<\n", RT_L1);
    log.RouteError(0, record);
}

// Returns 0 for every failure, which cannot clash with a network number since those start at 1.
int TKR_Route::prepareRoutes(const PrepTexts& t, bool byTopology)
{
    RouteLogging& log = rtLog();
    int net = establishEndPoints();
    if (net <= 0) {
        log.Trace(t.noTopology, RT_L1);
        return 0;
    }
    // Existing tables are kept even when establishEndPoints has just read different counts; only
    // missing ones are built.
    if (byTopology ? topology == TOP_0 : RtTable == nullptr) {
        log.Trace(t.generating, RT_L1);
        if (GenIdealTables() < 0) {
            log.Trace(t.notCreated, RT_L1);
            return 0;
        }
    }
    // The byTopology test does not look at RtTable, so it is checked before use.
    if (!RtTable) return 0;
    // Runs on every call, not just after a build, so the map follows the database.
    if (RtTable->needNewRoutes(net) < 0) {
        needNewRoutesFailed(t.needNewError, t.needNewRecord);
        return 0;
    }
    return net;
}

int TKR_Route::adapterTables(loc_id_t loc, const char* who)
{
    RouteLogging& log = rtLog();
    unsigned short scn, epId;
    if (DB->getEP(loc, scn, epId) != 0) {
        log.RouteTrace(loc, "%s - ERROR getEP() failure. loc: ", RT_L1 | RT_LOC_AFTER, who);
        return -1;
    }
    log.Trace("%s - scn=%d  epId=%d", RT_L2, who, int(scn), int(epId));
    // Both numbers must lie below the total: with 512 endpoints the highest accepted is 511. A
    // total of 0 rejects every adapter. The check also keeps epId in range before it is used as an
    // index below.
    if (scn > NumTotalEndPts - 1 || epId > NumTotalEndPts - 1) {
        log.Trace("%s - ERROR Bad Ep - Too large: %d  max=%d", RT_L1, who, int(epId), NumTotalEndPts);
        return -1;
    }
    if (RtTable->generateAdapterRoutes(loc, 1) < 0) {
        log.Trace("%s. ERROR. generateAdapterRoutes failed", RT_L1, who);
        return -1;
    }
    if (RtTable->generatePathTable(epId) < 0) {
        log.Trace("%s. ERROR. generatePathTable failed", RT_L1, who);
        return -1;
    }
    // Set only after both generation steps succeed; an earlier failure leaves AR at its previous
    // adapter. The object belongs to RtTable and dies with it.
    AR = RtTable->adapt_rtbl_ptr[epId];
    if (!AR) {
        log.Trace("%s. ERROR. AdapterRoutes object not set", RT_L1, who);
        return -1;
    }
    // Endpoint id 0 is a valid result, so callers must test for a negative value, not for zero.
    return epId;
}
