#ifndef LUMO_TEST_SUPPORT_H
#define LUMO_TEST_SUPPORT_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Helpers shared by every test: a private LUMO_ROOT, free ports, files, and
// child processes that are always stopped.
namespace lumotest {

// A fresh directory under $TMPDIR (or /tmp) with var/lumo/log, opt/lumo/data,
// opt/lumo/bin and tmp made, set as LUMO_ROOT for this process while the
// object lives; removed with everything in it at the end.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& dir() const { return root; }
    // `absolute` beneath this root ("/var/lumo/log/x" -> "<root>/var/lumo/log/x").
    std::string at(const std::string& absolute) const { return root + absolute; }

private:
    std::string root;
    std::string oldRoot;
    bool hadOld = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

std::string readFile(const std::string& path);
// A palsim fabric file with its CECs left out (cec, csp and adapter lines,
// and cables with an adapter end): switch frames only.
std::string switchesOnlyFabric(const std::string& path);
// A palsim fabric file with every CEC started (adapters ready, table access,
// past the download window); the adapter line `absent`, when given, drawn
// not present yet.
std::string startedCecsFabric(const std::string& path, const std::string& absent = "");
// A palsim fabric file with every CEC booting on its own: adapters ready and
// table access at the start, download end and IPL ready pushed when a
// console ends the boot window.
std::string bootingCecsFabric(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
// The blank-separated words of `line`.
std::vector<std::string> wordsOf(const std::string& line);
// How often `what` occurs in `text` (not overlapping).
size_t countOf(const std::string& text, const std::string& what);
// The number after " `key`" ("grants=") in one of palsim's query answers,
// -1 when the key is not there.
int simField(const std::string& answer, const std::string& key);
// A "query cec" answer whose window is closed and every window granted ended.
bool everyWindowEnded(const std::string& answer);

// Polls `cond` every 20 ms until it is true or `limit` has passed.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// True once `path` holds `text`, within `limit`.
bool waitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// True when `text` matches `pattern` as a whole. In the pattern "{T}" stands
// for the "mm/dd/yy hh:mm:ss " stamp of the daemon's log records (digits in
// place, one blank after) and "{*}" for any run of characters; everything
// else is literal.
bool likeText(const std::string& text, const std::string& pattern);

// The directory of the built programs (LUMO_BIN_DIR, set by the build).
std::string binDir();

// Sends one command line to a control port on 127.0.0.1 (palsim's) and
// returns its one reply line, or "error connect" / "error write".
std::string controlLine(int port, const std::string& line);

// A TCP socket listening on a free port of every address (or on `port`,
// which it then holds against a program that wants it), so that a program
// under test gets its connection; nothing is ever answered. `ok` says whether
// bind and listen worked.
class Listener {
public:
    explicit Listener(int port = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd = -1;
    int port = 0;
    bool ok = false;
};

// A child process with its own environment additions, standard output and
// error sent to files in `logDir`. The destructor kills it (SIGKILL) if it
// still runs, so a failing test leaves nothing behind.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {},
            const std::string& workDir = "", const std::string& logDir = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return child; }
    bool running();
    void signal(int sig);
    // Waits for the exit; the exit status (0-255), 128+signal when killed by
    // a signal, or -1 when it did not end within `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    std::string out() const;   // what it wrote on standard output so far
    std::string err() const;   // and on standard error

private:
    int child = -1;
    int status = -1;
    bool reaped = false;
    std::string outPath, errPath;
};

// One command line on palsim's control port (127.0.0.1); its reply line,
// or "error ..." when the port does not answer within 5 s.
std::string simControl(int controlPort, const std::string& line);

// palsim started on a free port with a fabric text, under `root`; `ready`
// says whether it came up. The destructor stops it.
class Palsim {
public:
    Palsim(const TempRoot& root, const std::string& fabricText, int port = 0);
    std::string cmd(const std::string& line) const { return simControl(controlPort, line); }
    // The number of requests palsim received of `key` ("bpa:72", ...), -1 on error.
    int count(const std::string& key) const;

    int port = 0;
    int controlPort = 0;
    bool ready = false;
    std::unique_ptr<Process> proc;
};

// Boots the CECs `cecs` of `sim` through their service processors' events,
// one step for all of them at a time (system info, adapters configured,
// tables closed, download end once the console has ended its window, IPL
// ready), each step waited for in the init log `initLog` for up to 60 s.
// "" once every step showed, else what failed.
std::string bootCecsByEvents(const Palsim& sim, const std::string& initLog, const std::vector<std::string>& cecs);

// tkrd with `args` under `root` (LUMO_ROOT, TZ=UTC, logs in the root),
// talking to palsim on `palundPort`, working in `workDir`; `extraEnv` adds
// further variables (TKR_EXT_PORT, ...).
std::unique_ptr<Process> startTkrd(const TempRoot& root, int palundPort, const std::string& workDir,
                                   const std::vector<std::string>& args = {},
                                   const std::map<std::string, std::string>& extraEnv = {});

// palsim on a fabric text under a private root, with the settings file
// "kavuconfig.def" when `kavuconfig` is given; tkrd, working in /tmp/work of
// the root, starts when the test says.
class SimRun {
public:
    explicit SimRun(const std::string& fabricText, const std::string& kavuconfig = "");
    void start(const std::vector<std::string>& args = {}) { tkrd = startTkrd(root, port, work(), args); }
    std::string work() const { return root.at("/tmp/work"); }

    TempRoot root;
    int port = 0;
    int controlPort = 0;
    bool simReady = false;
    std::unique_ptr<Palsim> sim;
    std::unique_ptr<Process> tkrd;
};

// palsim and a master daemon under a private root, working in /tmp/work of
// the root, with the intended topology `intended` ("1 2 1"; none written
// when empty).
class FabricRun {
public:
    // `beforeStart`, when given, runs once palsim is up and before tkrd
    // starts (faults, settings files).
    FabricRun(const std::string& fabricText, const std::string& intended,
              const std::function<void(FabricRun&)>& beforeStart = {});
    std::string log(const std::string& name) const { return root.at("/var/lumo/log/" + name); }
    bool initHas(const std::string& text) { return waitForText(log("TKR_Init.log"), text, std::chrono::seconds(120)); }
    bool eventLogged(const std::string& record) { return waitForText(log("notary.log"), record + "\n", std::chrono::seconds(60)); }
    std::string initLog() const { return readFile(log("TKR_Init.log")); }
    // At most the last `bytes` of log `name`, for failure messages.
    std::string tail(const std::string& name, size_t bytes = 4000) const
    {
        std::string l = readFile(log(name));
        return l.size() > bytes ? l.substr(l.size() - bytes) : l;
    }
    std::string initTail() const { return tail("TKR_Init.log"); }
    // The adapters' event-4040 records, with how often each was logged.
    std::map<std::string, int> addedAdapters() const
    {
        std::map<std::string, int> added;
        for (const std::string& l : readLines(log("notary.log")))
            if (l.rfind("QjSystemEventLog 4040 ", 0) == 0) ++added[l];
        return added;
    }
    // The status (field 8, a number) of `netpoke dump -d`'s device lines
    // of the adapters of frame `frame` cage `cage`, in their order.
    std::vector<std::string> adapterStatuses(int frame, int cage);
    // SIGINT, then the exit status (-1 when it did not end in 90 s).
    int stop();

    TempRoot root;
    Palsim sim;
    int extPort = freePort();   // the daemon's external command server
    std::unique_ptr<Process> tkrd;
};
using DaemonRun = FabricRun;

}  // namespace lumotest

#endif
