#ifndef SWITCHSTATS_H
#define SWITCHSTATS_H

// The switch statistics monitor: up to MAX_SWITCHES switch boards, each
// sampled by a thread of its own into an XML file "<dir><fname>-F-C".
//
// Threads: the EXT thread runs the commands and hands the JTAG replies in
// (readQuerySwitch, readStartSwitch); each board's thread waits its start
// delay, starts the counters, and samples every interval until the stop
// time or a stop command. `mut` guards every record, every file and the
// monitor's PktLib; a board's thread holds it except while it waits. A
// stop wakes the board's thread through `wake`, never through a signal.
// Waits for a JTAG reply are bounded (replyWait): a board whose replies do
// not come (a lost reply, a backup console's refused write) ends there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class SwJtagRead_MSG;
class SwJtagWrite_MSG;

struct portCount_t {
    int64_t sending = 0;
    int64_t blockedToken = 0;
};

// One monitored switch board. A count read as missing (the chip did not
// answer) is kept as -1.
struct counter {
    int frame = 0, cage = 0, lane = 0, type = 0;
    int startTime = 0, stopTime = 0, interval = 0;
    std::string fname;
    int filesize = 0, reset = 0;
    std::string dir;        // as the client gave it, ending in '/'
    std::string filesDir;   // where the files go: dir under LUMO_ROOT, resolved
    bool markedForRemoval = false;
    time_t queryTime = 0, execTime = 0;
    std::chrono::steady_clock::time_point started{};
    bool semstart = false, semquery = false;
    std::thread timerThread;
    // The last complete sample; the one coming in is gathered apart, so a
    // query never mixes two samples.
    portCount_t portCounts[8][8];
    int64_t freeRunning[8] = {};
    portCount_t portSample[8][8];
    int64_t freeSample[8] = {};
    int dirFd = -1;         // filesDir, opened once at the start command
    std::string name;       // the XML file's name in it
    FILE* out = nullptr;
    bool closed = false;    // the closing tag is written
    int startSwitchTID = 0, querySwitchTID = 0;
};

class switchStats {
public:
    static constexpr int MAX_SWITCHES = 1024;
    // The unit of the start, stop and interval numbers, and the longest
    // wait for a JTAG reply. Tests shorten them.
    static std::chrono::milliseconds second;
    static std::chrono::milliseconds replyWait;

    switchStats() = default;
    ~switchStats();
    switchStats(const switchStats&) = delete;
    switchStats& operator=(const switchStats&) = delete;

    // The results 0 and 70-78 of the statistics request. `dir` ends in '/'.
    int StartMonitoring(int frame, int cage, int lane, int type, int start, int stop, int interval,
                        const std::string& fname, int filesize, int reset, const std::string& dir);
    int StartMonitoringAll(int lane, int type, int start, int stop, int interval,
                           const std::string& fname, int filesize, int reset,
                           const std::string& dir);
    int StopMonitoring(int frame, int cage);
    int StopMonitoringAll();
    int QueryMonitoring(const std::string& dir);
    int QueryCurrentStatistics(int frame, int cage, const std::string& dir);
    int QueryCurrentStatisticsAll(const std::string& dir);

    // From the server loop: a counter-start write's and a sample read's
    // reply for the board at frame, cage. The message stays the caller's.
    int readQuerySwitch(int frame, int cage, SwJtagRead_MSG* m);
    int readStartSwitch(int frame, int cage, SwJtagWrite_MSG* m);

    // Where a client's directory puts the files: under LUMO_ROOT, resolved,
    // inside the statistics root; "" when it is outside, missing or cannot
    // be opened.
    static std::string filesDirOf(const std::string& dir);
    // That directory opened from the root one component at a time, no link
    // followed; -1 when filesDirOf refuses it or a component is a link.
    static int openFilesDir(const std::string& dir);
    // The statistics root ("EXT_STATS_ROOT" in "kavuconfig.def", default
    // "/var/lumo/log"), read when the server starts.
    static std::string statsRoot;

private:
    using Lock = std::unique_lock<std::mutex>;
    counter* find(int frame, int cage);   // not marked for removal
    int startLocked(Lock& lk, int frame, int cage, int lane, int type, int start, int stop,
                    int interval, const std::string& fname, int filesize, int reset,
                    const std::string& dir);
    void TimerThread(counter* r);
    void startSwitch(counter* r);
    void querySwitch(counter* r);
    void outputXML(counter* r);
    void writeHeader(counter* r);
    void closeTrace(counter* r);
    // Waits until `flag`, a stop or `limit`; false on a stop or time-out.
    bool waitFor(Lock& lk, counter* r, bool counter::*flag, std::chrono::milliseconds limit);
    void settingsLines(FILE* f, const counter& r);

    std::mutex mut;
    std::condition_variable wake;
    std::deque<counter> switchList;   // never shrinks: records keep their place
    int numSwitches = 0;
};

extern switchStats switchStatsMaster;

#endif
