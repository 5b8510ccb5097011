#ifndef MSGTIMETBL_H
#define MSGTIMETBL_H

#include <sys/time.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "HwWire.h"
#include "Mutex.h"

class MSG;

// Timing of one request sent to the hardware server, keyed by seqnum.
struct MSGTIME {
    MSGTIME();
    explicit MSGTIME(MSG* m);   // start = now, counters 0
    bool operator==(const MSGTIME& o) const { return seqnum == o.seqnum; }

    timeval start;
    timeval stop;
    timeval latency;
    loc_id_t location;
    int32_t returncode;
    int32_t seqnum;
    int32_t qlen;
    uint8_t qid;
    uint8_t msgtype;
    uint8_t retry;
    uint8_t busy;
};
std::ostream& operator<<(std::ostream& os, const MSGTIME& t);

struct MSGTIMESUM {
    uint8_t msgtype = 0;
    int32_t count = 0;
    double variance = 0;
    timeval sumtime{0, 0};
};

// The transport's per-request timing records: at most MAX_RECORDS, then a
// new request replaces the record at seqnum modulo MAX_RECORDS. Each
// operation holds the table's own lock; Start reads the OUTPUT queue's
// length before taking it, so no queue lock is ever taken inside it.
class MSGTIMETBL {
public:
    static constexpr unsigned MAX_RECORDS = 8192;

    void Start(MSG* m);   // just before the packet is written; once per seqnum
    void Stop(MSG* m);    // reply or error arrived; keeps m's returncode
    // The same at a given time of day.
    void Start(MSG* m, timeval now);
    void Stop(MSG* m, timeval now);
    void Retry(MSG* m);   // one resend after a time-out
    void Busy(MSG* m);    // one busy answer
    void Dump(std::ostream& os);
    void Summary(std::ostream& os);
    // Rewrites the statistics file (default /var/lumo/log/comm_time.lst
    // under the root) with Dump; 0, or -1 when it cannot be opened.
    int WriteFile(const std::string& path = "");

    size_t size();

    static MSGTIMESUM msgsum[251];

private:
    MSGTIME* lookup(uint32_t seq);   // under the lock
    // The records as they are now; false when the lock could not be taken.
    bool snapshot(std::vector<MSGTIME>& records);
    // The per-type lines (into msgsum) of `records`.
    static void summary(std::ostream& os, const std::vector<MSGTIME>& records);

    std::vector<MSGTIME> msgtimetbl;
    std::unordered_map<uint32_t, size_t> bySeq;   // seqnum -> its record
    size_t it = 0;
    Mutex lock;
};
std::ostream& operator<<(std::ostream& os, MSGTIMETBL& t);

#endif
