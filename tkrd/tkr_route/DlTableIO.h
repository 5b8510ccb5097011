#ifndef DL_TABLE_IO_H
#define DL_TABLE_IO_H

// The route manager's table I/O: turns an adapter's route table, path table,
// valid words and deltas into service-processor table requests on the route
// task's builder `pktRt`, and reads them back. Requests to one frame and
// cage leave one at a time in the order built, so the replies of one call
// come back in the order of its requests.
//
// The correlator given by the caller goes into user1 of every request as
// each operation states; its reply handlers count the replies against the
// request counts these operations return (the `magic` argument, or the
// result of the delta writes). Downloads are the master's: on a backup each
// one logs its "Not QMV" line, builds nothing, leaves `magic` untouched and
// returns 0. Reads run on a backup too. No state of its own; ROUTE thread
// only.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "HwWire.h"

class AdapterRoutes;
class PathTable;

// Table files of the service processor and its adapters, and the open and
// close bytes of the route manager's requests.
namespace rttable {
constexpr unsigned MP_FLAGS = 3;
constexpr unsigned ROUTES = 5;          // in flash, 0x8000 bytes per adapter
constexpr unsigned PATHS = 6;           // in flash, 8192 bytes per adapter
constexpr unsigned ADAPTER_ROUTES = 0x8005;
constexpr unsigned ADAPTER_PATHS = 0x8006;
constexpr unsigned char OPEN_FLASH = 129;     // write in place in flash
constexpr unsigned char OPEN_ADAPTER = 130;   // into the adapter (files 5/6: copy from flash)
constexpr unsigned char OPEN_DELTA = 2;       // one word into the adapter
constexpr unsigned char OPEN_DELTA_RUN = 3;   // words into the adapter's route table
constexpr unsigned char COMMIT = 1;
constexpr unsigned char END_READ = 128;
constexpr unsigned ROUTE_ENTRIES = 1024;      // per subtable, and path entries
constexpr unsigned WORDS_PER_WRITE = 128;     // 1024 bytes
constexpr unsigned WORDS_PER_CHUNK = 64;      // into the adapter: 512 bytes
}  // namespace rttable

class routeIO {
public:
    enum table { ROUTE = 0, PATH = 1 };

    // Whole route table into flash file 5 (34 requests); with commitFlag 3,
    // 25 or 27 the four subtables are then copied into the adapter
    // (correlator 19, not counted).
    int downloadRoutes(AdapterRoutes* AR, loc_id_t loc, int num_endpts, unsigned char commitFlag, int& magic);
    // Path table into flash file 6: 8 loads (10 requests), or, for
    // commitFlag 44, as many loads as num_endpts needs.
    int downloadPaths(PathTable* PT, loc_id_t loc, int num_endpts, unsigned char commitFlag, int& magic);
    // Path table straight into the adapter, 64 entries per open/write/close;
    // magic grows by 3 per chunk.
    int dlPathsToAdapts(PathTable* PT, loc_id_t loc, int num_endpts, unsigned char corr, int& magic);
    // amt flash entries from entry index copied into the adapter, 64 per
    // open/close pair; nothing counted.
    int updateHWfromFlash(loc_id_t loc, int table, int index, int amt, unsigned char corr);
    // The requests updateHWfromFlash queues for amt entries.
    static int copyRequests(int amt);
    // One valid word of the adapter: type 0 route, 1 path (3 requests).
    int downloadMPflags(loc_id_t loc, int flag, int type, unsigned char corr);
    // The route and path valid words of all eight adapters of smaList's CEC
    // (not empty): 0 for the listed chips and those without a valid route
    // table, topology for the others; correlator 39.
    int clearMPflags(const std::list<loc_id_t>& smaList, int topology);
    // Sets bit 60 of the adapter's SCOM register 0x6050.
    int setMPavail(loc_id_t loc);

    // The eight MLT values into register 0x92 of the board's chips (one
    // multi-write); nothing on a backup.
    int downloadMLT(loc_id_t loc, std::vector<unsigned int> mlt);
    // Enables the MLT registers of the board's chips for reading, then
    // reads them back.
    int uploadMLT(loc_id_t loc);

    int uploadRoutes(loc_id_t loc, int num_endpts, int table);
    int uploadPaths(loc_id_t loc, int num_endpts);
    int uploadMPflags(loc_id_t loc, int type);

    // --- deltas -------------------------------------------------------
    // Engineering menu: amt consecutive destinations from each index, in
    // each subtable; -1 when regs does not fit (amt 0 or an empty index
    // list included).
    int downloadDeltaRoutes(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> index, int amt,
                            unsigned char origin, unsigned char commitFlag);
    // The valid words of a route delta (4 words per index), target chosen
    // by corr; the request count, or a negative builder result; -1 when
    // regs is not a multiple of 4.
    int dlValidDeltaRoutes(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> index,
                           std::vector<bool> valid, unsigned char corr);
    // The same straight into the adapter, one open/write/close per word
    // (correlator 41); the request count.
    int dlValidAdapDeltas(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> index,
                          std::vector<bool> valid);
    // Path words into the adapter, one open/close per run of consecutive
    // destinations; the request count, -1 when the vectors differ.
    int downloadDeltaPaths(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> indices);
    int downloadSeqDeltaPaths(loc_id_t loc, std::vector<uint64_t> regs, std::vector<int> indices);
    int uploadDeltas(loc_id_t loc, int index, int table, int subtable, int amt, unsigned char corr);

    // The engineering input files "Routing.routes.in" and "Routing.paths.in"
    // in the directory "TKR_ROUTING_INPUT_DIR" of "kavuconfig.def" names
    // (default /tmp): hexadecimal words separated by white space. 0 and the
    // words appended (amt = their number); -1, regs and amt untouched, when
    // the file cannot be opened safely.
    int getRoutesFromFile(std::vector<uint64_t>& regs, int& amt);
    int getPathsFromFile(std::vector<uint64_t>& regs, int& amt);

    // The reader of those files: opens `path` without following a link and
    // only when it is a regular file owned by this process's user. The
    // words of `text` are hexadecimal numbers (an optional 0x, at most 16
    // digits) separated by white space, the last one with or without it;
    // the reading stops at the first token that is not one. Both for tests.
    static int readWordFile(const std::string& path, std::vector<uint64_t>& words);
    static void parseWords(const std::string& text, std::vector<uint64_t>& words);
    static std::string inputDir();
};

#endif
