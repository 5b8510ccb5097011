/*
 * Runs the table store on files under a temporary root and checks return codes, file sizes, query
 * results, printed text and trace records. A vpdDB made without an argument is the writer, which
 * starts with fresh tables; one made with 1 is a reader of existing tables. In these tests 0 means
 * success, 4 not found and -1 failure. Each test declares its TempRoot before any store, so the
 * stores are destroyed first. One global TraceSink serves the whole program: its thread collects
 * records over a loopback socket, and the trace test waits for them by message text.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "trace_rec.h"
#include "vpdDB.h"

using lumotest::TempRoot;
using lumotest::fileExists;
using lumotest::readFile;
using lumotest::writeFile;

namespace {

const char* SMA_FILE = "/opt/lumo/data/sma_vpd.db";
const char* BPA_FILE = "/opt/lumo/data/bpa_vpd.db";
const char* CHASSIS_FILE = "/opt/lumo/data/chassis_vpd.db";

// Type, frame and uid come first because they vary most here; chip, network and plane default to
// 0. Callers must keep this order, since all six are plain unsigned values.
loc_id_t makeLoc(unsigned type, unsigned frame, unsigned uid, unsigned chip = 0,
                 unsigned network = 0, unsigned plane = 0)
{
    loc_id_t l;
    l.type = type;
    l.frame = frame;
    l.uid = uid;
    l.chip = chip;
    l.network = network;
    l.plane = plane;
    return l;
}

// The serial number marks which put a record came from. Adapters that keep the default cecSerial
// share one CEC type-model and serial.
smaVPD sma(loc_id_t loc, const char* sn, const char* cecSerial = "0000001")
{
    smaVPD r;
    r.setLocid(loc);
    r.sma_fru.setSN(sn, 12);
    r.setCECmtms(mtms("9125-F2A", cecSerial));
    return r;
}

bpaVPD bpa(loc_id_t loc, const char* serial)
{
    bpaVPD r;
    r.setLocid(loc);
    r.setMtms(mtms("9458-100", serial));
    return r;
}

chassisVPD chassis(loc_id_t loc, const char* serial)
{
    chassisVPD r;
    r.setLocid(loc);
    r.setSWmtms(mtms("9458-M01", serial));
    return r;
}

// Collects the store's trace records. Started before main and named in
// SCRIBED_PORT, so no test of this file sends to a real trace daemon.
class TraceSink {
public:
    struct Rec {
        std::string entity, msg, appl, version;
        uint32_t level, loc;
    };

    // Opens the listener, publishes its port and only then starts the thread. Because it listens
    // before the port is published, a client that reads SCRIBED_PORT can connect even before run()
    // reaches its first poll.
    TraceSink()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one; getsockname below reads it back in
        // network byte order, hence the ntohs.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // This runs during static initialisation, when no test is active that could report a
        // failure, so the process ends instead.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            std::abort();
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        setenv("SCRIBED_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
        // Started in the body, not in the initialiser list: worker is declared before m and recs,
        // and run() uses both, so they must already be constructed.
        worker = std::thread([this] { run(); });
    }
    // The thread sees stop after at most one poll timeout. It is joined before fd is closed
    // because run() polls and accepts on that descriptor.
    ~TraceSink()
    {
        stop = true;
        worker.join();
        close(fd);
    }

    // Drops only the records parsed so far. One still on its way through the socket is added
    // afterwards, so a caller has to look for its own message text rather than take the first
    // record.
    void clear()
    {
        std::lock_guard<std::mutex> g(m);
        recs.clear();
    }

    // True once a record with this message arrived; `out` gets it.
    bool waitFor(const std::string& msg, Rec& out)
    {
        // The lock is taken anew for each try, so run() can add records between tries. The message
        // must match exactly, including a trailing space or newline, and the oldest match is
        // returned.
        return lumotest::waitFor([&] {
            std::lock_guard<std::mutex> g(m);
            for (const Rec& r : recs)
                if (r.msg == msg) {
                    out = r;
                    return true;
                }
            return false;
        });
    }

private:
    // strnlen bounds the read to the field, so a field filled to its end without a NUL is still
    // read correctly.
    static std::string text(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

    void run()
    {
        // conns[i] and bufs[i] belong together, so a partly received record stays with its
        // connection. Both grow in step and nothing is removed from either while the loop runs.
        std::vector<int> conns;
        std::vector<std::vector<uint8_t>> bufs;
        while (!stop) {
            // Rebuilt on each round so that connections accepted in the last round are polled too.
            // The listener takes slot 0, which shifts the connections by one: pf[i] belongs to
            // bufs[i - 1].
            std::vector<pollfd> pf{{fd, POLLIN, 0}};
            for (int c : conns) pf.push_back({c, POLLIN, 0});
            // The 50 ms timeout is what lets the loop notice stop while no data arrives; a timeout
            // and a failed poll are both just tried again.
            if (poll(pf.data(), pf.size(), 50) <= 0) continue;
            if (pf[0].revents & POLLIN) {
                // The new connection has no entry in this round's pf, so the loop below, bounded
                // by pf.size(), first reads from it on the next round.
                conns.push_back(accept(fd, nullptr, nullptr));
                bufs.emplace_back();
            }
            for (size_t i = 1; i < pf.size(); ++i) {
                if (!(pf[i].revents & (POLLIN | POLLHUP))) continue;
                uint8_t b[4096];
                ssize_t n = recv(pf[i].fd, b, sizeof b, 0);
                if (n <= 0) continue;
                auto& buf = bufs[i - 1];
                buf.insert(buf.end(), b, b + n);
                // TCP keeps no record boundaries. If one and a half records have arrived, the
                // first is taken out and the half stays in buf until the rest follows.
                while (buf.size() >= sizeof(trace_rec_t)) {
                    trace_rec_t t;
                    // Copied out rather than cast, since the bytes in buf need not be aligned for
                    // trace_rec_t.
                    std::memcpy(&t, buf.data(), sizeof t);
                    buf.erase(buf.begin(), buf.begin() + sizeof t);
                    // Held only while one record is added, never across poll or recv, so waitFor
                    // and clear are not blocked by an idle socket.
                    std::lock_guard<std::mutex> g(m);
                    recs.push_back({text(t.entity_id, sizeof t.entity_id),
                                    text(t.trace_msg, sizeof t.trace_msg),
                                    text(t.appl_name, sizeof t.appl_name),
                                    text(t.file_version, sizeof t.file_version), t.detail_level,
                                    t.location_id});
                }
            }
        }
        for (int c : conns) close(c);
    }

    int fd = -1;
    // Atomic because the destructor sets it on one thread while run() reads it on another.
    std::atomic<bool> stop{false};
    std::thread worker;
    std::mutex m;
    std::vector<Rec> recs;
};

// A global, so that SCRIBED_PORT is set before main starts any test and the listener lives until
// all have finished.
TraceSink traces;

// A missing file gives -1, which keeps it apart from an empty one with size 0.
long fileSize(const std::string& p)
{
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Standard output of `f`.
template <class F>
std::string captureOut(F f)
{
    // The old buffer is put back before os goes out of scope, since std::cout must not keep
    // pointing at a destroyed stream.
    std::ostringstream os;
    std::streambuf* old = std::cout.rdbuf(os.rdbuf());
    f();
    std::cout.rdbuf(old);
    return os.str();
}

}  // namespace

TEST(vpdDB, WriterMovesOldTablesAsideEachStart)
{
    TempRoot root;
    {
        // The inner scope ends this writer before the next one starts, so each block stands for
        // one complete run.
        vpdDB w;
        smaVPD r = sma(makeLoc(SMA, 1, 2, 0), "first");
        ASSERT_EQ(w.putVPD(r.getLocid(), &r), 0);
    }
    for (const char* f : {SMA_FILE, BPA_FILE, CHASSIS_FILE}) {
        EXPECT_TRUE(fileExists(root.at(f))) << f;
        EXPECT_FALSE(fileExists(root.at(f) + ".old")) << f;
    }
    { vpdDB w; }  // second start: the first run's tables become the .old ones
    // The second start leaves an empty table and moves the single 160-byte record to .old. Empty
    // tables are moved as well, which is why the chassis .old file exists with size 0.
    EXPECT_EQ(fileSize(root.at(SMA_FILE)), 0);
    EXPECT_EQ(fileSize(root.at(SMA_FILE) + ".old"), 160);
    EXPECT_EQ(fileSize(root.at(CHASSIS_FILE) + ".old"), 0);
    { vpdDB w; }  // third start replaces them
    // The second run wrote nothing, so its empty table replaces the 160-byte .old file: only one
    // earlier generation is kept.
    EXPECT_EQ(fileSize(root.at(SMA_FILE) + ".old"), 0);
    EXPECT_EQ(fileSize(root.at(SMA_FILE)), 0);
}

TEST(vpdDB, ReaderNeedsAllThreeTables)
{
    TempRoot root;
    writeFile(root.at(SMA_FILE), "");
    writeFile(root.at(BPA_FILE), "");
    // Two of the three tables exist, which is not enough; the constructor reports this by throwing
    // an int.
    EXPECT_THROW({ vpdDB r(1); }, int);
    writeFile(root.at(CHASSIS_FILE), "");
    EXPECT_NO_THROW({ vpdDB r(1); });
    EXPECT_FALSE(fileExists(root.at(SMA_FILE) + ".old"));  // readers move nothing
}

TEST(vpdDB, PutOverwritesByKeyAndAppendsOtherwise)
{
    TempRoot root;
    vpdDB w;
    // Sizes are cumulative over the steps, so an unchanged size means an overwrite and a growth by
    // one record an append. Adapters are keyed with their chip but without network and plane;
    // power and switch records ignore chip and network too. The second switch frame position
    // appends: 2 * 2284 = 4568.
    struct Step {
        const char* what;
        loc_id_t loc;
        const char* serial;
        long smaSize, bpaSize, chassisSize;  // table sizes after the put
    } steps[] = {
        {"adapter", makeLoc(SMA, 1, 2, 0), "a", 160, 0, 0},
        {"same adapter, network and plane known", makeLoc(SMA, 1, 2, 0, 3, 1), "a2", 160, 0, 0},
        {"other chip of the CEC", makeLoc(SMA, 1, 2, 1), "b", 320, 0, 0},
        {"power", makeLoc(BPA, 4, 255), "p", 320, 1508, 0},
        {"power, other chip", makeLoc(BPA, 4, 255, 5), "p2", 320, 1508, 0},
        {"switch", makeLoc(CHASSIS, 5, 16), "s", 320, 1508, 2284},
        {"switch, other chip and network", makeLoc(CHASSIS, 5, 16, 3, 1), "s2", 320, 1508, 2284},
        {"other switch", makeLoc(CHASSIS, 5, 17), "t", 320, 1508, 4568},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int rc = -99;
        if (s.loc.type == SMA) {
            smaVPD r = sma(s.loc, s.serial);
            rc = w.putVPD(s.loc, &r);
        } else if (s.loc.type == BPA) {
            bpaVPD r = bpa(s.loc, s.serial);
            rc = w.putVPD(s.loc, &r);
        } else {
            chassisVPD r = chassis(s.loc, s.serial);
            rc = w.putVPD(s.loc, &r);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(fileSize(root.at(SMA_FILE)), s.smaSize);
        EXPECT_EQ(fileSize(root.at(BPA_FILE)), s.bpaSize);
        EXPECT_EQ(fileSize(root.at(CHASSIS_FILE)), s.chassisSize);
    }

    // The overwrite happened in place: first record, new content.
    std::list<smaVPD> adapters;
    // Chips 0 and 1 both belong to adapter 1, so one query returns both records, in file order.
    ASSERT_EQ(w.getSMAvpd(1, 2, 1, adapters), 0);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters.front().sma_fru.getSN(), "a2");
    // Network is not part of the key but is stored: the overwrite replaced the old 0 with 3.
    EXPECT_EQ(loc_id_t(adapters.front().loc_id).network, 3u);
    EXPECT_EQ(adapters.back().sma_fru.getSN(), "b");

    chassisVPD sw;
    ASSERT_EQ(w.getSwitchvpd(5, 16, sw), 0);
    EXPECT_EQ(sw.getSWmtms().getSE(), "s2");
    bpaVPD p;
    ASSERT_EQ(w.getBPAvpd(4, 255, p), 0);
    EXPECT_EQ(p.getMtms().getSE(), "p2");
}

TEST(vpdDB, PutOfOtherTypesWritesNothing)
{
    TempRoot root;
    vpdDB w;
    // The largest of the three record types, so whichever record size putVPD might read from this
    // pointer stays inside the object.
    chassisVPD big;  // large enough for any table
    // The list leaves out the types for SMA, BPA and CHASSIS, whose puts do store records. The
    // others return 0 just like a successful put, so the file sizes are the only proof that
    // nothing was written.
    for (unsigned type : {0u, 2u, 4u, 6u, 7u, 8u, 15u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(w.putVPD(makeLoc(type, 1, 1), &big), 0);
    }
    for (const char* f : {SMA_FILE, BPA_FILE, CHASSIS_FILE})
        EXPECT_EQ(fileSize(root.at(f)), 0) << f;
}

TEST(vpdDB, GettersByLocationFrameMtmsAndNetwork)
{
    TempRoot root;
    vpdDB w;
    // Adapters of two CECs, interleaved: A0 B0 A4 B2 A3.
    for (auto [frame, uid, chip, serial] : {std::tuple{1u, 2u, 0u, "A"}, {1u, 3u, 0u, "B"},
                                            {1u, 2u, 4u, "A"}, {1u, 3u, 2u, "B"},
                                            {1u, 2u, 3u, "A"}}) {
        // The serial doubles as the CEC serial, so the records marked A form one CEC and those
        // marked B another.
        smaVPD r = sma(makeLoc(SMA, frame, uid, chip), serial, serial);
        ASSERT_EQ(w.putVPD(r.getLocid(), &r), 0);
    }
    for (auto [frame, network, serial] : {std::tuple{4u, 1u, "P4"}, {6u, 2u, "P6"}, {7u, 1u, "P7"}}) {
        bpaVPD r = bpa(makeLoc(BPA, frame, 255, 0, network), serial);
        ASSERT_EQ(w.putVPD(r.getLocid(), &r), 0);
    }
    for (auto [frame, cage, network, serial] :
         {std::tuple{5u, 16u, 1u, "S1"}, {5u, 17u, 2u, "S2"}, {8u, 16u, 1u, "S3"}}) {
        chassisVPD r = chassis(makeLoc(CHASSIS, frame, cage, 0, network), serial);
        ASSERT_EQ(w.putVPD(r.getLocid(), &r), 0);
    }

    std::list<loc_id_t> cecs;
    std::list<mtms> cecMtms;
    // Five adapter records reduce to two CECs. Each is listed once, in the order in which it first
    // appears, and the two lists run in parallel.
    ASSERT_EQ(w.getCECmtms(cecs, cecMtms), 0);
    ASSERT_EQ(cecs.size(), 2u);
    EXPECT_EQ(cecs.front().uid, 2u);
    EXPECT_EQ(cecs.back().uid, 3u);
    EXPECT_EQ(cecMtms.front().getSE(), "A");
    EXPECT_EQ(cecMtms.back().getSE(), "B");

    // The adapter number selects by chip: of the chips stored here 0 and 4 answer to adapter 1,
    // and 2 and 3 to adapter 2. CEC 1/2 holds chips 0, 4 and 3, so adapter 1 gives {0, 4} and
    // adapter 2 gives {3}. An unused adapter number, cage or frame gives 4 and an empty list.
    struct SmaCase {
        unsigned frame, cage, adapter;
        int rc;
        std::vector<unsigned> chips;
    } smaCases[] = {
        {1, 2, 1, 0, {0, 4}}, {1, 2, 2, 0, {3}}, {1, 3, 2, 0, {2}},
        {1, 2, 3, 4, {}},     {1, 9, 1, 4, {}},  {2, 2, 1, 4, {}},
    };
    for (const SmaCase& c : smaCases) {
        SCOPED_TRACE(std::to_string(c.cage) + "/" + std::to_string(c.adapter));
        std::list<smaVPD> out;
        EXPECT_EQ(w.getSMAvpd(c.frame, c.cage, c.adapter, out), c.rc);
        std::vector<unsigned> chips;
        for (const smaVPD& r : out)
            chips.push_back(loc_id_t(r.loc_id).chip);
        EXPECT_EQ(chips, c.chips);
    }

    std::list<bpaVPD> nw;
    EXPECT_EQ(w.getBPAvpdNW(1, nw), 0);
    ASSERT_EQ(nw.size(), 2u);
    EXPECT_EQ(nw.back().getMtms().getSE(), "P7");
    // A lookup without a match leaves the list as the last successful one filled it, still with
    // two records.
    EXPECT_EQ(w.getBPAvpdNW(5, nw), 4);
    EXPECT_EQ(nw.size(), 2u);

    bpaVPD p;
    EXPECT_EQ(w.getBPAvpd(mtms("9458-100", "P6"), p), 0);
    EXPECT_EQ(loc_id_t(p.loc_id).frame, 6u);
    EXPECT_EQ(w.getBPAvpd(mtms("9458-100", "P9"), p), 4);
    // Frame 6 exists but only with uid 255, so the frame alone is not enough for a match.
    EXPECT_EQ(w.getBPAvpd(6, 254, p), 4);

    chassisVPD s;
    EXPECT_EQ(w.getSwitchvpd(mtms("9458-M01", "S3"), s), 0);
    EXPECT_EQ(loc_id_t(s.loc_id).frame, 8u);
    // s still holds S3 from the lookup before; the two misses that follow must not change it.
    EXPECT_EQ(w.getSwitchvpd(mtms("9458-M01", "S9"), s), 4);
    EXPECT_EQ(w.getSwitchvpd(5, 18, s), 4);
    EXPECT_EQ(loc_id_t(s.loc_id).frame, 8u);  // untouched by the failed lookups

    std::list<chassisVPD> frame5;
    EXPECT_EQ(w.getSwitchvpd(5, frame5), 0);
    EXPECT_EQ(frame5.size(), 2u);
    EXPECT_EQ(w.getSwitchvpd(9, frame5), 4);
    std::list<chassisVPD> net1;
    EXPECT_EQ(w.getSwitchvpdNW(1, net1), 0);
    ASSERT_EQ(net1.size(), 2u);
    EXPECT_EQ(net1.back().getSWmtms().getSE(), "S3");
    EXPECT_EQ(w.getSwitchvpdNW(3, net1), 4);
    std::list<mtms> swm;
    EXPECT_EQ(w.getSwitchmtms(5, swm), 0);
    ASSERT_EQ(swm.size(), 2u);
    EXPECT_EQ(swm.back().getSE(), "S2");
    EXPECT_EQ(w.getSwitchmtms(6, swm), 4);

    // A reader sees what the writer has flushed.
    vpdDB reader(1);
    // The writer w is still open, so these records can be read without the writer having been
    // closed first.
    std::list<chassisVPD> seen;
    EXPECT_EQ(reader.getSwitchvpd(8, seen), 0);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(vpdDB, EmptyTablesGiveNotFoundAndLeaveOutputsAlone)
{
    TempRoot root;
    vpdDB w;
    std::list<loc_id_t> cecs;
    std::list<mtms> m;
    std::list<smaVPD> s;
    std::list<bpaVPD> b;
    std::list<chassisVPD> c;
    bpaVPD bOut;
    // The marks show whether a failed lookup writes to its output record.
    bOut.setTimestamp("keep");
    chassisVPD cOut;
    cOut.setTimestamp("keep");
    EXPECT_EQ(w.getCECmtms(cecs, m), 4);
    EXPECT_EQ(w.getSMAvpd(1, 1, 1, s), 4);
    EXPECT_EQ(w.getBPAvpdNW(0, b), 4);
    EXPECT_EQ(w.getBPAvpd(1, 1, bOut), 4);
    // A blank mtms equals another blank one, but the table has no record to compare it with, so
    // the answer is still 4.
    EXPECT_EQ(w.getBPAvpd(mtms(), bOut), 4);
    EXPECT_EQ(w.getSwitchvpd(1, 1, cOut), 4);
    EXPECT_EQ(w.getSwitchvpd(1, c), 4);
    EXPECT_EQ(w.getSwitchvpdNW(0, c), 4);
    EXPECT_EQ(w.getSwitchvpd(mtms(), cOut), 4);
    EXPECT_EQ(w.getSwitchmtms(1, m), 4);
    EXPECT_TRUE(cecs.empty() && m.empty() && s.empty() && b.empty() && c.empty());
    EXPECT_EQ(bOut.getTimestamp(), "keep");
    EXPECT_EQ(cOut.getTimestamp(), "keep");
}

// A table that ends in a partial record (a damaged file, or a writer caught
// mid-record) never has that record used, and a later append stays on the
// record grid.
TEST(vpdDB, PartialTrailingRecordIsRefused)
{
    TempRoot root;
    vpdDB w;
    chassisVPD whole = chassis(makeLoc(CHASSIS, 5, 16), "S1");
    ASSERT_EQ(w.putVPD(whole.getLocid(), &whole), 0);
    // The first half of a record for frame 5 cage 17.
    chassisVPD half = chassis(makeLoc(CHASSIS, 5, 17), "HALF");
    {
        std::ofstream out(root.at(CHASSIS_FILE), std::ios::binary | std::ios::app);
        // 1000 of the 2284 bytes include the location and the mtms at the start of the record. A
        // reader that accepted the tail would therefore find frame 5 cage 17.
        out.write(reinterpret_cast<const char*>(&half), 1000);
    }
    ASSERT_EQ(fileSize(root.at(CHASSIS_FILE)), 2284 + 1000);

    vpdDB reader(1);
    chassisVPD out;
    EXPECT_EQ(reader.getSwitchvpd(5, 17, out), 4);
    std::list<chassisVPD> frame5;
    EXPECT_EQ(reader.getSwitchvpd(5, frame5), 0);
    // The whole record in front of the tail stays usable; only the tail is left out.
    EXPECT_EQ(frame5.size(), 1u);
    std::string shown = captureOut([&] { reader.showVPD(CHASSIS_TABLE); });
    EXPECT_EQ(shown.find("frame 5 slot 17"), std::string::npos);

    chassisVPD next = chassis(makeLoc(CHASSIS, 6, 16), "S2");
    ASSERT_EQ(w.putVPD(next.getLocid(), &next), 0);
    // The new record starts at 2284, over the tail, giving 4568 bytes. Written at the end of the
    // file it would start at 3284, off the grid, and give 5568.
    EXPECT_EQ(fileSize(root.at(CHASSIS_FILE)), 2 * 2284);
    frame5.clear();
    std::list<chassisVPD> frame6;
    // This reader was opened before the put, so its queries have to go back to the file.
    EXPECT_EQ(reader.getSwitchvpd(6, frame6), 0);
    ASSERT_EQ(frame6.size(), 1u);
    EXPECT_EQ(frame6.front().getSWmtms().getSE(), "S2");

    // A table shorter than one record counts as empty.
    writeFile(root.at(SMA_FILE), std::string(100, 'x'));
    std::list<smaVPD> s;
    EXPECT_EQ(reader.getSMAvpd(0, 0, 1, s), 4);
}

TEST(vpdDB, FailedWriteIsReported)
{
    TempRoot root;
    { vpdDB w; }
    // The writer above ran only to create the three empty tables, without which a reader cannot be
    // opened.
    vpdDB reader(1);  // its tables are open for reading only
    smaVPD r = sma(makeLoc(SMA, 1, 2), "x");
    EXPECT_EQ(reader.putVPD(r.getLocid(), &r), -1);
    EXPECT_EQ(fileSize(root.at(SMA_FILE)), 0);
    // The failure does not stick to the stream.
    std::list<smaVPD> s;
    // The expected 4 is the plain not-found code, which shows that the same store can still search
    // after its failed write.
    EXPECT_EQ(reader.getSMAvpd(1, 2, 1, s), 4);
}

TEST(vpdDB, CecTimestampIsTheAdapterTableTime)
{
    TempRoot root;
    vpdDB w;
    long t = -1;
    ASSERT_EQ(w.getCECtimestamp(t), 0);
    struct stat st{};
    ASSERT_EQ(stat(root.at(SMA_FILE).c_str(), &st), 0);
    EXPECT_EQ(t, static_cast<long>(st.st_mtime));
    // The writer still has the table open, and an open file outlives its name. The -1 therefore
    // shows that the time is looked up by path.
    unlink(root.at(SMA_FILE).c_str());
    EXPECT_EQ(w.getCECtimestamp(t), -1);
}

TEST(vpdDB, ShowVPDText)
{
    TempRoot root;
    vpdDB w;
    // The value 7 names no table: nothing is printed, not even a heading, and the result is still
    // 0, as for an empty table.
    struct Empty {
        table_t table;
        const char* heading;
    } empties[] = {{SMA_TABLE, "show SMA table:\n"},
                   {CHASSIS_TABLE, "show chassis table:\n"},
                   {BPA_TABLE, "show BPA table:\n"},
                   {static_cast<table_t>(7), ""}};
    for (const Empty& e : empties) {
        int rc = -1;
        EXPECT_EQ(captureOut([&] { rc = w.showVPD(e.table); }), e.heading);
        EXPECT_EQ(rc, 0);
    }

    smaVPD r = sma(makeLoc(SMA, 1, 2, 3, 1, 1), "SN1", "0123456");
    // A location of another type than the record's own, so the two printed location lines cannot
    // be mixed up unnoticed.
    r.setNeighborid(makeLoc(NSB, 5, 16, 4));
    r.setTimestamp("Mon Dec 21 10:00:00 UTC 2026");
    ASSERT_EQ(w.putVPD(r.getLocid(), &r), 0);
    // Only the serial number of the stanza is set. The separators of the four empty fields before
    // it and of the two behind it remain, which accounts for part of the spaces before SN1 and
    // both after it.
    EXPECT_EQ(captureOut([&] { w.showVPD(SMA_TABLE); }),
              "show SMA table:\n"
              "location id:  nwk 1 plane 1 type 1 frame 1 slot 2 chip 3 \n"
              "sma fru:         SN1  \n"
              "CEC_mtms:    9125-F2A*0123456\n"
              "neighbor_id:  nwk 0 plane 0 type 0 frame 5 slot 16 chip 4 \n"
              "timestamp: Mon Dec 21 10:00:00 UTC 2026\n\n");

    bpaVPD b = bpa(makeLoc(BPA, 4, 255), "P1");
    ASSERT_EQ(w.putVPD(b.getLocid(), &b), 0);
    std::ostringstream expected;
    // Uses the record's own stream operator, so this checks the heading and the line break around
    // it rather than the record text.
    expected << "show BPA table:\n" << b << "\n";
    EXPECT_EQ(captureOut([&] { w.showVPD(BPA_TABLE); }), expected.str());
}

TEST(vpdDB, TracesNameTheOperationTheLevelAndTheText)
{
    TempRoot root;
    vpdDB w;
    // The trace client connects on its first record; repeat one until the
    // connection stands.
    TraceSink::Rec rec;
    // Each outer try sends the record again and then waits for it, because records sent before the
    // connection stands may not arrive.
    ASSERT_TRUE(lumotest::waitFor([&] {
        w.showVPD(static_cast<table_t>(99));
        return traces.waitFor("unknown table name 99", rec);
    }));

    smaVPD a = sma(makeLoc(SMA, 1, 2, 0), "a");
    loc_id_t dca = makeLoc(DCA, 1, 2);
    // The order of the cases matters, as they share one store. The first put that is stored meets
    // an empty adapter table and traces the failed read; the query after it needs that record,
    // since it expects the text for a missing adapter rather than for an empty table. Nothing is
    // put in the power and switch tables, so these stay empty. Puts trace their location word, the
    // other operations 0.
    struct Case {
        std::function<void()> op;
        std::string msg, entity;
        uint32_t level, loc;
    } cases[] = {
        {[&] { w.putVPD(dca, &a); }, "unknow type, 4\n", "putVPD", 1, dca.word()},
        {[&] { w.putVPD(a.getLocid(), &a); }, "Failed to read the smaTbl", "putVPD", 64,
         a.getLocid().word()},
        {[&] { std::list<smaVPD> l; w.getSMAvpd(1, 2, 3, l); },
         "The specified frame 1, cage 2 is not in the smaTbl", "getSMAvpd", 1, 0},
        {[&] { std::list<bpaVPD> l; w.getBPAvpdNW(0, l); }, "The bpa table is empty ",
         "getBPAvpdNW", 1, 0},
        {[&] { chassisVPD c; w.getSwitchvpd(mtms(), c); }, "The switch chassis table is empty ",
         "getSwitchvpd", 1, 0},
        {[&] { w.showVPD(BPA_TABLE); }, "The bpa table is empty ", "showVPD", 1, 0},
        {[&] {
             // A reader's tables are open for reading only, which makes this put fail on purpose.
             vpdDB reader(1);
             reader.putVPD(a.getLocid(), &a);
         },
         "Failed to write to the smaTbl", "putVPD", 64, a.getLocid().word()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        // Removes the records of earlier cases, so that the wait below looks for what this
        // operation sends.
        traces.clear();
        c.op();
        // ASSERT rather than EXPECT: without a match rec would still hold the previous case's
        // record, and the checks below would compare the wrong one.
        ASSERT_TRUE(traces.waitFor(c.msg, rec));
        EXPECT_EQ(rec.entity, c.entity);
        EXPECT_EQ(rec.level, c.level);
        EXPECT_EQ(rec.loc, c.loc);
        EXPECT_EQ(rec.appl, "TKR_VPD");
        EXPECT_EQ(rec.version, "1.3");
    }
}
