/*
 * Turns trace records into text lines and appends them to a log file that is moved aside once it
 * reaches a byte limit. The constructor opens the file and starts a flush thread; writeTrace()
 * then only fills a 256 KiB stdio buffer, while the flush thread periodically checks the size and
 * pushes the buffer out. Both sides use the stream under iomutex, and stopLock guards the stop
 * flag alone. When the file cannot be opened, outfile stays null and records are dropped.
 */
#include "TraceMgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "HwWire.h"
#include "LumoPath.h"

namespace {

// Serialises every use of the trace stream between the writer and the
// flush thread.
std::mutex iomutex;

// Indexed by bit number, so level value 8 (bit 3) is "warning". These are the spellings in the
// trace file; the configuration file uses other words.
const char* const LEVEL_NAMES[8] = {
    "trace_notify", "status_report", "comments",       "warning",
    "user_error",   "config_error",  "software_error", "hardware_error",
};

// The name of the lowest of the eight level bits; empty when none is set.
const char* levelName(uint32_t level)
{
    // The lowest bit wins: level 0x0C has bits 2 and 3 set and gives "comments".
    for (int bit = 0; bit < 8; ++bit)
        if (level & (1u << bit)) return LEVEL_NAMES[bit];
    return "";
}

// A text field up to its first NUL, never beyond the field.
int textLen(const char* field, size_t size) { return int(strnlen(field, size)); }

// errno is saved first because fprintf may change it.
void errText(const char* what, const std::string& path, const char* tail)
{
    int e = errno;
    std::fprintf(stderr, "%s%s%s%d - %s\n", what, path.c_str(), tail, e, std::strerror(e));
}

}  // namespace

// The column order has to match formatTraceLine(). The header is written after each successful
// open, so a file appended to by a restarted daemon holds it more than once.
const char TRACE_HEADER[] =
    "#__TRACELOG__\n"
    "# invocation_time(sec.usec) | log_time(sec.usec) | detail_level | board_mtms | "
    "network (part of Location_ID) | plane (part of Location_ID) | type (part of Location_ID) | "
    "frame (part of Location_ID) | slot (part of Location_ID) | chip (part of Location_ID) | "
    "host_name | port | appl_name | file_name | file_version | line | switch_tod | bpa_time | "
    "formatted_message | data_type | data_len | data\n";

// Appends one line to `out` without clearing it.
void formatTraceLine(const trace_rec_t& r, const timeval& now, std::string& out)
{
    static const char HEX[] = "0123456789abcdef";
    loc_id_t loc = loc_id_t::fromWord(r.location_id);
    char head[1024];
    // The record's text fields may fill their arrays without a NUL, so each is printed with an
    // explicit length.
    int n = std::snprintf(
        head, sizeof head,
        "%ld.%06ld %ld.%06ld %s %.*s %d %d %d %d %d %d %.*s %d %.*s %.*s %.*s %d %llx %llx ",
        long(r.appl_ts.tv_sec), long(r.appl_ts.tv_usec), long(now.tv_sec), long(now.tv_usec),
        levelName(r.detail_level), textLen(r.entity_id, sizeof r.entity_id), r.entity_id,
        int(loc.network), int(loc.plane), int(loc.type), int(loc.frame), int(loc.uid),
        int(loc.chip), textLen(r.hostname, sizeof r.hostname), r.hostname, int(r.port_number),
        textLen(r.appl_name, sizeof r.appl_name), r.appl_name,
        textLen(r.file_name, sizeof r.file_name), r.file_name,
        textLen(r.file_version, sizeof r.file_version), r.file_version, int(r.line_number),
        static_cast<unsigned long long>(r.TOD), static_cast<unsigned long long>(r.BPA_ts));
    // snprintf returns the length it wanted, not what it stored; a head that was cut short
    // contributes 1023 characters.
    out.append(head, size_t(n) < sizeof head ? size_t(n) : sizeof head - 1);

    if (r.trace_msg[0] != '\0') {
        out += '"';
        out.append(r.trace_msg, strnlen(r.trace_msg, sizeof r.trace_msg));
        out += "\" ";
    } else {
        out += "(NULL) ";
    }
    out += (r.trace_type & uint8_t(TraceType::LOG_HS_PACKET)) ? "hs_packet " : "unknown_format ";

    // A record whose data starts with a zero byte counts as having none,
    // whatever data_len says; readers of the file rely on that.
    if (r.data[0] != 0) {
        // The recorded length is printed as it came, but the dump stops at the size of the data
        // field, so the number can exceed the bytes shown.
        out += std::to_string(r.data_len);
        out += " 0x";
        size_t len = r.data_len < sizeof r.data ? r.data_len : sizeof r.data;
        // A space follows every fourth byte: the six bytes 01 to 06 come out as "01020304 0506".
        for (size_t i = 0; i < len; ++i) {
            out += HEX[r.data[i] >> 4];
            out += HEX[r.data[i] & 0xf];
            if ((i + 1) % 4 == 0) out += ' ';
        }
    } else {
        out += "0 (NULL) ";
    }
    out += '\n';
}

// oldTraceFile is built from traceFile, so traceFile must be declared first in the class. The
// flush thread starts in the body, when all members are initialised.
TraceMgr::TraceMgr(std::chrono::milliseconds period)
    : traceFile(lumo::path("/var/lumo/log/tkrtrace.txt")),
      oldTraceFile(traceFile + ".old"),
      flushPeriod(period)
{
    openTraceFile();
}

// The thread is joined before iomutex is taken, since its last pass may need that mutex; only then
// can the stream be closed.
TraceMgr::~TraceMgr()
{
    {
        std::lock_guard<std::mutex> g(stopLock);
        stopping = true;
    }
    stopCond.notify_all();
    if (flusher.joinable()) flusher.join();
    std::lock_guard<std::mutex> g(iomutex);
    if (outfile != nullptr) std::fclose(outfile);
    outfile = nullptr;
}

void TraceMgr::openTraceFile()
{
    outfile = std::fopen(traceFile.c_str(), "a");
    if (outfile == nullptr) {
        errText("Error opening log file ", traceFile, ", errno ");
        std::fputs("caught exception opening trace file\n", stderr);
    } else {
        // Lines reach the file in large writes; the flush thread bounds the delay.
        std::setvbuf(outfile, nullptr, _IOFBF, 1 << 18);
        printHeader();
    }
    try {
        // Started even when the open failed, and last, so that the header above needs no lock.
        flusher = std::thread(&TraceMgr::watchForTimeout, this);
    } catch (const std::system_error&) {
        std::perror("create thread watching for timeout to flush out stream");
        std::fflush(nullptr);
        std::_Exit(-6);
    }
}

void TraceMgr::printHeader()
{
    std::fputs(TRACE_HEADER, outfile);
}

// `line` is reused between calls and filled outside iomutex, so only one thread may call this on
// an object.
void TraceMgr::writeTrace(const trace_rec_t& rec)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    line.clear();
    formatTraceLine(rec, now, line);
    std::lock_guard<std::mutex> g(iomutex);
    if (outfile != nullptr) std::fwrite(line.data(), 1, line.size(), outfile);
}

void TraceMgr::setByteLimit(int32_t limit)
{
    byte_limit = limit;
    isByteLimitSet = true;
}

int TraceMgr::flushTrace()
{
    if (!good()) return -1;
    std::fflush(outfile);
    return 0;
}

// The caller holds iomutex, because outfile is replaced on the way. Returns 0 when nothing was due
// or the turnover worked, -1 otherwise.
int TraceMgr::checkLog()
{
    if (!good()) {
        std::fputs("CheckLog: trace file is not good for i/o\n", stderr);
        return -1;
    }
    struct stat st {};
    if (::stat(traceFile.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        errText("stat(", traceFile, ") failed, errno: ");
        return -1;
    }
    // The file is turned over at exactly the limit; a limit of 0 or less does so at every check.
    // Bytes still in the stdio buffer are not counted.
    if (st.st_size < off_t(byte_limit.load())) return 0;
    std::FILE* f = outfile;
    // A stream is unusable after fclose even when that fails, so the pointer is cleared first.
    outfile = nullptr;
    if (std::fclose(f) != 0) {
        errText("fclose(", traceFile, ") failed, errno: ");
        return -1;
    }
    // A file that cannot be moved aside is started afresh in place, so
    // tracing goes on and the limit still holds; the failure is reported
    // once, not at every check while it lasts.
    const bool moved = std::rename(traceFile.c_str(), oldTraceFile.c_str()) == 0;
    if (!moved && !turnoverFailed)
        errText("rename(", traceFile, ") to .old failed, errno: ");
    turnoverFailed = !moved;
    // After a move, "a" creates a new file; otherwise "w" empties the old one in place. The rename
    // replaces an earlier .old, so one past file is kept.
    outfile = std::fopen(traceFile.c_str(), moved ? "a" : "w");
    if (outfile == nullptr) {
        errText("Error opening ", traceFile, ", errno: ");
        return -1;
    }
    std::setvbuf(outfile, nullptr, _IOFBF, 1 << 18);
    printHeader();
    if (::chmod(traceFile.c_str(), 0644) != 0) {
        errText("chmod(", traceFile, ") failed, errno: ");
        return -1;
    }
    return 0;
}

// stopLock is released during file work, so the destructor can set the flag without waiting for
// I/O.
void TraceMgr::watchForTimeout()
{
    std::unique_lock<std::mutex> sl(stopLock);
    while (!stopping) {
        sl.unlock();
        {
            std::lock_guard<std::mutex> g(iomutex);
            if (isByteLimitSet && checkLog() != 0)
                std::fputs("Error checking the log file size or wrap it\n", stderr);
            if (flushTrace() != 0) std::fputs("Error flushing the trace file. \n", stderr);
        }
        sl.lock();
        // The predicate ignores spurious wake-ups and ends the wait early on a stop.
        stopCond.wait_for(sl, flushPeriod, [this] { return stopping; });
    }
}
