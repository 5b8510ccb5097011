// The switch statistics monitor: its commands, the boards' threads and the
// JTAG requests and replies of a sample.

#include "SwitchStats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <list>
#include <set>
#include <utility>

#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "ExtTrace.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "PktLib.h"

extern DeviceDB db;

switchStats switchStatsMaster;
// The monitor's threads send through this one; the replies come back to
// queue EXT and reach the monitor from the server loop.
PktLib pktextswitchStats(EXT_MSGQ);

std::chrono::milliseconds switchStats::second = std::chrono::seconds(1);
std::chrono::milliseconds switchStats::replyWait = std::chrono::seconds(60);
std::string switchStats::statsRoot = "/var/lumo/log";

namespace {

constexpr uint32_t R_COUNTER_CONTROL = 0x44, R_FREE_RUNNING = 0x81;
// Each port has a stride of six registers, and a count is a pair of them: port 3 has its sending
// count at 71 + 18 = 89 and 90, its blocked count at 91 and 92. R_LAST starts the last pair
// querySwitch asks for, so its reply marks the end of a sample.
constexpr uint32_t R_SENDING0 = 71, R_BLOCKED0 = 73, R_PORT_STEP = 6;
constexpr uint32_t R_LAST = R_BLOCKED0 + 7 * R_PORT_STEP;   // 115
constexpr uint32_t LANE_MASK = 0x7;

// Opens `name` in the directory `dirFd` for writing, truncated: not through
// a link, never waiting for a FIFO's reader, and only a regular file.
FILE* openIn(int dirFd, const std::string& name)
{
    if (dirFd < 0) return nullptr;
    int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                      0644);
    if (fd < 0) return nullptr;
    struct stat st;
    // Truncation waits for the regular-file check instead of being asked of openat, so an object
    // of another kind is left as it was.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) ::close(fd);
    return f;
}

// A name or directory as XML character data.
std::string xmlText(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else if (ch == '&')
            out += "&amp;";
        else
            out += ch;
    }
    return out;
}

bool hasControl(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char ch) { return (unsigned char)ch < 0x20 || ch == 0x7F; });
}

std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

bool isSwitchBoard(int frame, int cage)
{
    loc_id_t loc;
    loc.frame = unsigned(frame) & 0xFFF;
    loc.uid = unsigned(cage) & 0xFF;
    if (db.getDevType(loc) != 0) return false;
    return loc.type == NSB || loc.type == ISB;
}

// The boards of the device database, ISBs first, each once (the database
// lists one location per chip).
std::list<std::pair<int, int>> boards()
{
    std::list<std::pair<int, int>> out;
    std::set<std::pair<int, int>> seen;
    for (unsigned type : {unsigned(ISB), unsigned(NSB)}) {
        std::list<loc_id_t> locs;
        db.ListLocationIDs(type, locs);
        for (const loc_id_t& l : locs) {
            std::pair<int, int> b(int(l.frame), int(l.uid));
            if (seen.insert(b).second) out.push_back(b);
        }
    }
    return out;
}

// Joins the two 32-bit halves of a count, high word first: 1 and 5 give 4294967301. A short list
// or one unread half makes the whole count -1.
int64_t joined(const std::vector<zrk_register_t>& regs)
{
    if (regs.size() < 2 || regs[0].value == JTAG_UNREAD || regs[1].value == JTAG_UNREAD) return -1;
    return int64_t(uint64_t(regs[0].value) << 32 | regs[1].value);
}

}  // namespace

switchStats::~switchStats()
{
    Lock lk(mut);
    // The joins come after the unlock because a thread needs mut to return from its wait and close
    // its files; joining under the lock would hang.
    for (counter& r : switchList) r.markedForRemoval = true;
    wake.notify_all();
    lk.unlock();
    for (counter& r : switchList)
        if (r.timerThread.joinable()) r.timerThread.join();
}

std::string switchStats::filesDirOf(const std::string& dir)
{
    std::string root = resolved(lumo::path(statsRoot));
    std::string d = dir.empty() || dir[0] != '/' ? std::string() : resolved(lumo::path(dir));
    // The comparison includes the slash after the root, so with a root of /var/lumo/log the
    // directory /var/lumo/log2 is refused while /var/lumo/log/a passes.
    if (root.empty() || d.empty() || (d != root && d.compare(0, root.size() + 1, root + "/") != 0))
        return "";
    DIR* open = opendir(d.c_str());
    if (open == nullptr) return "";
    closedir(open);
    return d + "/";
}

int switchStats::openFilesDir(const std::string& dir)
{
    const std::string files = filesDirOf(dir), root = resolved(lumo::path(statsRoot));
    if (files.empty() || root.empty()) return -1;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // What follows the root is walked part by part: /var/lumo/log/a/b/ under the root
    // /var/lumo/log leaves /a/b/, so a and then b are opened and empty parts are skipped. Each
    // step closes the directory it came from; a failed one leaves fd at -1, which ends the loop.
    // The caller owns the descriptor returned.
    const std::string rest = files.substr(root.size());
    for (size_t at = 0; fd >= 0 && at < rest.size();) {
        size_t next = rest.find('/', at);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(at, next - at);
        at = next + 1;
        if (part.empty()) continue;
        int sub = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = sub;
    }
    return fd;
}

counter* switchStats::find(int frame, int cage)
{
    for (counter& r : switchList)
        if (r.frame == frame && r.cage == cage && !r.markedForRemoval) return &r;
    return nullptr;
}

int switchStats::StartMonitoring(int frame, int cage, int lane, int type, int start, int stop,
                                 int interval, const std::string& fname, int filesize, int reset,
                                 const std::string& dir)
{
    Lock lk(mut);
    return startLocked(lk, frame, cage, lane, type, start, stop, interval, fname, filesize, reset,
                       dir);
}

// Runs with mut held through lk, which it gives up only to join an old thread. A board keeps one
// record for good, so a restart fills the same record again, and the mark is cleared only once the
// directory and the file are open.
int switchStats::startLocked(Lock& lk, int frame, int cage, int lane, int type, int start,
                             int stop, int interval, const std::string& fname, int filesize,
                             int reset, const std::string& dir)
{
    std::string files = filesDirOf(dir);
    if (files.empty()) return 78;
    if (hasControl(fname) || hasControl(dir)) return 70;
    if (!isSwitchBoard(frame, cage)) return 71;
    if (find(frame, cage) != nullptr) return 72;
    counter* r = nullptr;
    for (counter& c : switchList)
        if (c.frame == frame && c.cage == cage) r = &c;
    if (r == nullptr) {
        // Counts the records ever made, not the boards running now: a stopped board keeps its
        // place, and starting it again takes no new one.
        if (numSwitches == MAX_SWITCHES) {
            EXT_TRACE("%s all %d records in use, frame %d cage %d refused", MAX_SWITCHES, frame,
                      cage);
            return 76;
        }
        switchList.emplace_back();
        ++numSwitches;
        r = &switchList.back();
        r->frame = frame;
        r->cage = cage;
        // Stays marked until the file is open, so a refusal further down leaves a record that find
        // does not report and that the next start of this board takes up.
        r->markedForRemoval = true;
    } else if (r->timerThread.joinable()) {
        // The board's last thread is on its way out; it needs the lock.
        lk.unlock();
        r->timerThread.join();
        lk.lock();
        if (find(frame, cage) != nullptr) return 72;
    }
    // The file is opened here, so that a name that cannot be recorded is
    // refused; a start under a used name begins the file anew.
    char name[PATH_MAX];
    int n = std::snprintf(name, sizeof name, "%s-%d-%d", fname.c_str(), frame, cage);
    if (n < 0 || n > NAME_MAX || files.size() + size_t(n) + 4 >= PATH_MAX) return 70;
    int dirFd = openFilesDir(dir);
    if (dirFd < 0) return 78;
    FILE* out = openIn(dirFd, name);
    if (out == nullptr) {
        ::close(dirFd);
        return 70;
    }
    if (r->dirFd >= 0) ::close(r->dirFd);
    r->dirFd = dirFd;
    r->name = name;
    r->out = out;
    r->frame = frame;
    r->cage = cage;
    r->lane = lane;
    r->type = type;
    r->startTime = start;
    r->stopTime = stop;
    r->interval = interval;
    r->fname = fname;
    r->filesize = filesize;
    r->reset = reset;
    r->dir = dir;
    r->filesDir = files;
    r->startSwitchTID = r->querySwitchTID = 0;
    r->markedForRemoval = false;
    r->execTime = time(nullptr);
    r->started = std::chrono::steady_clock::now();
    r->semstart = r->semquery = false;
    r->closed = false;
    writeHeader(r);
    // A query made before the first sample then shows -1, the value for a missing count, and not a
    // false zero.
    for (auto& chip : r->portCounts)
        for (portCount_t& p : chip) p = {-1, -1};
    for (int64_t& f : r->freeRunning) f = -1;
    try {
        // The new thread first asks for mut, which is still held here, so it cannot go on until
        // this start has finished with the record.
        r->timerThread = std::thread([this, r] { TimerThread(r); });
    } catch (const std::system_error&) {
        r->markedForRemoval = true;
        std::fclose(r->out);
        r->out = nullptr;
        ::close(r->dirFd);
        r->dirFd = -1;
        return 76;
    }
    return 0;
}

// 70 and 78 end the round at once, and boards already started keep running. Otherwise a failure
// outranks a board that was running before: results 0, 72 and 76 give 76, while 0 and 72 give 73.
int switchStats::StartMonitoringAll(int lane, int type, int start, int stop, int interval,
                                    const std::string& fname, int filesize, int reset,
                                    const std::string& dir)
{
    bool failed = false, already = false;
    for (const auto& b : boards()) {
        int rc = StartMonitoring(b.first, b.second, lane, type, start, stop, interval, fname,
                                 filesize, reset, dir);
        if (rc == 78 || rc == 70) return rc;
        failed = failed || rc == 76;
        already = already || rc == 72;
    }
    return failed ? 76 : (already ? 73 : 0);
}

// The end tag is written before the command returns, although the thread may still be on its way
// out. The thread closes the file itself and is joined by the board's next start or by the
// destructor.
int switchStats::StopMonitoring(int frame, int cage)
{
    Lock lk(mut);
    counter* r = find(frame, cage);
    if (r == nullptr) return 74;
    closeTrace(r);
    r->markedForRemoval = true;
    wake.notify_all();
    return 0;
}

int switchStats::StopMonitoringAll()
{
    bool any = false;
    // The stop stands left of the ||, so it runs for every board; the other way round the first
    // success would skip the rest.
    for (const auto& b : boards()) any = StopMonitoring(b.first, b.second) == 0 || any;
    return any ? 0 : 75;
}

void switchStats::settingsLines(FILE* f, const counter& r)
{
    std::fprintf(f,
                 "Frame: %d\nCage: %d\nLane: %d\nSend(1)/Receive(0): %d\nStart Time: %d\n"
                 "Stop Time: %d\nInterval: %d\nFile Name: %s\nFile Size(MB): %d\n"
                 "Reset Counters: %d\nDirectory: %s\n",
                 r.frame, r.cage, r.lane, r.type, r.startTime, r.stopTime, r.interval,
                 r.fname.c_str(), r.filesize, r.reset, r.dir.c_str());
}

int switchStats::QueryMonitoring(const std::string& dir)
{
    Lock lk(mut);
    int dirFd = openFilesDir(dir);
    if (dirFd < 0) return 78;
    FILE* f = openIn(dirFd, "switchStatsActive");
    ::close(dirFd);
    // 75 holds until a running record is found. A list file that cannot be opened does not change
    // the result, so the loop goes on without writing.
    int rc = 75;
    for (const counter& r : switchList) {
        if (r.markedForRemoval) continue;
        rc = 0;
        if (f == nullptr) continue;
        settingsLines(f, r);
        std::fputc('\n', f);
    }
    if (rc == 75 && f != nullptr) std::fputs("No switch counters running.\n", f);
    if (f != nullptr) std::fclose(f);
    return rc;
}

int switchStats::QueryCurrentStatistics(int frame, int cage, const std::string& dir)
{
    Lock lk(mut);
    int dirFd = openFilesDir(dir);
    if (dirFd < 0) return 78;
    counter* r = find(frame, cage);
    if (r == nullptr) {
        ::close(dirFd);
        return 74;
    }
    char name[64];
    std::snprintf(name, sizeof name, "switchStatsCurrent-%d-%d", frame, cage);
    FILE* f = openIn(dirFd, name);
    ::close(dirFd);
    r->queryTime = time(nullptr) - r->execTime;
    if (f == nullptr) return 0;
    settingsLines(f, *r);
    std::fprintf(f, "\nTime from Start of Execution: %ld\n", long(r->queryTime));
    for (int c = 0; c < 8; ++c) {
        std::fprintf(f, "Chip: %d\nFree Running Counter: %lld\n", c,
                     static_cast<long long>(r->freeRunning[c]));
        std::fprintf(f, "Port     Sending Data Count     Blocked Out of Token Count\n");
        for (int p = 0; p < 8; ++p)
            std::fprintf(f, "%4d     %20lld     %26lld\n", p,
                         static_cast<long long>(r->portCounts[c][p].sending),
                         static_cast<long long>(r->portCounts[c][p].blockedToken));
    }
    std::fclose(f);
    return 0;
}

int switchStats::QueryCurrentStatisticsAll(const std::string& dir)
{
    if (filesDirOf(dir).empty()) return 78;
    int some = 0, none = 0;
    for (const auto& b : boards()) {
        int rc = QueryCurrentStatistics(b.first, b.second, dir);
        if (rc == 78) return 78;
        (rc == 0 ? some : none)++;
    }
    // No refusal gives 0, also when the database lists no board. Three monitored boards out of
    // five give 77, none out of five 75.
    if (none == 0) return 0;
    return some > 0 ? 77 : 75;
}

// The condition is tested under the lock before the first sleep, so a reply that came earlier is
// not missed. With a null flag the result is false either way, and the caller reads
// markedForRemoval to tell a stop from the time running out. All boards share wake, so a wake-up
// meant for another board just repeats the test.
bool switchStats::waitFor(Lock& lk, counter* r, bool counter::*flag,
                          std::chrono::milliseconds limit)
{
    bool done = wake.wait_for(lk, limit, [&] {
        return r->markedForRemoval || (flag != nullptr && r->*flag);
    });
    return done && !r->markedForRemoval;
}

void switchStats::TimerThread(counter* r)
{
    Lock lk(mut);
    bool go = !waitFor(lk, r, nullptr, r->startTime * second) && !r->markedForRemoval;
    if (go) {
        startSwitch(r);
        go = waitFor(lk, r, &counter::semstart, replyWait);
        if (!go && !r->markedForRemoval)
            EXT_TRACE("%s frame %d cage %d: the counter start was not answered, monitoring ends",
                      r->frame, r->cage);
    }
    // Measured from the start command: a start time of 10 and a stop time of 60 put the end 70
    // seconds after it.
    auto end = r->started + (int64_t(r->startTime) + r->stopTime) * second;
    while (go && !r->markedForRemoval) {
        querySwitch(r);
        if (!waitFor(lk, r, &counter::semquery, replyWait)) {
            if (!r->markedForRemoval)
                EXT_TRACE("%s frame %d cage %d: a sample was not answered, monitoring ends",
                          r->frame, r->cage);
            break;
        }
        outputXML(r);
        // Past the limit (5 means 5242880 bytes) the trace is ended, the file becomes name.old in
        // place of an earlier one, and a new file gets its own header. closed is cleared for it,
        // or its end tag would be left out. If the new file cannot be opened, sampling goes on for
        // the queries and nothing is recorded.
        if (r->out != nullptr && std::ftell(r->out) > long(r->filesize) * (1L << 20)) {
            closeTrace(r);
            std::fclose(r->out);
            ::renameat(r->dirFd, r->name.c_str(), r->dirFd, (r->name + ".old").c_str());
            r->closed = false;
            r->out = openIn(r->dirFd, r->name);
            if (r->out != nullptr) writeHeader(r);
        }
        // The end is tested after a sample, so a stop time of 0 still allows one. With a stop time
        // of 45 and an interval of 30, samples fall at about 0, 30 and 60 after the start delay.
        // An interval below 1 counts as 1, since 0 would sample without a pause.
        if (std::chrono::steady_clock::now() < end)
            waitFor(lk, r, nullptr, std::max(r->interval, 1) * second);
        else
            r->markedForRemoval = true;
    }
    // Every way out passes here. The mark hides the record from find, and the files are closed
    // before the lock goes, so a start that joins this thread can refill the record.
    r->markedForRemoval = true;
    closeTrace(r);
    if (r->out != nullptr) std::fclose(r->out);
    r->out = nullptr;
    ::close(r->dirFd);
    r->dirFd = -1;
}

void switchStats::startSwitch(counter* r)
{
    // Without a reset nothing is sent, so the flag is set here and the wait in TimerThread returns
    // at once.
    if (r->reset != 1) {
        r->semstart = true;
        return;
    }
    // Lane 2 with type 1 makes 0x8000001A: the lane in the low three bits, the rest chosen by the
    // type.
    uint32_t mode = r->type == 0 ? 0x80000010u : (r->type == 1 ? 0x80000018u : 0x80000000u);
    zrk_register_t reg{};
    reg.addr = R_COUNTER_CONTROL;
    // The lane field alone: the register's other bits are not the monitor's.
    reg.value = (uint32_t(r->lane) & LANE_MASK) | mode;
    loc_id_t loc;
    loc.frame = unsigned(r->frame);
    loc.uid = unsigned(r->cage);
    pktextswitchStats.SwJtagWrite(loc, 0xFF, {reg}, 0, 0);
    // mut stays held from the send until the wait, so readStartSwitch cannot compare a reply
    // before the id is stored.
    r->startSwitchTID = pktextswitchStats.QueueTransaction(0);
}

// Sends the seventeen reads of a sample without waiting: the free-running counters, eight sending
// pairs, eight blocked pairs. Only the last one's transaction id is kept, so the pair at R_LAST
// has to go last. The sample is set to -1 first, so a reply that fails to come shows as a missing
// count.
void switchStats::querySwitch(counter* r)
{
    r->semquery = false;
    for (auto& chip : r->portSample)
        for (portCount_t& p : chip) p = {-1, -1};
    for (int64_t& f : r->freeSample) f = -1;
    loc_id_t loc;
    loc.frame = unsigned(r->frame);
    loc.uid = unsigned(r->cage);
    auto pair = [&](uint32_t a) { pktextswitchStats.SwJtagRead(loc, 0xFF, {a, a + 1}, 0, 0); };
    pair(R_FREE_RUNNING);
    pktextswitchStats.QueueRequests(0);
    for (uint32_t p = 0; p < 8; ++p) {
        pair(R_SENDING0 + R_PORT_STEP * p);
        pktextswitchStats.QueueRequests(0);
    }
    for (uint32_t p = 0; p < 8; ++p) {
        pair(R_BLOCKED0 + R_PORT_STEP * p);
        if (p < 7)
            pktextswitchStats.QueueRequests(0);
        else
            r->querySwitchTID = pktextswitchStats.QueueTransaction(0);
    }
}

// Sorts a reply by its first register address. Address 91 is 20 past R_SENDING0: 20 / 6 is port 3,
// and the remainder 2 means its blocked count, where 0 would mean its sending count. A reply for a
// board no longer monitored is ignored.
int switchStats::readQuerySwitch(int frame, int cage, SwJtagRead_MSG* m)
{
    Lock lk(mut);
    counter* r = find(frame, cage);
    if (r == nullptr || m->regvals[0].empty()) return 0;
    uint32_t first = m->regvals[0][0].addr;
    for (int c = 0; c < 8; ++c) {
        int64_t v = joined(m->regvals[c]);
        if (first == R_FREE_RUNNING) {
            r->freeSample[c] = v;
        } else if (first >= R_SENDING0 && first <= R_LAST) {
            uint32_t p = (first - R_SENDING0) / R_PORT_STEP, k = (first - R_SENDING0) % R_PORT_STEP;
            if (k == 0) r->portSample[c][p].sending = v;
            if (k == 2) r->portSample[c][p].blockedToken = v;
        }
    }
    // Only the last read with this sample's id completes it. The whole sample, 8 chips by 8 ports,
    // is then copied to where the queries and the trace read it.
    if (first == R_LAST && m->tid == r->querySwitchTID) {
        std::copy(&r->portSample[0][0], &r->portSample[0][0] + 64, &r->portCounts[0][0]);
        std::copy(r->freeSample, r->freeSample + 8, r->freeRunning);
        r->semquery = true;
        wake.notify_all();
    }
    return 0;
}

int switchStats::readStartSwitch(int frame, int cage, SwJtagWrite_MSG* m)
{
    Lock lk(mut);
    counter* r = find(frame, cage);
    if (r != nullptr && m->tid == r->startSwitchTID) {
        r->semstart = true;
        wake.notify_all();
    }
    return 0;
}

// Needs r->out open. Called for the first file and after each change of file, so each one has its
// own header; the root element stays open until closeTrace.
void switchStats::writeHeader(counter* r)
{
    std::fprintf(r->out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                 "<!DOCTYPE rules SYSTEM \"SwitchStatistics.dtd\">\n"
                 "<StatisticsTrace>\n<Frame>%d</Frame>\n<Cage>%d</Cage>\n<Lane>%d</Lane>\n"
                 "<SendOrReceive>%d</SendOrReceive>\n<StartTime>%d</StartTime>\n"
                 "<StopTime>%d</StopTime>\n<Interval>%d</Interval>\n<FileName>%s</FileName>\n"
                 "<FileSize>%d</FileSize>\n<ResetCounters>%d</ResetCounters>\n"
                 "<Directory>%s</Directory>\n",
                 r->frame, r->cage, r->lane, r->type, r->startTime, r->stopTime, r->interval,
                 xmlText(r->fname).c_str(), r->filesize, r->reset, xmlText(r->dir).c_str());
}

// A stop command and the ending thread both come here for the same file; closed keeps the end tag
// from being written twice.
void switchStats::closeTrace(counter* r)
{
    if (r->out == nullptr || r->closed) return;
    std::fputs("</StatisticsTrace>\n", r->out);
    std::fflush(r->out);
    r->closed = true;
}

void switchStats::outputXML(counter* r)
{
    r->queryTime = time(nullptr) - r->execTime;
    if (r->out == nullptr || std::ferror(r->out)) return;
    std::fprintf(r->out, "<Trace>\n<TimePastExec>%ld</TimePastExec>\n", long(r->queryTime));
    for (int c = 0; c < 8; ++c) {
        std::fprintf(r->out, "<Chip number=\"%d\">\n<Free>%lld</Free>\n", c,
                     static_cast<long long>(r->freeRunning[c]));
        for (int p = 0; p < 8; ++p)
            std::fprintf(r->out,
                         "<Port number=\"%d\">\n<Sending>%lld</Sending>\n"
                         "<BlockedToken>%lld</BlockedToken>\n</Port>\n",
                         p, static_cast<long long>(r->portCounts[c][p].sending),
                         static_cast<long long>(r->portCounts[c][p].blockedToken));
        std::fputs("</Chip>\n", r->out);
    }
    std::fputs("</Trace>\n", r->out);
    std::fflush(r->out);
}
