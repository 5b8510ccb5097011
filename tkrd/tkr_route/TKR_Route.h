#ifndef TKR_ROUTE_H
#define TKR_ROUTE_H

#include <deque>
#include <list>
#include <map>
#include <memory>

#include "DeviceDB.h"
#include "HwWire.h"

class MSG;
class PktLib;
class AsyncTracker;
class RouteGeneration;
class PathTable;
class MltGeneration;
class AdapterRoutes;
class DBaccess;
class routeIO;
class DlBook;

// The route manager's request builder on ROUTE_MSGQ (client -1, tag 0):
// every request and inter-task message of the route manager goes through it.
extern PktLib pktRt;

// The route manager's controller: one object, made by Route_Task::svc on the
// ROUTE thread and never destroyed. routeMain takes every message of the
// ROUTE queue, dispatches it by type to one handler and deletes it; it
// returns only after TK_TKREXIT. All cross-message memory of the route
// manager is here. ROUTE thread only.
class TKR_Route {
public:
    // Reads "TKR_DELTA_WINDOW_CUTOFF" (decimal; 400 when unset).
    TKR_Route();
    ~TKR_Route();
    TKR_Route(const TKR_Route&) = delete;
    TKR_Route& operator=(const TKR_Route&) = delete;

    // The loop; 0 after TK_TKREXIT.
    int routeMain();
    // Start of the loop: log writer, database access, table I/O, traces.
    void startLoop();
    // One message, handled and deleted; false for TK_TKREXIT (not deleted:
    // the caller ends the loop and owns it).
    bool dispatch(MSG* m);

    // The network number (>= 1), or -1.
    int establishEndPoints();
    // 0, or -1 (unsupported endpoint count or no tables).
    int GenIdealTables();

    // Time and date stamps of the traces ("%02d:%02d:%02d",
    // "%02d/%02d/%02d"); each buffer is valid until its next call.
    char* timeStamp();
    char* dateStamp();

    // --- handlers, one per message type (RouteDispatch.cpp) -------------
    void mltReadReply(MSG* m);          // 65
    void jtagWriteReply(MSG* m);        // 66
    void mltMultiReply(MSG* m);         // 67
    void openReadReply(MSG* m);         // 85
    void openWriteReply(MSG* m);        // 86
    void readTableReply(MSG* m);        // 89
    void writeTableReply(MSG* m);       // 90
    void closeTableReply(MSG* m);       // 91
    void scomReply(MSG* m);             // 92
    void clearNoteReply(MSG* m);        // 105
    void beginDownloadReply(MSG* m);    // 111
    void endDownloadReply(MSG* m);      // 112
    void sysInfoReply(MSG* m);          // 113
    void traceLogReply(MSG* m);         // 117
    void smaInitialized(MSG* m);        // 152
    void downloadBegin(MSG* m);         // 153
    void downloadEnd(MSG* m);           // 154
    void iplReady(MSG* m);              // 155
    void preDownload(MSG* m);           // 156
    void internalMenu(MSG* m);          // 160
    void mltDownload(MSG* m);           // 165
    void newAdapter(MSG* m);            // 166
    void changeToQmv(MSG* m);           // 167
    void generateIdealRoutes(MSG* m);   // 169
    void smaNeedsRoutes(MSG* m);        // 170
    void smaRecable(MSG* m);            // 171
    void smaLinkUp(MSG* m);             // 172
    void smaLinkDown(MSG* m);           // 173
    void switchLinkChange(MSG* m);      // 174, 175
    void smaRouteParityErr(MSG* m);     // 178
    void vportDown(MSG* m);             // 187
    void smaPathChk(MSG* m);            // 189
    void smaNotUsed(MSG* m);            // 190
    void mltStatus(MSG* m);             // 192
    void pathStatus(MSG* m);            // 193
    void checkThreads(MSG* m);          // 196

    // The preparation the adapter handlers share: the endpoints, the ideal
    // tables when there are none (byTopology: when no topology is set,
    // else when RtTable is null), and the map (needNewRoutes). The network
    // number, or 0 after the handler's error traces.
    struct PrepTexts {
        const char* noTopology;    // establishEndPoints failed
        const char* generating;    // before GenIdealTables
        const char* notCreated;    // GenIdealTables failed
        const char* needNewError;  // needNewRoutes failed: the error line
        const char* needNewRecord; // ... and the route error record
    };
    int prepareRoutes(const PrepTexts& t, bool byTopology);
    // One adapter's ideal routes and path table: its endpoint id, or -1.
    int adapterTables(loc_id_t loc, const char* who);

    // The trace of a handler that is not built yet.
    void notBuiltYet(const char* handler, MSG* m);
    // The engineering menu's help text, one trace line each (RouteMenu.cpp).
    void iStubMenu();
    // The pattern every handler uses for a failed needNewRoutes.
    void needNewRoutesFailed(const char* error, const char* record);

    // --- fields --------------------------------------------------------
    int routeMagic = 0;
    int pathMagic = 0;
    int numSmaNeedsRoutes = 0;
    int numSmaPathChk = 0;
    int numGenIdeal = 0;
    int numRecable = 0;
    int numSwLinkUp = 0;
    int numSwLinkDown = 0;
    int endPtsPlane = 0;
    int NumTotalEndPts = 0;
    int Num_Planes = 0;
    int perSMAwindow = 400;
    Topology_t topology = TOP_0;
    bool activeIdealDownLoad = false;
    bool activeDeltaDownLoad = false;
    char routeTimeStampStr[25] = {};
    char routeDateStampStr[25] = {};
    RouteGeneration* RtTable = nullptr;   // owned
    DBaccess* DB = nullptr;               // owned
    PathTable* PT = nullptr;              // borrowed while downloading; see GenIdealTables
    routeIO* IO = nullptr;                // owned
    MltGeneration* MLT = nullptr;         // owned
    AdapterRoutes* AR = nullptr;          // borrowed from RtTable
    // The download bookkeeping lists (finishedLocs, pendingLocs,
    // pendingDeltaList, finishedDeltaList, downloadedCECs) belong to the
    // download code.

    // State of the loop.
    std::unique_ptr<AsyncTracker> CspAsyncTracker;
    int internalStore = 0;
    int locsPer = 0;
    bool activeReroute = false;
    std::list<loc_id_t> RtTblValid;

    // The download side (DlBook.h), made on first use by downloads().
    std::unique_ptr<DlBook> downloadBook;

    // The path table GenIdealTables made (PT points at it until a download
    // points PT elsewhere).
    std::unique_ptr<PathTable> idealPT;

    // The clients of the MLT status requests in flight, per board, in the
    // order their reads were queued.
    std::map<uint32_t, std::deque<int>> mltClients;

    // The quiet that ends a burst of switch link events
    // ("ROUTE_BURST_SECONDS", 10 s) and the pause of a model's first path
    // check ("ROUTE_PATH_CHECK_SECONDS", 4 s), both from "kavuconfig.def".
    unsigned burstQuietMs = 10000;
    unsigned pathCheckPauseMs = 4000;
    // Reads both (the start of the loop).
    void readRouteSettings();
};

#endif
