#include "TKR_Glob.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string_view>

#include "Comm_Task.h"
#include "Diags_Task.h"
#include "Ext_Task.h"
#include "HwWire.h"
#include "Init_Task.h"
#include "Input_Task.h"
#include "LogFile.h"
#include "LogText.h"
#include "LogFlusher.h"
#include "LumoPath.h"
#include "MSG.h"
#include "Mutex.h"
#include "Recov_Task.h"
#include "Route_Task.h"
#include "Sys_Task.h"
#include "XferLib.h"
#include "hardwareList.h"

namespace {

const char* const kCommLogPath = "/var/lumo/log/TKR_Comm.log";
const char* const kKavuConfigPath = "/opt/lumo/data/kavuconfig.def";
const int kCommLogLimit = 30000000;
// About 30 records a request, some 80 KB a millisecond in a bring-up: the
// buffer holds what comes between two of the flusher's writes (made
// without the log lock), so that no writer waits on the file.
const size_t kCommLogBuffer = 1 << 20;
const size_t kMaxRegEntries = 32;
const size_t kRegEntrySize = 12;

std::atomic<const char*> signalRecord{nullptr};

// "%D %T " of the local time, the stamp of LOG, ERROR, FATAL and XFER records.
// Formatted once a second per thread: most records of a second share it.
const char* stampText() {
    thread_local time_t shown = -1;
    thread_local char buf[32];
    time_t now = time(nullptr);
    if (now != shown) {
        struct tm tmv;
        localtime_r(&now, &tmv);
        strftime(buf, sizeof buf, "%D %T ", &tmv);
        shown = now;
    }
    return buf;
}

std::string timeStamp() { return stampText(); }

// When a record reaches the file: with the next buffer that fills, within
// the flusher's delay (the daemon's own writing must not wait on the file
// for every packet), or before the writer goes on.
enum class Flush { Buffered, Soon, Now };

LogFlusher& flusher();

// Writes `len` bytes of whole records under the log lock, after a signal's
// record if one waits; then the flush `flush` asks for and the size check.
void writeLocked(const char* text, size_t len, Flush flush) {
    Guard g(TKR_Glob::lock);
    if (!g.locked()) return;
    // Read before the exchange: a signal's record is rare.
    if (signalRecord.load(std::memory_order_relaxed) != nullptr) {
        if (const char* early = signalRecord.exchange(nullptr)) {
            std::string record = "LOG: " + timeStamp() + early;
            TKR_Glob::logfile << record << '\n';
            if (TKR_Glob::traceoption) std::cout << record << std::endl;
        }
    }
    TKR_Glob::logfile.rdbuf()->sputn(text, static_cast<std::streamsize>(len));
    // Without a flusher thread (start-up, tests) a record is flushed as
    // it always was; with one, unflushed records go out with the next.
    if (flush == Flush::Now || !flusher().poke()) {
        if (flush != Flush::Buffered) TKR_Glob::logfile.flush();
    }
    if (TKR_Glob::traceoption) {
        std::cout.write(text, static_cast<std::streamsize>(len));
        std::cout.flush();
    }
    TKR_Glob::logfile.checkLogSize();
}

// The records held by a RecordBatch of this thread. `anyHeld`, a plain
// flag, is what the many callers of writeHeld look at: the string is not
// touched by a thread that holds nothing (nor while the process ends).
thread_local int batchDepth = 0;
thread_local bool anyHeld = false;
thread_local std::string held;
thread_local Flush heldFlush = Flush::Buffered;

void writeHeld() {
    if (!anyHeld) return;
    writeLocked(held.data(), held.size(), heldFlush);
    held.clear();
    heldFlush = Flush::Buffered;
    anyHeld = false;
}

// One whole record: its parts are put together before the log lock is
// taken, so that the lock is held only for one copy into the log's buffer.
void writeRecord(std::initializer_list<std::string_view> parts, Flush flush) {
    if (batchDepth > 0) {
        for (std::string_view p : parts) held.append(p.data(), p.size());
        held += '\n';
        anyHeld = true;
        if (flush > heldFlush) heldFlush = flush;
        if (flush == Flush::Now) writeHeld();
        return;
    }
    // The thread's own buffer (no record is written from inside another),
    // plain bytes so that records written while the process ends find it
    // whole. A longer record (a large dump) goes through a string.
    thread_local char record[8192];
    size_t len = 0;
    for (std::string_view p : parts) {
        if (len + p.size() >= sizeof record) {
            std::string whole;
            for (std::string_view q : parts) whole.append(q.data(), q.size());
            whole += '\n';
            writeLocked(whole.data(), whole.size(), flush);
            return;
        }
        std::memcpy(record + len, p.data(), p.size());
        len += p.size();
    }
    record[len++] = '\n';
    writeLocked(record, len, flush);
}

std::string strerrorText(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which need not be in buf.
    return strerror_r(err, buf, sizeof buf);
}

}  // namespace

uint32_t TKR_Glob::myip = 0;
char TKR_Glob::hostname[64] = {};
bool TKR_Glob::verifyMode = false;
bool TKR_Glob::exploreMode = false;
hardwareList TKR_Glob::HWList;
std::vector<HsRegisterItem> TKR_Glob::HsRegLst;
std::vector<HsRegisterItem> TKR_Glob::ext_HsRegLst;
Mutex TKR_Glob::lock;

Input_Task TKR_Glob::TKR_Input;
Sys_Task TKR_Glob::TKR_Sys;
Init_Task TKR_Glob::TKR_Init;
Recov_Task TKR_Glob::TKR_Recov;
Ext_Task TKR_Glob::TKR_Ext;
Diags_Task TKR_Glob::TKR_Diags;
Route_Task TKR_Glob::TKR_Route;
Comm_Task TKR_Glob::TKR_Commlayer;

int TKR_Glob::filedes[2] = {-1, -1};
LogFile TKR_Glob::logfile(lumo::path(kCommLogPath).c_str());

namespace {

// Records reach the file within this delay of being written.
constexpr std::chrono::milliseconds kFlushDelay{10};

// Built after the log and its lock, so ended (with a last flush) before them.
LogFlusher commLogFlusher(
    [] {
        // The file is written after the lock is let go: the writers go on
        // in the log's second buffer meanwhile.
        bool taken;
        {
            Guard g(TKR_Glob::lock);
            taken = g.locked() && TKR_Glob::logfile.detach();
        }
        if (taken) TKR_Glob::logfile.writeDetached();
    },
    kFlushDelay);

LogFlusher& flusher() { return commLogFlusher; }

}  // namespace

void TKR_Glob::StartLogFlusher() { commLogFlusher.start(); }

TKR_Glob::RecordBatch::RecordBatch() { ++batchDepth; }

TKR_Glob::RecordBatch::~RecordBatch() {
    if (--batchDepth == 0) writeHeld();
}

void TKR_Glob::WriteHeldRecords() { writeHeld(); }

bool TKR_Glob::HoldsRecords() { return anyHeld; }

std::string_view TKR_Glob::HeldRecordsForSignal()
{
    return anyHeld ? std::string_view(held) : std::string_view();
}

void TKR_Glob::StopLogFlusher() { commLogFlusher.stop(); }
bool TKR_Glob::traceoption = false;
bool TKR_Glob::logoption = false;
bool TKR_Glob::frameoption = false;
bool TKR_Glob::cspoption = false;
bool TKR_Glob::commonlyoption = false;
bool TKR_Glob::mpresetoption = false;
bool TKR_Glob::swrecovoption = false;
std::atomic<bool> TKR_Glob::QuenlorPMU{false};
std::atomic<uint32_t> TKR_Glob::TODRingSelect[8] = {1, 0, 4, 5, 3, 2, 6, 7};
std::atomic<bool> TKR_Glob::isQMV{false};
std::atomic<bool> TKR_Glob::no_quorum{false};
std::atomic<bool> TKR_Glob::handleNewTopology{true};
std::atomic<int> TKR_Glob::exitCode{0};

int TKR_Glob::startup() {
    Trace("static int TKR_Glob::startup()");
    std::string started = timeStamp();
    started.pop_back();  // "%D %T" without the record's trailing blank
    logfile.setByteLimit(kCommLogLimit);
    {
        Guard g(lock);
        logfile.setBufferSize(kCommLogBuffer);
    }
    if (!logfile.is_open()) {
        Log("Unable to open trace file TKR_Comm.log");
        return -1;
    }
    Log("Starting tracing to TKR_Comm.log @ " + started);

    if (pipe(filedes) != 0) {
        Err("Error Opening the pipe for TKR_Ext");
        filedes[0] = filedes[1] = -1;
        return -1;
    }
    if (gethostname(hostname, sizeof hostname) != 0) {
        Err("Could not get the hostname of this machine");
        hostname[0] = '\0';
        return -1;
    }
    hostname[sizeof hostname - 1] = '\0';  // a cut name need not be terminated
    Log(hostname);

    if (!ReadKavuConfig(lumo::path(kKavuConfigPath), XferLib::XFER_TIMEOUT, XferLib::BUSY_DELAY))
        Err("Failed to open KAVU CONFIGURATION FILE, using defaults");
    Log("XferLib::XFER_TIMEOUT = " + std::to_string(XferLib::XFER_TIMEOUT) +
        "  XferLib::BUSY_DELAY = " + std::to_string(XferLib::BUSY_DELAY));
    return 0;
}

// Every key a "kavuconfig.def" may hold, whichever task reads it: the
// start-up reading reports a line with any other key as a misspelling.
static const char* const kKavuKeys[] = {
    "CSP_HDWR_BUSY_TIMEOUT", "KAVU_APP_TIMEOUT",
    "RECOV_FLOOD_ERRORS", "RECOV_FLOOD_SECONDS", "RECOV_FLOOD_DISABLE_SECONDS", "RECOV_TIMER_SECONDS",
    "EXT_IDLE_TIMEOUT", "EXT_STATS_ROOT",
    "TKR_ROUTING_INPUT_DIR", "ROUTE_BURST_SECONDS", "ROUTE_PATH_CHECK_SECONDS",
};

std::string TKR_Glob::ReadKavuText(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line, found;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq != key.size() || line.compare(0, eq, key) != 0) continue;
        std::string v = line.substr(eq + 1);
        found = v.substr(0, v.find_first_of(" \t\r"));
    }
    return found;
}

bool TKR_Glob::ReadKavuConfig(const std::string& path, int& xferTimeout, int& busyDelay) {
    Trace("static bool TKR_Glob::ReadKavuConfig(const string&, int&, int&)");
    return ReadKavuKeys(path, {{"CSP_HDWR_BUSY_TIMEOUT", &busyDelay}, {"KAVU_APP_TIMEOUT", &xferTimeout}},
                        true);
}

bool TKR_Glob::ReadKavuKeys(const std::string& path, const std::vector<std::pair<const char*, int*>>& keys,
                            bool reportUnknown) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        value = value.substr(0, value.find_first_of(" \t"));
        int* target = nullptr;
        for (const auto& k : keys)
            if (key == k.first) target = k.second;
        if (target == nullptr) {
            bool known = false;
            for (const char* k : kKavuKeys) known = known || key == k;
            // An operator who mistyped a line is told what is in force instead.
            if (!known && reportUnknown) Err("kavuconfig.def: unknown key \"" + key + "\" ignored");
            continue;
        }
        int v = DecStringToInt(value);
        // DecStringToInt saturates: INT_MAX stands for a number beyond int.
        if (v <= 0 || v == INT_MAX) {
            Err("kavuconfig.def: " + key + " value \"" + value + "\" is not a number above 0, " + key +
                " = " + std::to_string(*target));
            continue;
        }
        *target = v;
    }
    return true;
}

void TKR_Glob::Trace(std::string_view text) { writeRecord({"TRACE: ", text}, Flush::Buffered); }

void TKR_Glob::Log(std::string_view text) { writeRecord({"LOG: ", stampText(), text}, Flush::Buffered); }

void TKR_Glob::Err(std::string_view text) { writeRecord({"ERROR: ", stampText(), text}, Flush::Now); }

void TKR_Glob::Fatal(std::string_view text) {
    int err = errno;
    writeRecord({"FATAL: ", stampText(), "errno = ", strerrorText(err), ".  ", text}, Flush::Now);
}

void TKR_Glob::LogFromSignal(const char* text) { signalRecord.store(text); }

void TKR_Glob::LogXfer(XFER_MSG& x, bool sent, int xfertime) {
    // Built in a buffer of the thread's own, reused for every packet.
    thread_local std::string dump;
    dump.clear();
    x.dumpText(dump);
    LogXfer(x, sent, xfertime, dump);
}

std::string TKR_Glob::XferDump(const XFER_MSG& x) {
    std::string dump;
    dump.reserve(256 + std::min<size_t>(x.hw.length, 1400) * 4);
    x.dumpText(dump);
    return dump;
}

void TKR_Glob::LogXfer(const XFER_HEAD& x, bool sent, int xfertime, std::string_view dump) {
    const char* kind;
    if (isMyIp(x.hw.ip))
        kind = "Dump Request ";
    else if ((x.hw.major == 0x80 || x.hw.major == 0x40) && x.hw.id <= 8)
        kind = "Dump Broadcast Accepted ";
    else
        kind = "Dump Broadcast Rejected ";
    std::string usec;   // short: no allocation
    logtext::dec(usec, xfertime);
    writeRecord({"XFER: ", usec, " usec ===== ", stampText(), kind,
                 sent ? "Packet Sent ====\n" : "Packet Received ====\n", dump},
                Flush::Soon);
}

namespace {

// A string stream whose text is read in place, without the copy str() makes.
class DumpBuf : public std::stringbuf {
public:
    std::string_view text() const { return {pbase(), static_cast<size_t>(pptr() - pbase())}; }
};

}  // namespace

void TKR_Glob::LogMsg(MSG* m) {
    // One stream per thread, emptied and reset for each dump (keeping its
    // buffer): making a stream costs more than most dumps.
    thread_local DumpBuf buf;
    thread_local std::ostream os(&buf);
    buf.str(std::string());
    os.clear();
    os.flags(std::ios_base::dec | std::ios_base::skipws);
    os.fill(' ');
    os.width(0);
    m->dump(os);
    writeRecord({"MSG: ***** ", buf.text()}, Flush::Soon);
}

bool TKR_Glob::isaQMV() { return isQMV; }
void TKR_Glob::setQMV(bool master) { isQMV = master; }
bool TKR_Glob::isNoQuorum() { return no_quorum; }
void TKR_Glob::setNoQuorum(bool noQuorum) { no_quorum = noQuorum; }
bool TKR_Glob::isMyIp(unsigned int ip) { return ip == myip; }

void TKR_Glob::SetHsRegLst(HW_MSG* h) {
    Trace("static void TKR_Glob::SetHsRegLst(HW_MSG*)");
    WriteHeldRecords();   // the dump below follows this thread's records
    Guard g(lock);
    if (!g.locked()) return;
    HsRegLst.clear();
    ext_HsRegLst.clear();
    // The length comes from the hardware server: never read past the
    // payload area, whatever it says.
    size_t len = std::min<size_t>(h->hw.length, sizeof h->payload);
    size_t n = std::min(len / kRegEntrySize, kMaxRegEntries);
    for (size_t i = 0; i < n; ++i) {
        HsRegisterItem item = HsRegisterItem::decode(h->payload + i * kRegEntrySize);
        HsRegLst.push_back(item);
        ext_HsRegLst.push_back(item);
    }
    Dump(logfile);
}

void TKR_Glob::Dump(std::ostream& os) {
    os << "TKR_Glob - IP Addr " << myip << ", host " << hostname << " is QMV "
       << (isQMV ? 1 : 0) << '\n';
    os << "REGLIST: -> Registration List <-\n";
    for (size_t i = 0; i < HsRegLst.size(); ++i) {
        const HsRegisterItem& e = HsRegLst[i];
        os << "\tTKR " << i << ": ip " << e.ip << ", start secs " << e.start.tv_sec
           << " usecs " << e.start.tv_usec << '\n';
    }
    os.flush();
}

namespace {

struct NamedTask {
    TKR_Task* task;
    const char* name;
};

int startTasks(const NamedTask* tasks, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (tasks[i].task->open(nullptr) != 0) {
            TKR_Glob::Err(std::string("could not start thread - ") + tasks[i].name);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int TKR_Glob::StartIOThreads() {
    Trace("static int TKR_Glob::StartIOThreads()");
    const NamedTask tasks[] = {{&TKR_Input, "TKR_Input"},
                               {&TKR_Sys, "TKR_Sys"},
                               {&TKR_Commlayer, "TKR_Commlayer"},
                               {&TKR_Ext, "TKR_Ext"}};
    return startTasks(tasks, 4);
}

int TKR_Glob::StartAppThreads() {
    Trace("static int TKR_Glob::StartAppThreads()");
    const NamedTask tasks[] = {{&TKR_Init, "TKR_Init"},
                               {&TKR_Route, "TKR_Route"},
                               {&TKR_Recov, "TKR_Recov"},
                               {&TKR_Diags, "TKR_Diags"}};
    return startTasks(tasks, 4);
}

int DecStringToInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    // Saturate instead of overflowing on an absurdly long number.
    for (; i < s.size() && isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(v);
}
