// The BPC command bytes and the register rules, against a recording
// hardware server that answers as each test tells it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "BpcCmd.h"
#include "FrameErrors.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers every pass-through with reply(command) = [status, 0, data...] and
// keeps each command with its header cage.
class Recorder {
public:
    // By default each command succeeds without data. The server thread calls this with the lock
    // held, so a reply must not call sent() or clear(), which would deadlock. Assigning it takes
    // no lock, so tests swap it between commands, while the thread waits in recv.
    std::function<Bytes(const Bytes&)> reply = [](const Bytes&) { return Bytes{0, 0}; };

    Recorder()
    {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one, and getsockname below reads back
        // which. Several Recorders can therefore run side by side.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Listening starts before the thread does, so a client can connect even if accept has not
        // been reached yet.
        listen(lfd, 1);
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~Recorder()
    {
        // The shutdowns wake a thread blocked in accept or recv; without them join would wait
        // forever. cfd is closed only after the join, so its number cannot be reused while the
        // thread still reads from it.
        shutdown(lfd, SHUT_RDWR);
        close(lfd);
        if (cfd >= 0) shutdown(cfd, SHUT_RDWR);
        thread.join();
        if (cfd >= 0) close(cfd);
    }
    std::vector<std::pair<uint8_t, Bytes>> sent()
    {
        std::lock_guard<std::mutex> g(lock);
        return cmds;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        cmds.clear();
    }
    int port = 0;

private:
    bool readAll(uint8_t* p, size_t n)
    {
        while (n > 0) {
            // recv may deliver less than asked, so the loop goes on until n bytes are in. A closed
            // connection or an error gives false and ends the server loop.
            ssize_t k = recv(cfd, p, n, 0);
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }
    void serve()
    {
        // One connection is served for the whole life of the object, so each Recorder belongs to
        // one HwServrComm.
        cfd = accept(lfd, nullptr, nullptr);
        if (cfd < 0) return;
        uint8_t head[HW_HDR::SIZE];
        while (readAll(head, sizeof head)) {
            HW_HDR h;
            h.decode(head);
            Bytes p(h.length);
            if (!p.empty() && !readAll(p.data(), p.size())) return;
            Bytes r;
            {
                std::lock_guard<std::mutex> g(lock);
                // The command is stored before its answer goes out, so once a call under test has
                // returned, sent() already holds it.
                cmds.push_back({h.cageid, p});
                r = reply(p);
            }
            // The answer reuses the request's header with only minor and length changed; the cage
            // goes back as it came.
            h.minor = uint8_t(h.minor + 1);
            h.length = uint16_t(r.size());
            Bytes out(HW_HDR::SIZE + r.size());
            h.encode(out.data());
            std::copy(r.begin(), r.end(), out.begin() + HW_HDR::SIZE);
            if (send(cfd, out.data(), out.size(), MSG_NOSIGNAL) <= 0) return;
        }
    }
    int lfd = -1;
    std::atomic<int> cfd{-1};
    std::thread thread;
    std::mutex lock;
    std::vector<std::pair<uint8_t, Bytes>> cmds;
};

// Time moves only through sleepMs, so ms tells exactly how long the code under test meant to wait,
// and no test really waits. Setting ok to false makes now() fail although it still fills in the
// time.
class CountingClock : public FrameClock {
public:
    bool now(timeval& tv) override
    {
        tv.tv_sec = 5000 + ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        return ok;
    }
    void sleepMs(long d) override { ms += d > 0 ? d : 0; }
    long ms = 0;
    bool ok = true;
};

// The members depend on each other in this order: hs needs the port that rec has bound, and fru
// keeps working with hs and clock.
struct Bench {
    Recorder rec;
    HwServrComm hs{rec.port, 5000};
    CountingClock clock;
    // A DCA in cage 2 whose port address (0x21) came from its FRU information.
    Fru fru{2, 0x90, 0x101, 0x102, &hs, clock};
    Bench()
    {
        // After the two leading status bytes, the 0x10 is read as the level and the final byte as
        // port address 0x21. That address is the third byte of the register commands expected
        // below.
        rec.reply = [](const Bytes&) { return Bytes{0, 0, 0, 0, 0, 0x10, 0, 0x46, 0x21}; };
        EXPECT_EQ(fru.retriveUcodeLevel(), 0);
        EXPECT_EQ(fru.getFruPortAddr(), 0x21);
        EXPECT_EQ(fru.getUcodeLevel(), 0x10u);
        // The information query is forgotten here, so tests count only the commands they cause
        // themselves.
        rec.clear();
        rec.reply = [](const Bytes&) { return Bytes{0, 0}; };
    }
};

// A register command is 0x78, 0, port address, sub-command, the low 16 address bits, a length byte
// and then data. For an address above 16 bits, bytesToFromRegister raises the sub-command by 3 and
// puts the top address byte after the length: a read of 0x010210 goes out as 0x16, 02 10, 8, 01.
TEST(BpcCmd, RegisterSubProtocolBytes)
{
    Bench b;
    uint8_t four[4] = {1, 2, 3, 4};
    // The length byte of a 0x14 write is 0, while its 24-bit form 0x17 carries the count. Clearing
    // bits sends the complement of the mask, so 0x02 becomes 0xfd. A bit read with 0x13 drops the
    // top address byte, and only an explicit 0x16 sends it.
    struct Case {
        const char* what;
        std::function<int()> op;
        Bytes bytes;
    } cases[] = {
        {"read", [&] { return b.fru.bytesToFromRegister(0x13, 0x0210, nullptr, 8); },
         {0x78, 0, 0x21, 0x13, 0x02, 0x10, 8}},
        {"read, 24-bit address", [&] { return b.fru.bytesToFromRegister(0x13, 0x010210, nullptr, 8); },
         {0x78, 0, 0x21, 0x16, 0x02, 0x10, 8, 0x01}},
        {"write", [&] { return b.fru.bytesToFromRegister(0x14, 0x8000, four, 4); },
         {0x78, 0, 0x21, 0x14, 0x80, 0x00, 0, 1, 2, 3, 4}},
        {"write, 24-bit address", [&] { return b.fru.bytesToFromRegister(0x14, 0x018000, four, 2); },
         {0x78, 0, 0x21, 0x17, 0x80, 0x00, 2, 0x01, 1, 2}},
        {"sub-command 5", [&] { return b.fru.bytesToFromRegister(5, 0x0001, four, 1); },
         {0x78, 0, 0x21, 5, 0, 1, 1, 1}},
        {"set bits", [&] { return b.fru.bitToRegister(0x11, 0x0200, 0x10, nullptr); },
         {0x78, 0, 0x21, 0x11, 0x02, 0x00, 1, 0x10}},
        {"clear bits", [&] { return b.fru.bitToRegister(0x12, 0x0201, 0x02, nullptr); },
         {0x78, 0, 0x21, 0x12, 0x02, 0x01, 1, 0xfd}},
        {"bit read, no page folding", [&] { return b.fru.bitToRegister(0x13, 0x010200, 0x10, nullptr); },
         {0x78, 0, 0x21, 0x13, 0x02, 0x00, 1}},
        {"bit read at a 24-bit address", [&] { return b.fru.bitToRegister(0x16, 0x030200, 0x10, nullptr); },
         {0x78, 0, 0x21, 0x16, 0x02, 0x00, 1, 0x03}},
        {"DSP record", [&] { return b.fru.writeToDspRegister(four, 3); }, {0xad, 0, 2, 0x90, 1, 2, 3}},
        {"plain write", [&] { return b.fru.writeToRegister(0x14, 0x0200, four, 1); },
         {0x78, 0, 0x21, 0x14, 0x02, 0x00, 0, 1}},
    };
    for (const auto& c : cases) {
        b.rec.clear();
        // A write copies its (empty) reply back into the buffer too.
        for (uint8_t i = 0; i < 4; ++i) four[i] = uint8_t(i + 1);
        EXPECT_EQ(c.op(), 0) << c.what;
        auto s = b.rec.sent();
        // One successful call is one command on the wire, with no retry and no extra query.
        ASSERT_EQ(s.size(), 1u) << c.what;
        EXPECT_EQ(s[0].first, 2) << c.what;   // the FRU's cage
        EXPECT_EQ(s[0].second, c.bytes) << c.what;
    }
    // Not a bit operation: nothing is sent.
    b.rec.clear();
    // Of the sub-commands tried here, 0x11, 0x12, 0x13 and 0x16 pass as bit operations, while 4, 7
    // and 0x14 are turned down before any traffic.
    for (uint8_t sub : {4, 7, 0x14}) EXPECT_EQ(b.fru.bitToRegister(sub, 0x200, 1, nullptr), ERR_BIT_OP);
    EXPECT_TRUE(b.rec.sent().empty());
    // The buffer holds four bytes, so a length of 0xffff has to be refused before anything is
    // copied from it.
    EXPECT_EQ(b.fru.writeToDspRegister(four, 0xffff), -1);
    EXPECT_EQ(b.fru.writeToRegister(0x14, 0, four, 0xffff), -1);
    EXPECT_TRUE(b.rec.sent().empty());
}

TEST(BpcCmd, SectorBufferFills)
{
    Bench b;
    // The init bit never clears: the tool fills the buffer itself, 32 steps
    // of 0x400 for a cage FRU, always with cage 0xff.
    b.rec.reply = [](const Bytes& c) { return c[3] == 0x13 ? Bytes{0, 0, 0x02} : Bytes{0, 0}; };
    b.fru.clearSectorBuffer(0x0200, 0x02, 0x8000);
    auto s = b.rec.sent();
    std::vector<Bytes> fills;
    // Fills are picked out by 0xff in the sub-command place; the reads that poll the init bit are
    // left aside.
    for (const auto& [cage, bytes] : s)
        if (bytes[3] == 0xff) {
            EXPECT_EQ(cage, 0xff);
            fills.push_back(bytes);
        }
    // The 32 steps of 0x400 cover 0x8000 bytes. Starting at 0x8000, the last one begins at 0x8000
    // + 31 * 0x400 = 0xfc00, so the 16-bit address never wraps.
    ASSERT_EQ(fills.size(), 32u);
    EXPECT_EQ(fills[0], (Bytes{0x78, 0, 0x21, 0xff, 0x80, 0x00, 0x04, 0x00}));
    EXPECT_EQ(fills[31], (Bytes{0x78, 0, 0x21, 0xff, 0xfc, 0x00, 0x04, 0x00}));

    Recorder rec;
    HwServrComm hs(rec.port, 5000);
    CountingClock clock;
    Fru bpc(0xff, 0x80, 0x101, 0x102, &hs, clock);
    rec.reply = [](const Bytes& c) { return c[3] == 0x13 ? Bytes{0, 0, 0x02} : Bytes{0, 0}; };
    bpc.clearSectorBuffer(0x0200, 0x02, 0x8000);
    auto t = rec.sent();
    // For the BPC the last command covers the same 0x8000 bytes in one piece, with the size 0x8000
    // in its final two bytes.
    EXPECT_EQ(t.back().second, (Bytes{0x78, 0, 0x00, 0xff, 0x80, 0x00, 0x80, 0x00}));
}

TEST(BpcCmd, RepliesRetriesAndWaits)
{
    Bench b;
    // A read of 4 bytes answered with payload_length 4 copies 2.
    b.rec.reply = [](const Bytes&) { return Bytes{0, 0, 0xaa, 0xbb}; };
    uint8_t buf[4] = {9, 9, 9, 9};
    // The payload length counts the two status bytes as well, so 4 - 2 = 2 data bytes are copied
    // and the rest of the caller's buffer keeps its old 9s.
    EXPECT_EQ(b.fru.bytesToFromRegister(3, 0x10, buf, 4), 0);
    EXPECT_EQ(buf[0], 0xaa);
    EXPECT_EQ(buf[1], 0xbb);
    EXPECT_EQ(buf[2], 9);
    // No data: byte 0 is set to 0.
    b.rec.reply = [](const Bytes&) { return Bytes{0, 0}; };
    EXPECT_EQ(b.fru.bytesToFromRegister(3, 0x10, buf, 4), 0);
    EXPECT_EQ(buf[0], 0);
    // A bit read without data.
    bool bit = true;
    // A missing data byte is an error of its own, so the caller cannot mistake it for a bit that
    // is clear.
    EXPECT_EQ(b.fru.bitToRegister(0x13, 0x10, 1, &bit), ERR_BIT_NO_DATA);

    // Three failed tries take 3 x 600 ms; a bit operation adds 1 s.
    b.rec.clear();
    b.rec.reply = [](const Bytes&) { return Bytes{0x51, 0}; };
    b.clock.ms = 0;
    EXPECT_EQ(b.fru.bytesToFromRegister(3, 0x10, buf, 1), 0x51);
    EXPECT_EQ(b.clock.ms, 1800);
    EXPECT_EQ(b.rec.sent().size(), 3u);
    b.clock.ms = 0;
    EXPECT_EQ(b.fru.bitToRegister(0x11, 0x10, 1, nullptr), 0x51);
    // The total is 3 * 600 + 1000 = 2800 ms. The extra second comes once for the operation, not
    // once for each try.
    EXPECT_EQ(b.clock.ms, 2800);

    // waitForBitToClear: time-out 0 is one look after the interval.
    b.rec.clear();
    b.rec.reply = [](const Bytes&) { return Bytes{0, 0, 0x01}; };
    b.clock.ms = 0;
    // True means the bit was still set when the time ran out. The 1010 ms checked below are the 10
    // ms interval plus the second that a bit operation adds.
    EXPECT_TRUE(b.fru.waitForBitToClear(0x10, 1, 0, 10));
    EXPECT_EQ(b.rec.sent().size(), 1u);
    EXPECT_EQ(b.clock.ms, 1010);

    // isTimeout: a clock that cannot be read, or that went back, has timed out.
    timeval start{};
    b.clock.now(start);
    EXPECT_FALSE(b.fru.isTimeout(start, 10));
    b.clock.ms += 11;
    // The clock is now 11 ms past start, just over the limit of 10.
    EXPECT_TRUE(b.fru.isTimeout(start, 10));
    EXPECT_EQ(b.fru.dNow(start), 11);
    timeval later = start;
    later.tv_sec += 5;
    // This start lies almost five seconds ahead of the clock, so the elapsed time is negative.
    // isTimeout reports true even with a large limit, which keeps a wait loop from hanging, and
    // dNow gives 0 instead of a negative number.
    EXPECT_TRUE(b.fru.isTimeout(later, 100000));
    EXPECT_EQ(b.fru.dNow(later), 0);
    b.clock.ok = false;
    // The clock still fills in a time only 11 ms past start, so the failed return value alone
    // causes this time-out.
    EXPECT_TRUE(b.fru.isTimeout(start, 100000));
}

// The recorder plays the SDES memory: a write with sub-command 0x04 replaces block with the bytes
// after the seven-byte prefix, and any other command reads block back. checkSDES can thus be
// judged by both its return value and what it leaves behind.
TEST(BpcCmd, SdesBlock)
{
    Bench b;
    Bytes block;
    b.rec.reply = [&](const Bytes& c) {
        if (c[3] == 0x04) {
            block.assign(c.begin() + 7, c.end());
            return Bytes{0, 0};
        }
        Bytes r = {0, 0};
        r.insert(r.end(), block.begin(), block.end());
        return r;
    };
    struct Case {
        // Byte 0 is the count. In the first case 3 covers entries 1 and 2 and finds 0x31; the
        // count becomes 4 and 0xb4 goes in at index 4. In the second the count is already 7, the
        // last index of the 8-byte block, so it stays and 0xb4 goes there.
        Bytes in;
        int rc;
        Bytes out;   // written back; empty: nothing written
    } cases[] = {
        {{3, 0x31, 0x00, 0, 0, 0, 0, 0}, 0x31, {4, 0x31, 0x00, 0, 0xb4, 0, 0, 0}},
        {{7, 0x00, 0x35, 0, 0, 0, 0, 0}, 0x35, {7, 0x00, 0x35, 0, 0, 0, 0, 0xb4}},
        {{4, 0x30, 0xb1, 0, 0, 0, 0, 0}, 0xb1, {}},   // a fault entry wins
        {{1, 0x31, 0, 0, 0, 0, 0, 0}, 0, {}},         // entries from index 1 to n - 1
        {{200, 0, 0, 0, 0, 0, 0, 0x42}, 0x42, {}},    // a count past the block is bounded
        {{0xff, 0xa2, 0, 0, 0, 0, 0, 0}, 0xa2, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh block, since the one before may have been written back.
        block = c.in;
        b.rec.clear();
        EXPECT_EQ(b.fru.checkSDES(0x210, 8), c.rc);
        bool wrote = false;
        for (const auto& [cage, bytes] : b.rec.sent()) wrote |= bytes[3] == 0x04;
        // The write has to happen exactly when the case expects one, so a fault entry must leave
        // the block as it was.
        EXPECT_EQ(wrote, !c.out.empty());
        if (wrote) {
            EXPECT_EQ(block, c.out);
        }
    }
}

TEST(BpcCmd, FullFunctionTest)
{
    Recorder rec;
    HwServrComm hs(rec.port, 5000);
    CountingClock clock;
    Fru mda(1, 0x99, 0x101, 0x102, &hs, clock);
    Bytes nine = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};   // 9 data bytes, MDA 0x99 full function
    // nine is captured by reference, so changing its last byte below changes the next answer
    // without a new reply.
    rec.reply = [&](const Bytes&) { return nine; };
    EXPECT_EQ(mda.testMdaFullFunction(), 0);
    EXPECT_EQ(rec.sent()[0].second, (Bytes{0x93, 0, 1}));
    // Even a pass on the first answer costs 5 s of waiting; when the bit stays off, the test gives
    // up after 30 s and returns 1.
    EXPECT_EQ(clock.ms, 5000);
    nine.back() = 0x01;   // only MDA 0x98
    clock.ms = 0;
    EXPECT_EQ(mda.testMdaFullFunction(), 1);
    EXPECT_EQ(clock.ms, 30000);
    // An answer of another length shows nothing: it is not a pass.
    rec.reply = [](const Bytes&) { return Bytes{0, 0, 1, 2, 3}; };
    EXPECT_EQ(mda.testMdaFullFunction(), 1);
    // The BPA's MDA has no full-function bit: nothing to wait for.
    rec.clear();
    Fru mdaBr(0xff, 0x8f, 0x101, 0x102, &hs, clock);
    EXPECT_EQ(mdaBr.testMdaFullFunction(), 0);
    EXPECT_TRUE(rec.sent().empty());
}

TEST(BpcCmd, ResetAcknowledgement)
{
    Recorder rec;
    HwServrComm hs(rec.port, 5000);
    CountingClock clock;
    Fru bpc(0xff, 0x80, 0x101, 0x102, &hs, clock);
    int polls = 0;
    // Status 0xc4 is the acknowledgement here, although it is not zero: the third poll returns it,
    // the call gives 0 and polling stops.
    rec.reply = [&](const Bytes&) { return ++polls == 3 ? Bytes{0xc4, 0} : Bytes{0, 0}; };
    EXPECT_EQ(bpc.waitForResetAck(10000, 1000), 0);
    EXPECT_EQ(polls, 3);
    // Polls that all succeed without the acknowledgement leave the verdict
    // to the checks that follow.
    rec.reply = [](const Bytes&) { return Bytes{0, 0}; };
    EXPECT_EQ(bpc.waitForResetAck(3000, 1000), 0);
    rec.reply = [](const Bytes&) { return Bytes{0x52, 0}; };
    // When the polls fail until the time is up, their status is handed to the caller.
    EXPECT_EQ(bpc.waitForResetAck(3000, 1000), 0x52);
}

TEST(BpcCmd, Redundancy)
{
    Recorder rec;
    HwServrComm hs(rec.port, 5000);
    CountingClock clock;
    Fru dca(1, 0x90, 0x101, 0x102, &hs, clock);
    // 0x9b fails once; both minlic queries succeed: the answer is theirs.
    int redundancyAsks = 0;
    rec.reply = [&](const Bytes& c) {
        if (c[0] == 0x9b) return ++redundancyAsks == 1 ? Bytes{1, 0} : Bytes{0, 0};
        return Bytes{0, 0, 0};
    };
    EXPECT_EQ(dca.retriveRedundancy(), 0);
    // The count stays at 1 because the successful minlic queries settle the matter without a
    // second 0x9b.
    EXPECT_EQ(redundancyAsks, 1);
    // Failed minlic queries mean minlic is on: cleared on each side, then
    // 0x9b once more.
    rec.clear();
    redundancyAsks = 0;
    rec.reply = [&](const Bytes& c) {
        if (c[0] == 0x9b) return ++redundancyAsks == 1 ? Bytes{1, 0} : Bytes{0, 0};
        // The length tells the two uses of 0x12 apart: two bytes ask for the minlic state, three
        // bytes clear it.
        if (c[0] == 0x12 && c.size() == 2) return Bytes{0x53, 0};
        return Bytes{0, 0};
    };
    EXPECT_EQ(dca.retriveRedundancy(), 0);
    auto s = rec.sent();
    // The six are the first 0x9b, a query and a clear for each of the two sides, and the repeated
    // 0x9b: 1 + 2 * 2 + 1.
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[2].second, (Bytes{0x12, 0, 0}));
    EXPECT_EQ(s[5].second, (Bytes{0x9b, 0, 1, 0x90}));

    // The BPA's own FRUs need the other side: its power byte decides.
    Fru lone(0xff, 0x88, 0x101, Fru::NO_PORT, &hs, clock);
    // Without a port for the other side there is nobody to ask, so redundancy is denied.
    EXPECT_EQ(lone.checkRedundancy(), ERR_REDUNDANCY);
    Fru bpr(0xff, 0x88, 0x101, 0x102, &hs, clock);
    uint8_t status = 0x40, power = 0x91;
    // The lambda reads status and power by reference, so each check below only changes a variable.
    // Command 0x90 returns status as its first data byte; other commands return power as their
    // second.
    rec.reply = [&](const Bytes& c) {
        if (c[0] == 0x90) return Bytes{0, 0, status};
        return Bytes{0, 0, 0, power};
    };
    EXPECT_EQ(bpr.checkRedundancy(), 0);
    power = 0x42;
    EXPECT_EQ(bpr.checkRedundancy(), ERR_REDUNDANCY);
    status = 0x80;
    // With status 0x80 the check passes although power is still the 0x42 that failed a moment ago.
    EXPECT_EQ(bpr.checkRedundancy(), 0);
}

TEST(BpcCmd, FruListAndBootModeBytes)
{
    // Each record is a count, a cage and FRU ids, where the count covers the cage too. The first,
    // 3 00 90 00, gives cage 0 with 0x90 and drops the zero id; the lone 0 is an empty record and
    // yields no entry; the last claims 9 bytes but only 2 follow.
    const uint8_t reply[] = {3, 0x00, 0x90, 0x00, 4, 0xff, 0x80, 0x88, 0x89, 0, 9, 1, 0x91};
    auto list = bpc::parseFruList(reply, sizeof reply);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].cage, 0);
    EXPECT_EQ(list[0].ids, (Bytes{0x90}));
    EXPECT_EQ(list[1].ids, (Bytes{0x80, 0x88, 0x89}));
    EXPECT_EQ(list[2].cage, 1);   // a record cut off by the end keeps what is inside
    EXPECT_EQ(list[2].ids, (Bytes{0x91}));
    // These use the register layout with port address 0. Step 1 writes two bytes at 0x0032, and
    // the flag changes only the last of them. Step 2 sets bit 0x40 at 0x0025, step 3 reads that
    // byte back, and step 4 reads 0x0f bytes at 0x0100.
    EXPECT_EQ(bpc::bootModeStep(1, false), (Bytes{0x78, 0, 0, 0x04, 0, 0x32, 0x02, 0x0f, 0x6c}));
    EXPECT_EQ(bpc::bootModeStep(1, true), (Bytes{0x78, 0, 0, 0x04, 0, 0x32, 0x02, 0x0f, 0x40}));
    EXPECT_EQ(bpc::bootModeStep(2, false), (Bytes{0x78, 0, 0, 0x11, 0, 0x25, 1, 0x40}));
    EXPECT_EQ(bpc::bootModeStep(3, false), (Bytes{0x78, 0, 0, 0x03, 0, 0x25, 1}));
    EXPECT_EQ(bpc::bootModeStep(4, false), (Bytes{0x78, 0, 0, 0x03, 0x01, 0x00, 0x0f}));
}

}  // namespace
