#include "MSGTIMETBL.h"

#include <fstream>
#include <iomanip>

#include "LogText.h"
#include "LumoPath.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TimeVal.h"

MSGTIMESUM MSGTIMETBL::msgsum[251];

namespace {

timeval now() { return static_cast<timeval>(TimeVal::getCurTime()); }

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

const std::string& typeName(uint8_t type) { return MSG_TYPE_STRINGS[type > 250 ? 0 : type]; }
const std::string& qidName(uint8_t qid) { return QID_STRINGS[qid > 9 ? 9 : qid]; }

}  // namespace

MSGTIME::MSGTIME()
    : start{0, 0}, stop{0, 0}, latency{0, 0}, location{}, returncode(0), seqnum(0), qlen(0),
      qid(0), msgtype(0), retry(0), busy(0)
{
}

MSGTIME::MSGTIME(MSG* m) : MSGTIME()
{
    start = now();
    seqnum = static_cast<int32_t>(m->hw.seqnum);
    qid = m->hw.id;
    msgtype = m->hw.msgtype;
    location = m->hw.loc;
}

// The record's line, built by hand: the file holds up to 8192 of them and
// is written by the transmit loop.
static void appendText(std::string& out, const MSGTIME& t)
{
    out += "Seq#";
    logtext::hex(out, uint32_t(t.seqnum), 4);
    out += " took ";
    logtext::dec(out, t.latency.tv_sec, 2, '0');
    out += "Sec ";
    logtext::dec(out, t.latency.tv_usec / 1000, 3, '0');
    out += "ms  Qlen: ";
    logtext::dec(out, t.qlen, 2, '0');
    out += " Retry: ";
    logtext::dec(out, unsigned(t.retry));
    out += " Busy: ";
    logtext::dec(out, unsigned(t.busy));
    out += " Error: ";
    logtext::dec(out, t.returncode);
    out += ' ';
    out += typeName(t.msgtype);
    out += qidName(t.qid);
    out += " f";
    logtext::hex(out, t.location.frame);
    out += '-';
    logtext::hex(out, t.location.uid);
}

std::ostream& operator<<(std::ostream& os, const MSGTIME& t)
{
    std::string line;
    appendText(line, t);
    return os << line;
}

// By the index of sequence numbers: a walk of the up to 8192 records, on
// every send and every reply under the transport's lock, was the largest
// single cost of a request.
MSGTIME* MSGTIMETBL::lookup(uint32_t seq)
{
    auto found = bySeq.find(seq);
    if (found == bySeq.end()) {
        it = msgtimetbl.size();
        return nullptr;
    }
    it = found->second;
    return &msgtimetbl[it];
}

void MSGTIMETBL::Start(MSG* m) { Start(m, now()); }

void MSGTIMETBL::Start(MSG* m, timeval t)
{
    // Counted before our own lock is taken: the table never nests a queue lock.
    int qlen = MSGtbl::msgtbl[OUTPUT_MSGQ].CountLocation(m->hw.loc);
    Guard g(lock);
    if (!g.locked()) return;
    if (lookup(m->hw.seqnum)) return;
    MSGTIME rec(m);
    rec.start = t;
    rec.qlen = qlen;
    if (msgtimetbl.size() >= MAX_RECORDS) {
        size_t at = m->hw.seqnum % MAX_RECORDS;
        bySeq.erase(static_cast<uint32_t>(msgtimetbl[at].seqnum));
        msgtimetbl[at] = rec;
        bySeq[m->hw.seqnum] = at;
    } else {
        bySeq[m->hw.seqnum] = msgtimetbl.size();
        msgtimetbl.push_back(rec);
    }
}

void MSGTIMETBL::Stop(MSG* m) { Stop(m, now()); }

void MSGTIMETBL::Stop(MSG* m, timeval t)
{
    Guard g(lock);
    if (!g.locked()) return;
    MSGTIME* rec = lookup(m->hw.seqnum);
    if (!rec) return;
    rec->stop = t;
    rec->latency = static_cast<timeval>(TimeVal(t) - TimeVal(rec->start));
    // Without it the " Error: " column of the record line would always read 0.
    rec->returncode = m->returncode;
}

void MSGTIMETBL::Retry(MSG* m)
{
    Guard g(lock);
    if (!g.locked()) return;
    if (MSGTIME* rec = lookup(m->hw.seqnum)) ++rec->retry;
}

void MSGTIMETBL::Busy(MSG* m)
{
    Guard g(lock);
    if (!g.locked()) return;
    if (MSGTIME* rec = lookup(m->hw.seqnum)) ++rec->busy;
}

size_t MSGTIMETBL::size()
{
    Guard g(lock);
    return msgtimetbl.size();
}

void MSGTIMETBL::summary(std::ostream& os, const std::vector<MSGTIME>& records)
{
    // msgsum is shared by every table.
    static Mutex sumLock;
    Guard g(sumLock);
    double sumsq[251] = {};
    for (int t = 0; t <= 250; ++t) {
        msgsum[t] = MSGTIMESUM();
        msgsum[t].msgtype = static_cast<uint8_t>(t);
    }
    for (const MSGTIME& r : records) {
        if (r.msgtype > 250) continue;
        MSGTIMESUM& s = msgsum[r.msgtype];
        ++s.count;
        s.sumtime = static_cast<timeval>(TimeVal(s.sumtime) + TimeVal(r.latency));
        double l = seconds(r.latency);
        sumsq[r.msgtype] += l * l;
    }
    for (int t = 0; t <= 250; ++t) {
        MSGTIMESUM& s = msgsum[t];
        if (s.count == 0) continue;
        double mean = seconds(s.sumtime) / s.count;
        s.variance = sumsq[t] / s.count - mean * mean;
    }

    std::ios::fmtflags flags = os.flags();
    std::streamsize prec = os.precision();
    char fill = os.fill();
    for (int t = 1; t <= 250; ++t) {
        const MSGTIMESUM& s = msgsum[t];
        if (s.count == 0) continue;
        double mean = seconds(s.sumtime) / s.count;
        os << std::dec << typeName(static_cast<uint8_t>(t)) << " has " << s.count
           << " messages, took " << std::setfill(' ') << std::setw(2) << s.sumtime.tv_sec
           << "Sec " << std::setfill('0') << std::setw(3) << s.sumtime.tv_usec / 1000
           << "ms - " << std::fixed << std::setprecision(3) << "[AVG " << mean << "]"
           << "[VARIANCE " << s.variance << "]" << "\n";
        os.flags(flags);
        os.fill(fill);
    }
    os.precision(prec);
    os << "------------------------------------------------------" << "\n";
}

bool MSGTIMETBL::snapshot(std::vector<MSGTIME>& records)
{
    // Into the caller's reused vector: the sender and the receiver wait for
    // this lock, and a fresh copy would fault in its pages under it.
    Guard g(lock);
    if (!g.locked()) return false;
    records.assign(msgtimetbl.begin(), msgtimetbl.end());
    return true;
}

void MSGTIMETBL::Summary(std::ostream& os)
{
    std::vector<MSGTIME> records;
    if (snapshot(records)) summary(os, records);
}

void MSGTIMETBL::Dump(std::ostream& os)
{
    // The records are copied under the lock, then summed up, formatted and
    // written after it, so that the sender and the receiver are not held up
    // while up to 8192 lines are formatted and written.
    thread_local std::vector<MSGTIME> records;
    if (!snapshot(records)) return;
    summary(os, records);
    std::string text;
    text.reserve(records.size() * 80);
    for (const MSGTIME& r : records) {
        appendText(text, r);
        text += '\n';
    }
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& os, MSGTIMETBL& t)
{
    t.Dump(os);
    return os;
}

int MSGTIMETBL::WriteFile(const std::string& path)
{
    std::ofstream out(path.empty() ? lumo::path("/var/lumo/log/comm_time.lst") : path,
                      std::ios::out | std::ios::trunc);
    if (!out) return -1;
    Dump(out);
    return out.good() ? 0 : -1;
}
