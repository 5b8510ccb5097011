// The daemon's entry steps: options, the single-instance lock, the connection
// to the hardware server, the signal handler and the start and end events.
#include "TKR_Main.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "Comm_Task.h"
#include "HardwareTbl.h"
#include "InitLog.h"
#include "LogFile.h"
#include "LumoPath.h"
#include "QjEventLog.h"
#include "Recov_Task.h"
#include "Route_Task.h"
#include "MSG.h"
#include "MSGQ.h"
#include "PktLib.h"
#include "Sig_Action.h"
#include "Sig_Guard.h"
#include "Sig_Set.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"
#include "XferLib.h"

std::atomic<bool> quittkrd{false};
bool daemonoption = false;
int setuptries = 0;
bool hwserver_up = false;
timeval startup = {0, 0};
bool resetScratchPads = false;

namespace {

const char* const kLockPath = "/var/lumo/log/tkrlock.lck";

// The lock lasts as long as this descriptor, i.e. the process.
int lockfd = -1;

// ---- SIGSEGV path -------------------------------------------------------
// Everything the handler needs is prepared beforehand, so that it only calls
// clock_gettime, open, write, close and the logs' flushFromSignal, and aborts.

long crashUtcOffset = 0;  // seconds east of UTC at start-up
char crashLogPath[4096] = {};

void put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// "LOG: mm/dd/yy hh:mm:ss TKR_Comm: SIGSEGV hit\n" without localtime.
size_t crashRecord(char* buf) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + crashUtcOffset;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    static const char head[] = "LOG: ";
    static const char tail[] = " TKR_Comm: SIGSEGV hit\n";
    size_t n = 0;
    memcpy(buf + n, head, sizeof head - 1);
    n += sizeof head - 1;
    char* p = buf + n;  // mm/dd/yy hh:mm:ss
    put2(p, month);
    p[2] = '/';
    put2(p + 3, day);
    p[5] = '/';
    put2(p + 6, static_cast<int>(year % 100));
    p[8] = ' ';
    put2(p + 9, static_cast<int>(secs / 3600));
    p[11] = ':';
    put2(p + 12, static_cast<int>(secs / 60 % 60));
    p[14] = ':';
    put2(p + 15, static_cast<int>(secs % 60));
    n += 17;
    memcpy(buf + n, tail, sizeof tail - 1);
    n += sizeof tail - 1;
    return n;
}

void crashWrite(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The daemon log's buffered records, then the record of the crash (opened
// afresh: the log may have turned over since start-up), then the init,
// route and recovery logs.
void crashFlush() {
    char rec[96];
    size_t n = crashRecord(rec);
    TKR_Glob::logfile.flushFromSignal();
    // The crashing thread's last records may still be held by it, the last
    // one perhaps half made: it ends its line, the crash record has its own.
    std::string_view held = TKR_Glob::HeldRecordsForSignal();
    const bool halfMade = !held.empty() && held.back() != '\n';
    if (crashLogPath[0] != '\0') {
        int fd = open(crashLogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            crashWrite(fd, held.data(), held.size());
            if (halfMade) crashWrite(fd, "\n", 1);
            crashWrite(fd, rec, n);
            close(fd);
        }
    }
    if (TKR_Glob::traceoption) {
        crashWrite(STDOUT_FILENO, held.data(), held.size());
        if (halfMade) crashWrite(STDOUT_FILENO, "\n", 1);
        crashWrite(STDOUT_FILENO, rec, n);
    }
    initLog.flushFromSignal();
    routeLog.flushFromSignal();
    recovLog.flushFromSignal();
}

void optionRecord(const char* text) { TKR_Glob::Log(text); }

// A start that fails before the daemon runs says why on the terminal too:
// the log may be where nobody looks, or missing altogether.
void startFailure(const char* why, const std::string& what = "") {
    int err = errno;
    TKR_Glob::Fatal(why);
    std::fprintf(stderr, "tkrd: %s%s%s (%s)\n", why, what.empty() ? "" : ": ", what.c_str(),
                 std::strerror(err));
}

}  // namespace

void quit_handler(int signum) {
    switch (signum) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:  // a service manager's stop: the same road as the operator's
        // The log lock may be held by the very code this signal interrupted:
        // the record is left for the next writer.
        TKR_Glob::LogFromSignal("TKR_Comm: quit handler called");
        quittkrd = true;
        break;
    case SIGSEGV:
        crashFlush();
        abort();
    default:
        break;
    }
}

int tkr_exclusive() {
    std::string path = lumo::path(kLockPath);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        startFailure("Error opening tkrd daemon lockfile. tkrd halted", path);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        char held[32] = {};
        ssize_t n = pread(fd, held, sizeof held - 1, 0);
        close(fd);
        errno = err;
        std::string holder = n > 0 ? std::string(held, static_cast<size_t>(n)) : path;
        startFailure("Another instance of tkrd running! tkrd halted", holder);
        return -1;
    }
    char text[32];
    int n = snprintf(text, sizeof text, "tkrd pid = %5d", static_cast<int>(getpid()));
    // Cut what a longer text of an earlier daemon left behind, so that the
    // file never shows a stale pid.
    if (pwrite(fd, text, static_cast<size_t>(n), 0) == n) {
        int rc = ftruncate(fd, n);
        (void)rc;
    }
    signal(SIGHUP, SIG_IGN);
    TKR_Glob::Log("tkrd daemon operation started with file lockout");
    lockfd = fd;
    return 0;
}

const char* const kUsage = "usage: tkrd [-bcdehlmrstvVx]";

const char* BadArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool cluster = a[0] == '-' && a[1] != '\0';
        for (const char* p = a + 1; cluster && *p != '\0'; ++p)
            cluster = std::isalpha(static_cast<unsigned char>(*p)) != 0;
        if (!cluster) return a;
    }
    return nullptr;
}

std::string CommandLineText(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        text += argv[i];
        text += ' ';
    }
    return text;
}

std::string VersionLine(const std::string& cmdline) {
    return std::string("tkrd - development release build date ") + __DATE__ + " " + __TIME__ +
           " startup options " + cmdline;
}

int TKR_Comm::GetOptions(int argc, char** argv) {
    TKR_Glob::Trace("int TKR_Comm::GetOptions(int, char**)");
    std::string version = VersionLine(CommandLineText(argc, argv));
    TKR_Glob::logoption = true;
    TKR_Glob::frameoption = true;
    TKR_Glob::cspoption = true;
    TKR_Glob::commonlyoption = false;
    TKR_Glob::traceoption = false;
    TKR_Glob::mpresetoption = false;
    TKR_Glob::swrecovoption = false;

#ifdef __GLIBC__
    optind = 0;  // full restart of glibc's scanner, also inside a letter group
#else
    optind = 1;
#endif
    int c;
    while ((c = getopt(argc, argv, "bcdehlmrstvVx")) != -1) {
        switch (c) {
        case 'V':
            TKR_Glob::verifyMode = true;
            break;
        case 'b':
            TKR_Glob::frameoption = false;
            break;
        case 'c':
            optionRecord("tkrd - Running only TKR_Comm for communication testing.");
            TKR_Glob::commonlyoption = true;
            break;
        case 'd':
            optionRecord("Daemonize option selected");
            daemonoption = true;
            break;
        case 'e':
            optionRecord("TOD EC option de-selected");
            break;
        case 'h':
            TKR_Glob::exploreMode = true;
            break;
        case 'l':
            TKR_Glob::logoption = false;
            break;
        case 'm':
            TKR_Glob::mpresetoption = true;
            break;
        case 's':
            resetScratchPads = true;
            break;
        case 't':
            TKR_Glob::traceoption = true;
            break;
        case 'v':
            LogStartEvent(CommandLineText(argc, argv));
            TKR_Glob::traceoption = true;
            TKR_Glob::Log(version);
            exit(0);
        case 'x':
            TKR_Glob::swrecovoption = true;
            break;
        default:  // -r included: it is in the option string but has no use
            optionRecord("Unknown option added to command line");
            break;
        }
    }
    TKR_Glob::Log(version);
    if (daemonoption && daemon(1, 1) != 0) {
        startFailure("failed to create a daemon! tkrd halted");
        return -1;
    }
    if (tkr_exclusive() != 0) {
        TKR_Glob::Fatal("Multiple tkrds not allowed! tkrd halted");
        return -1;
    }
    return 0;
}

int TKR_Comm::Setup() {
    TKR_Glob::Trace("int TKR_Comm::Setup()");
    if (XferLib::Init() == -1) {
        TKR_Glob::Err("Could not connect to the Hardware Server");
        return -1;
    }
    TKR_Glob::Log("Connected to Hardware Sever.");
    hwserver_up = true;
    XferLib::getipaddr();  // TKR_Glob::myip from here on
    return 0;
}

void LogStartEvent(const std::string& cmdline) {
    TKR_Glob::Trace("void LogStartEvent(const string&)");
    try {
        QjSystemEventLog(4021, "tkr.comm", 1, 1, static_cast<int>(cmdline.size() + 1),
                         cmdline.c_str());
    } catch (...) {
        TKR_Glob::Log("Exception caught - could not write to the System Event Log.");
    }
}

void LogShutdownEvent() {
    TKR_Glob::Trace("void LogShutdownEvent()");
    static const char text[] = " tkrd normal shutdown";
    try {
        QjSystemEventLog(4022, "tkr.comm", 1, 1, static_cast<int>(sizeof text), text);
    } catch (...) {
        TKR_Glob::Log("Exception caught - could not write to the System Event Log.");
    }
}

void PrepareCrashLogs() {
    TKR_Glob::Trace("void PrepareCrashLogs()");
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    crashUtcOffset = tmv.tm_gmtoff;
    snprintf(crashLogPath, sizeof crashLogPath, "%s", TKR_Glob::logfile.fileName().c_str());
}

int ConnectHardwareServer(TKR_Comm& comm, unsigned int retryDelay) {
    TKR_Glob::Trace("int ConnectHardwareServer(TKR_Comm&, unsigned int)");
    setuptries = 0;
    while (comm.Setup() != 0) {
        if (setuptries > 1) {
            TKR_Glob::Fatal("Failed all retries to Connected to the Hardware Server.");
            TKR_Glob::Log("main thread exit on failure to open palund socket - return 2;");
            return 2;
        }
        TKR_Glob::Err("Failed to connected to the Hardware Server, will retry in 30 secs.");
        std::this_thread::sleep_for(std::chrono::seconds(retryDelay));
        ++setuptries;
    }
    return 0;
}

int InstallSignalHandlers() {
    TKR_Glob::Trace("int InstallSignalHandlers()");
    static Sig_Action quit(quit_handler, nullptr, 0);
    int rc = 0;
    // SIGINT last: once it is caught, all four are.
    for (int sig : {SIGSEGV, SIGQUIT, SIGTERM, SIGINT})
        if (quit.register_action(sig, nullptr) != 0) rc = -1;
    return rc;
}

// ---- exploration, registration and the task threads ----------------------

void TKR_Comm::DumpHostScript() {
    std::ofstream f(std::string("tkrtest.") + TKR_Glob::hostname, std::ios::trunc);
    f << "# testscript for host " << TKR_Glob::hostname << '\n' << "EXIT " << '\n';
}

void TKR_Comm::DumpDefaultScript() {
    std::ofstream f("tkrtest.in", std::ios::trunc);
    f << "# default script for Kavu " << TKR_Glob::hostname << '\n' << "STOP " << '\n';
}

int TKR_Comm::VPortMapping() {
    TKR_Glob::Trace("int TKR_Comm::VPortMapping()");
    exploreSent = 0;
    exploreAnswered = 0;
    // The exploration's appends to the hardware file wait for its rewrite
    // below; a start that fails before it gets them on file after all.
    Comm_Task& comm = TKR_Glob::TKR_Commlayer;
    comm.holdHwFile();
    struct Release {
        Comm_Task& comm;
        ~Release() { comm.releaseHwFile(true); }
    } release{comm};
    if (bpaexplore() != 0) {
        TKR_Glob::Err("TKR_Comm:VPortMapping had fatal error in querybpa");
        return -1;
    }
    if (cspexplore() != 0) {
        TKR_Glob::Err("TKR_Comm:VPortMapping had fatal error in querycsp");
        return -1;
    }
    XferLib::GetRequestLoopActive = false;
    // Vports were listed but not one of their exchanges was answered: the
    // hardware server is not serving this console.
    if (exploreSent > 0 && exploreAnswered == 0) {
        TKR_Glob::Err("TKR_Comm:VPortMapping - no exploration request was answered");
        return -1;
    }
    {
        std::ostringstream os;
        XferLib::vt.Dump(os);
        TKR_Glob::Log(os.str());
    }
    comm.releaseHwFile(false);
    {
        std::ofstream f(lumo::path("/var/lumo/log/tkrhw.cfg"), std::ios::trunc);
        if (f) hwtbl.DumpTbl(f);
    }
    DumpHostScript();
    if (!TKR_Glob::commonlyoption) DumpDefaultScript();
    return 0;
}

int TKR_Comm::Register() {
    TKR_Glob::Trace("int TKR_Comm::Register()");
    PktLib pkt(COMM_MSGQ);
    TKR_Glob::setQMV(false);
    pkt.Registration(startup);
    pkt.QueueRequests(0);
    if (xfer.GetRequestLoop() != 0) return -1;
    MSG* r = nullptr;
    timeval tv = {1, 0};
    if (pkt.GetReply(r, &tv) != 0) return -1;
    // The failure minor (request + 2) is an error reply as well.
    if (r->returncode != 0 || r->hw.msgtype != HS_REGISTRATION || r->hw.minor != 0x41) {
        TKR_Glob::Fatal("Return code error in Registration List reply. tkrd halted");
        delete r;
        return -1;
    }
    HW_MSG* h = dynamic_cast<HW_MSG*>(r);
    if (h != nullptr) TKR_Glob::SetHsRegLst(h);
    bool empty;
    uint32_t first = 0;
    {
        Guard g(TKR_Glob::lock);
        empty = TKR_Glob::HsRegLst.empty();
        if (!empty) first = TKR_Glob::HsRegLst.front().ip;
    }
    if (!empty && first == HS_NO_QUORUM) {
        TKR_Glob::Log("No Quorum, verify the number of kavus.");
        TKR_Glob::setNoQuorum(true);
        pkt.QueryKavus();
        pkt.QueueRequests(0);
        delete r;
        return 0;
    }
    TKR_Glob::setNoQuorum(false);
    uint16_t event;
    if (!empty && first == XferLib::getipaddr()) {
        TKR_Glob::Log("QMV operating as the Master Network Manager.");
        TKR_Glob::setQMV(true);
        event = 4023;
    } else {
        TKR_Glob::Log("TKR operating as a backup Network Manager.");
        event = 4024;
    }
    delete r;
    try {
        QjSystemEventLog(event, "tkr.comm");
    } catch (...) {
        TKR_Glob::Log("Exception caught - could not write to registartion data the System Event Log.");
        TKR_Glob::Fatal("System Event Log is not running. tkrd halted.");
        return -1;
    }
    return 0;
}

int TKR_Comm::ThreadStartup() {
    TKR_Glob::Trace("int TKR_Comm::ThreadStartup()");
    Sig_Set quitSignals;
    quitSignals.addset(SIGQUIT);
    quitSignals.addset(SIGINT);
    quitSignals.addset(SIGTERM);
    Sig_Guard blocked(&quitSignals);
    if (TKR_Glob::StartIOThreads() != 0) return -1;
    if (TKR_Glob::exploreMode) {
        std::ofstream f(lumo::path("/opt/lumo/data/.tkrhw"), std::ios::trunc);
        f << "0";
    } else if (TKR_Glob::commonlyoption) {
        TKR_Glob::Log("commonlyoption - run a sys_task script");
        Tkr_MSG* m = new Tkr_MSG();
        m->hw.msgtype = TK_SYS_SCRIPT;
        m->hw.id = SYS_MSGQ;
        XferLib::PutMsg(SYS_MSGQ, m);
    } else if (TKR_Glob::isaQMV()) {
        if (TKR_Glob::StartAppThreads() != 0) return -1;
    }
    return 0;
}

void DrainQueues() {
    TKR_Glob::Trace("void DrainQueues()");
    // The tasks have had their time to take the exit message; what is left
    // (the exit messages of tasks that never ran among it) has no reader.
    for (int q = OUTPUT_MSGQ; q < NUM_MSGQS; ++q) {
        MSG* m = nullptr;
        timeval none = {0, 0};
        while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) delete m;
    }
}
