#ifndef TKR_GLOB_H
#define TKR_GLOB_H

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Mutex;
class LogFile;
class MSG;
class HW_MSG;
class hardwareList;
struct XFER_MSG;
struct XFER_HEAD;
struct HsRegisterItem;

class Input_Task;
class Sys_Task;
class Init_Task;
class Recov_Task;
class Ext_Task;
class Diags_Task;
class Route_Task;
class Comm_Task;

// The daemon's process-wide state and its log "TKR_Comm.log". Static members
// only; never instantiated.
//
// Logging: every record is written whole under `lock`, to `logfile` and,
// with `traceoption`, also to standard output; none of the writers stops
// anything. Any thread may call them. Never call them while holding `lock`.
//   Trace  "TRACE: text"                     (not flushed)
//   Log    "LOG: mm/dd/yy hh:mm:ss text"     (not flushed)
//   LogXfer, LogMsg                          (flushed, see StartLogFlusher)
//   Err    "ERROR: mm/dd/yy hh:mm:ss text"   (flushed)
//   Fatal  "FATAL: mm/dd/yy hh:mm:ss errno = <strerror>.  text" (flushed;
//          errno as found at the call)
// Every function of the daemon calls Trace with its own signature on entry,
// e.g. TKR_Glob::Trace("int TKR_Comm::Setup()").
//
// The option flags are set by the option parser before any task thread
// exists and only read afterwards. Readers of HsRegLst and ext_HsRegLst hold
// `lock` (or copy the list under it): the communication task may replace
// them at any time.
class TKR_Glob {
public:
    TKR_Glob() = delete;

    // Log start line, pipe, host name, "/opt/lumo/data/kavuconfig.def".
    // 0, or -1 when the log is not open, the pipe or the host name failed
    // (later steps are then skipped).
    static int startup();
    // Reads a "kavuconfig.def" file into the request lifetime and the
    // busy delay (seconds); false when it cannot be opened. Only values
    // above 0 of the keys KAVU_APP_TIMEOUT and CSP_HDWR_BUSY_TIMEOUT count;
    // any other key, and a value not taken, is logged with what stays in force.
    static bool ReadKavuConfig(const std::string& path, int& xferTimeout, int& busyDelay);
    // The same reading for any keys of such a file: each key found with a
    // value above 0 sets its int, a value not taken is logged with what stays
    // in force; false when the file cannot be opened. With reportUnknown a
    // key that no task reads is logged too (done once, at start-up).
    static bool ReadKavuKeys(const std::string& path, const std::vector<std::pair<const char*, int*>>& keys,
                             bool reportUnknown = false);
    // The text value of `key` in such a file (its last line wins, up to the
    // first blank), or "" when the file or the key is missing.
    static std::string ReadKavuText(const std::string& path, const std::string& key);

    static void Trace(std::string_view text);
    static void Log(std::string_view text);
    static void Err(std::string_view text);
    static void Fatal(std::string_view text);
    // For signal handlers: only stores `text` (a string literal), which the
    // next record of any thread writes first as a LOG record. Never waits.
    static void LogFromSignal(const char* text);
    // One XFER record for a packet exchanged with the hardware server;
    // `xfertime` in microseconds.
    static void LogXfer(XFER_MSG& x, bool sent, int xfertime);
    // The same record with the transfer dump made beforehand (XferDump), so
    // that a sender under its lock only adds the time.
    static void LogXfer(const XFER_HEAD& x, bool sent, int xfertime, std::string_view dump);
    static std::string XferDump(const XFER_MSG& x);
    // One MSG record with the message's own dump.
    static void LogMsg(MSG* m);
    // From StartLogFlusher on, XFER and MSG records (and the unflushed ones
    // before them) reach the file within a few milliseconds from a thread
    // of their own instead of being flushed by their writer; ERROR and FATAL
    // records are still flushed at once. Start it once the process will
    // not fork again. StopLogFlusher ends it with a last flush (also done
    // when the process ends).
    static void StartLogFlusher();
    static void StopLogFlusher();

    // While one is alive, the records its thread writes are kept in the
    // thread's own buffer and written together, under one taking of `lock`,
    // when the outermost ends or at WriteHeldRecords: a request's records
    // then cost one lock instead of one each. Same records, same order. An
    // ERROR or FATAL record is written at once with those before it. Held
    // records are written before the thread waits on a queue or hands a
    // message to another thread (MSGQ), so that nothing another thread
    // writes about that message comes before them.
    class RecordBatch {
    public:
        RecordBatch();
        ~RecordBatch();
        RecordBatch(const RecordBatch&) = delete;
        RecordBatch& operator=(const RecordBatch&) = delete;
    };
    static void WriteHeldRecords();
    static bool HoldsRecords();
    // The records this thread holds, for the crash handler: it writes them
    // itself, as it may not take the lock. Empty when none are held.
    static std::string_view HeldRecordsForSignal();

    static bool isaQMV();
    static void setQMV(bool master);
    static bool isNoQuorum();
    static void setNoQuorum(bool noQuorum);
    static bool isMyIp(unsigned int ip);

    // Replaces both registration lists from the payload of a registration
    // reply or notification: length/12 entries, at most 32; then dumps the
    // settings into the log. Takes `lock`.
    static void SetHsRegLst(HW_MSG* h);
    // Settings and registration list, ending with a flush. Does not lock.
    static void Dump(std::ostream& os);

    // Input, Sys, Comm, Ext / Init, Route, Recov, Diags, in that order; at
    // the first failure: Err "could not start thread - <name>", -1.
    static int StartIOThreads();
    static int StartAppThreads();

    static uint32_t myip;              // header form; set once after connecting
    static char hostname[64];
    static bool verifyMode;            // -V
    static bool exploreMode;           // -h
    static hardwareList HWList;        // the component list
    static std::vector<HsRegisterItem> HsRegLst;
    static std::vector<HsRegisterItem> ext_HsRegLst;
    static Mutex lock;

    static Input_Task TKR_Input;       // queue 7
    static Sys_Task TKR_Sys;           // queue 6
    static Init_Task TKR_Init;         // queue 1
    static Recov_Task TKR_Recov;       // queue 2
    static Ext_Task TKR_Ext;           // queue 5
    static Diags_Task TKR_Diags;       // queue 4
    static Route_Task TKR_Route;       // queue 3
    static Comm_Task TKR_Commlayer;    // queue 8

    static int filedes[2];             // written by PktLib::TKRExit; never read
    static LogFile logfile;            // "/var/lumo/log/TKR_Comm.log"
    static bool traceoption;           // -t, -v
    static bool logoption;
    static bool frameoption;
    static bool cspoption;
    static bool commonlyoption;        // -c
    static bool mpresetoption;
    static bool swrecovoption;         // -x
    // Written by one thread at run time and read by others without a lock.
    static std::atomic<bool> QuenlorPMU;
    static std::atomic<uint32_t> TODRingSelect[8];
    static std::atomic<bool> isQMV;
    static std::atomic<bool> no_quorum;
    static std::atomic<bool> handleNewTopology;
    // Set by a task that ends the daemon for a reason of its own (then
    // pkt.TKRExit()): main takes the usual exit road, logs no normal
    // shutdown and returns this value. 0 = none.
    static std::atomic<int> exitCode;
};

// Exit codes of tkrd: 0 normal shutdown; 1 bad command line; 2 the hardware
// server could not be reached; 3 registration failed; 4 the vports could
// not be set up; 5 a plane's switch-board count fits no topology; 6 the
// connection to the hardware server was lost; 7 the master/backup vote
// made this daemon leave.
constexpr int TKR_EXIT_BAD_TOPOLOGY = 5;
constexpr int TKR_EXIT_HWSERVER_LOST = 6;
constexpr int TKR_EXIT_VOTE = 7;

// Records why the daemon ends unless an earlier cause was recorded.
inline void SetExitCode(int code) {
    int none = 0;
    TKR_Glob::exitCode.compare_exchange_strong(none, code);
}

// The decimal number at the start of `s` (after white space, optional
// sign); 0 when `s` does not start with a number.
int DecStringToInt(const std::string& s);

#endif
