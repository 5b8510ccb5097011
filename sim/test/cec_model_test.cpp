// The CEC model: the adapters' link records follow the cables, as the
// switch-chip model's neighbour registers do.
#include <gtest/gtest.h>

#include "CecModel.h"
#include "SimState.h"
#include "SwitchModel.h"
#include "HwWire.h"
#include "SimClient.h"
#include "SimInternal.h"
#include "TestSupport.h"

using namespace palsim;

namespace {

const char* oneCec = R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
switch frame=1 cage=3 type=isb
cec name=c frame=9 cage=5
adapter cec=c chip=6
adapter cec=c chip=7
adapter cec=c chip=2
cable a=c:6/0 b=1/1/4/1
cable a=c:7/0 b=1/3/5/2
)";

const Adapter& adapter(const Cec& c, int chip)
{
    for (const Adapter& a : c.adapters)
        if (a.chip == chip) return a;
    throw std::runtime_error("no adapter");
}

}  // namespace

TEST(SimCecModel, LinkRecordsFollowTheCables)
{
    Fabric fab = Fabric::parse(oneCec);
    const Cec& c = *fab.cecByName("c");
    struct Case {
        int chip;
        uint64_t mac0status, mac1status;
        uint32_t link0, link1;
    } cases[] = {
        // Cabled to node board chip 4 port 1; partner 7 present.
        {6, uint64_t(4 | 1 << 4 | 1 << 12) | 1ull << 33, uint64_t(7 | 5 << 8 | 9 << 12 | 1 << 24) | 1ull << 33, 0,
         0},
        // The intermediate board's locations carry type 2.
        {7, uint64_t(5 | 3 << 4 | 1 << 12 | 2 << 24) | 2ull << 33, uint64_t(6 | 5 << 8 | 9 << 12 | 1 << 24) | 1ull << 33,
         0, 0},
        // No cable and no partner (chip 3 is absent): neither link times.
        {2, 0, 0, 0xFF000000u, 0xFF000000u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chip);
        auto r = cecmodel::linkRecord(fab, c, adapter(c, k.chip));
        ASSERT_EQ(r.size(), cecmodel::LINK_RECORD);
        EXPECT_EQ(wire::get32be(&r[0]), cecmodel::devNumber(k.chip));
        EXPECT_EQ(wire::get32be(&r[4]), uint32_t(k.chip));
        EXPECT_EQ(wire::get64be(&r[24]), k.mac0status);
        EXPECT_EQ(wire::get64be(&r[48]), k.mac1status);
        EXPECT_EQ(wire::get32be(&r[56]), k.link0);
        EXPECT_EQ(wire::get32be(&r[60]), k.link1);
    }
    EXPECT_EQ(cecmodel::adapterBit(0), 0x20000000u);
    EXPECT_EQ(cecmodel::adapterBit(7), 0x00040000u);

    // The switch side names the same adapter on the same port.
    SimState st(fab);
    EXPECT_EQ(switchmodel::read(st, *fab.switchAt(1, 1), 4, 0x95), uint32_t(6 | 5 << 8 | 9 << 12 | 1 << 24));
}

// ---- the model through palsim's wire protocol and control channel ----

namespace {

using simtest::Bytes;
using simtest::RawClient;
using simtest::SimThread;

constexpr uint8_t BAD = CSP_INVALID_DATA;   // a malformed request or a range past the table

// c: booting, adapters 0 (cabled), 1 and 3 (absent at start); r: its
// windows refused; s: started, windows of at most two seconds; b: booting,
// ends its boot when the console ends the window (so does s, but it is
// started already).
const char* cecFabric = R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
cec name=c frame=9 cage=1 sysinfo=0xA0 ucode=LVL12345
cec name=r frame=9 cage=2 window=refuse
cec name=s frame=9 cage=3 sysinfo=0xE0 windowmax=2 autoboot=1
cec name=b frame=9 cage=4 sysinfo=0xA0 autoboot=1
csp vport=0x201 cec=c
csp vport=0x202 cec=r
csp vport=0x203 cec=s
csp vport=0x204 cec=b
adapter cec=c chip=0
adapter cec=c chip=1
adapter cec=c chip=3 present=0
adapter cec=r chip=0
adapter cec=s chip=0
adapter cec=b chip=0
cable a=c:0/0 b=1/1/4/0
cable a=c:3/0 b=1/1/4/1
)";

Bytes be32s(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words) {
        b.resize(b.size() + 4);
        wire::put32be(&b[b.size() - 4], w);
    }
    return b;
}

class SimCecWire : public ::testing::Test {
protected:
    SimCecWire() : c(sim.port()) { c.registerAs(simtest::ip("10.0.0.1")); }

    Bytes ask(uint32_t vport, uint8_t cmd, uint8_t res, uint8_t op, const Bytes& data = {})
    {
        auto r = c.csp(vport, 1, CSP_READTBL, RawClient::cspReq(cmd, res, op, data));
        EXPECT_EQ(r.hdr.minor, CSP_RESPONSE);
        return r.payload;
    }
    uint8_t begin(uint32_t vport = 0x201, uint16_t seconds = 1800)
    {
        Bytes d = {0, 0, 0, 0};
        wire::put16be(&d[2], seconds);
        return ask(vport, 1, 7, 0x51, d)[4];
    }
    uint8_t end(uint32_t vport = 0x201) { return ask(vport, 1, 7, 0x52)[4]; }
    uint8_t openWrite(uint32_t id, uint32_t off, uint32_t size, uint8_t flag, uint32_t vport = 0x201)
    {
        Bytes d = be32s({id, off, size});
        d.push_back(flag);
        return ask(vport, 1, 8, 0x1C, d)[4];
    }
    uint8_t write(uint32_t id, uint32_t off, const Bytes& data, uint32_t vport = 0x201)
    {
        Bytes d = be32s({id, off, uint32_t(data.size())});
        d.insert(d.end(), data.begin(), data.end());
        return ask(vport, 6, 8, 0x19, d)[4];
    }
    uint8_t close(uint32_t id, uint8_t how, uint32_t vport = 0x201)
    {
        Bytes d = be32s({id});
        d.push_back(how);
        return ask(vport, 6, 8, 0x1B, d)[4];
    }
    // The table bytes a read brings back (the reply's count of them).
    Bytes read(uint32_t id, uint32_t off, uint32_t count, uint32_t vport = 0x201)
    {
        Bytes r = ask(vport, 1, 8, 0x19, be32s({id, off, count}));
        EXPECT_EQ(r[4], 0);
        if (r.size() < 20) return {};
        EXPECT_EQ(r.size(), 20 + size_t(wire::get32be(&r[16])));
        return Bytes(r.begin() + 20, r.end());
    }
    // One SCOM record {valid 1, cmd, 0, select by device, dev, addr, 0, data, mask}.
    static Bytes scomRecord(uint8_t cmd, int chip, uint32_t addr, uint64_t data = 0, uint64_t mask = 0)
    {
        Bytes r(32, 0);
        r[0] = 1;
        r[1] = cmd;
        r[3] = 1;
        wire::put32be(&r[4], cecmodel::devNumber(chip));
        wire::put32be(&r[8], addr);
        wire::put64be(&r[16], data);
        wire::put64be(&r[24], mask);
        return r;
    }
    Bytes scom(const std::vector<Bytes>& recs, uint32_t vport = 0x201)
    {
        Bytes d = {0, uint8_t(recs.size()), 0, 0};
        for (const Bytes& r : recs) d.insert(d.end(), r.begin(), r.end());
        return ask(vport, 1, 1, 0x28, d);
    }
    std::string query(const std::string& what) { return sim.cmd("query cec " + what); }

    SimThread sim{cecFabric};
    RawClient c;
};

bool has(const std::string& line, const std::string& word)
{
    return (" " + line + " ").find(" " + word + " ") != std::string::npos;
}

}  // namespace

TEST_F(SimCecWire, TableWritesShowOnlyAfterTheCommittingClose)
{
    ASSERT_EQ(begin(), 0);
    const Bytes entry = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(read(7, 0, 64), Bytes(64, 0));
    EXPECT_EQ(openWrite(7, 0, 64, 129), 0);
    EXPECT_EQ(write(7, 8, entry), 0);
    EXPECT_EQ(read(7, 8, 8), Bytes(8, 0)) << "visible before the commit";
    EXPECT_EQ(close(7, 1), 0);
    EXPECT_EQ(read(7, 8, 8), entry);

    // A write's offset counts from the opened region; 129 keeps the rest.
    EXPECT_EQ(openWrite(7, 16, 16, 129), 0);
    EXPECT_EQ(write(7, 4, {9, 9}), 0);
    EXPECT_EQ(close(7, 1), 0);
    Bytes want(64, 0);
    std::copy(entry.begin(), entry.end(), want.begin() + 8);
    want[20] = want[21] = 9;
    EXPECT_EQ(read(7, 0, 64), want);

    // Ending a write with the read close drops it.
    EXPECT_EQ(openWrite(7, 0, 64, 129), 0);
    EXPECT_EQ(write(7, 0, Bytes(64, 0xEE)), 0);
    EXPECT_EQ(close(7, 128), 0);
    EXPECT_EQ(read(7, 0, 64), want);

    // 193 clears the opened region (and only it), even with no write.
    EXPECT_EQ(openWrite(7, 16, 8, 193), 0);
    EXPECT_EQ(close(7, 1), 0);
    want[20] = want[21] = 0;
    EXPECT_EQ(read(7, 0, 64), want);

    // A write past the opened region, or without an open, is refused.
    EXPECT_EQ(openWrite(4, 32, 8160, 193), 0);
    EXPECT_EQ(write(4, 8160 - 4, Bytes(8, 1)), BAD);
    EXPECT_EQ(write(4, 0, Bytes(1280, 0x11)), 0);
    EXPECT_EQ(write(4, 1280, Bytes(512, 0x22)), 0);
    EXPECT_EQ(close(4, 1), 0);
    EXPECT_EQ(write(4, 0, Bytes(4, 1)), BAD);
    Bytes t4 = read(4, 0, 1388);
    ASSERT_EQ(t4.size(), 1388u);
    EXPECT_EQ(t4[31], 0);
    EXPECT_EQ(t4[32], 0x11);
    EXPECT_EQ(read(4, 32 + 1280, 512), Bytes(512, 0x22));
    EXPECT_EQ(read(4, 32 + 1792, 4), Bytes(4, 0));
    EXPECT_TRUE(has(query("c"), "commits=4:1,7:3")) << query("c");
    // Every accepted write counts its bytes, committed or not; refused ones
    // do not.
    EXPECT_EQ(query("c written"), "ok 4:1792 7:74");
}

TEST_F(SimCecWire, TableSizesReadsAndTheMicrocodeLevel)
{
    struct Case {
        uint32_t id;
        uint32_t size;
    } cases[] = {{3, 192}, {4, 8192}, {5, 0x40000}, {6, 0x10000}, {7, 64}, {8, 0x20000}, {0x8005, 0x40000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        for (uint8_t op : {0x1B, 0x1D}) {
            Bytes r = ask(0x201, 1, 8, op, be32s({k.id}));
            ASSERT_EQ(r.size(), 16u);
            EXPECT_EQ(r[4], 0);
            EXPECT_EQ(wire::get32be(&r[8]), k.id);
            EXPECT_EQ(wire::get32be(&r[12]), k.size);
        }
    }
    EXPECT_EQ(ask(0x201, 1, 8, 0x1B, be32s({9}))[4], BAD);
    EXPECT_EQ(ask(0x201, 1, 8, 0x19, be32s({7, 65, 1}))[4], BAD);
    // The level text of the description at bytes 8-15 of table 8.
    EXPECT_EQ(read(8, 8, 8), Bytes({'L', 'V', 'L', '1', '2', '3', '4', '5'}));
    // A read is cut to what one reply carries and to the end of the table.
    Bytes r = ask(0x201, 1, 8, 0x19, be32s({8, 0, 0xFFFFFFFF}));
    ASSERT_EQ(r.size(), 20u + 1388u);
    EXPECT_EQ(wire::get32be(&r[16]), 1388u);
    EXPECT_EQ(read(7, 60, 100).size(), 4u);
    // Short requests are refused, not read past.
    EXPECT_EQ(ask(0x201, 1, 8, 0x19, {0, 0, 0, 7})[4], BAD);
    EXPECT_EQ(ask(0x201, 6, 8, 0x19, be32s({7, 0, 100}))[4], BAD);
}

TEST_F(SimCecWire, WritesOutsideAGrantedWindowFailWith17)
{
    EXPECT_EQ(openWrite(7, 0, 64, 129), 17);
    ASSERT_EQ(begin(), 0);
    EXPECT_EQ(openWrite(7, 0, 64, 129), 0);
    EXPECT_EQ(write(7, 0, {1}), 0);
    ASSERT_EQ(end(), 0);
    EXPECT_EQ(write(7, 1, {2}), 17);
    EXPECT_EQ(close(7, 1), 17);
    EXPECT_EQ(read(7, 0, 2), Bytes(2, 0));
    // Reads need no window.
    EXPECT_EQ(ask(0x201, 1, 8, 0x1B, be32s({3}))[4], 0);
}

TEST_F(SimCecWire, WindowGrantAlreadyOpenRefusedAndFault)
{
    EXPECT_EQ(begin(), 0);
    EXPECT_EQ(begin(), 18);
    EXPECT_TRUE(has(query("c"), "window=open")) << query("c");
    EXPECT_EQ(end(), 0);
    EXPECT_TRUE(has(query("c"), "window=closed"));
    EXPECT_EQ(begin(), 0);
    std::string q = query("c");
    EXPECT_TRUE(has(q, "grants=2") && has(q, "already=1") && has(q, "ends=1")) << q;

    // Refused by the description, or as the control channel says.
    EXPECT_EQ(begin(0x202), cecmodel::STATUS_WINDOW_REFUSED);
    EXPECT_EQ(openWrite(7, 0, 8, 129, 0x202), 17);
    EXPECT_EQ(sim.cmd("cec r window refuse status=9"), "ok");
    EXPECT_EQ(begin(0x202), 9);
    EXPECT_EQ(sim.cmd("cec r window grant"), "ok");
    EXPECT_EQ(begin(0x202), 0);
    EXPECT_TRUE(has(query("r"), "refusals=2"));
    // A fault answers in the model's place and leaves its window alone.
    EXPECT_EQ(sim.cmd("cec r window close"), "ok");
    EXPECT_EQ(sim.cmd("fault csp:1/7/51 status status=5 count=1"), "ok");
    EXPECT_EQ(begin(0x202), 5);
    EXPECT_TRUE(has(query("r"), "window=closed"));
    EXPECT_EQ(begin(0x202), 0);
}

TEST_F(SimCecWire, WindowClosesWhenItsTimeIsUp)
{
    ASSERT_EQ(begin(0x203, 1800), 0);
    EXPECT_EQ(openWrite(7, 0, 8, 129, 0x203), 0);
    const std::string q = query("s");
    EXPECT_LE(std::stol(q.substr(q.find("left=") + 5)), 2) << q;
    ASSERT_TRUE(lumotest::waitFor([&] { return has(query("s"), "window=closed"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(has(query("s"), "expiries=1"));
    EXPECT_EQ(write(7, 0, {1}, 0x203), 17);
    EXPECT_EQ(close(7, 1, 0x203), 17);
    EXPECT_EQ(begin(0x203, 1800), 0) << "an expired window is granted anew";
}

TEST_F(SimCecWire, ScomWritesMaskedWritesAndReads)
{
    const uint32_t tod = 0x20000;
    Bytes r = scom({scomRecord(1, 0, tod, 0x8000000000000001ull),
                    scomRecord(2, 0, tod, 0x00000000000000F0ull, 0x00000000000000FFull),
                    scomRecord(0, 0, tod, 0xABCD), scomRecord(0, 1, tod)});
    ASSERT_EQ(r[4], 0);
    ASSERT_EQ(wire::get16be(&r[8]), 4);
    ASSERT_EQ(r.size(), 12u + 8 * 32u);
    // The records as sent, then as executed with the values read.
    EXPECT_EQ(Bytes(r.begin() + 12 + 64, r.begin() + 12 + 96), scomRecord(0, 0, tod, 0xABCD));
    const size_t done = 12 + 4 * 32;
    EXPECT_EQ(wire::get64be(&r[done + 32 + 16]), 0x80000000000000F0ull) << "masked write";
    EXPECT_EQ(wire::get64be(&r[done + 64 + 16]), 0x80000000000000F0ull) << "read back";
    EXPECT_EQ(wire::get64be(&r[done + 96 + 16]), 0u) << "another adapter's register";
    EXPECT_EQ(sim.cmd("query cec c chip=0 addr=0x20000"), "ok 0x80000000000000f0");

    // Link timing: timed where the adapter's cable reaches a switch port.
    r = scom({scomRecord(0, 0, cecmodel::SCOM_LINK_TIMING), scomRecord(0, 1, cecmodel::SCOM_LINK_TIMING)});
    ASSERT_EQ(r.size(), 12u + 4 * 32u);
    EXPECT_LT(wire::get64be(&r[12 + 64 + 16]) >> 32, 0x1000000u);
    EXPECT_GE(wire::get64be(&r[12 + 96 + 16]) >> 32, 0x1000000u);

    // An adapter that is not there fails the request.
    r = scom({scomRecord(0, 3, tod)});
    EXPECT_EQ(r[4], BAD);
    // A count the request does not carry is cut to its records.
    Bytes one = scom({scomRecord(0, 0, tod)});
    Bytes req = {0, 200, 0, 0};
    Bytes rec = scomRecord(0, 0, tod);
    req.insert(req.end(), rec.begin(), rec.end());
    EXPECT_EQ(ask(0x201, 1, 1, 0x28, req), one);
}

TEST_F(SimCecWire, TheMastersTimeReachesTheTimedAdapters)
{
    const uint32_t value = 0x20000, role = 0x21000, general = 0x21030, masterId = 0x21040;
    const uint64_t top = 1ull << 63, tod = top | (uint64_t(1700000000) << 27);
    auto readOf = [&](int chip, uint32_t addr) {
        Bytes r = scom({scomRecord(0, chip, addr)});
        EXPECT_EQ(r[4], 0);
        return r.size() == 12 + 64 ? wire::get64be(&r[12 + 32 + 16]) : ~0ull;
    };
    ASSERT_EQ(sim.cmd("cec c adapter 3 present"), "ok");
    EXPECT_EQ(readOf(0, value), 0u) << "no master yet";
    // Chip 3 becomes master with id 2, as the daemon writes one.
    Bytes r = scom({scomRecord(2, 3, general, 0x0070E08000000000ull | 2ull << 60, 0xF0F8F88000000000ull),
                    scomRecord(2, 3, role, top, top), scomRecord(1, 3, value, tod, ~0ull)});
    ASSERT_EQ(r[4], 0);
    EXPECT_EQ(readOf(0, value), tod);
    EXPECT_EQ(readOf(0, masterId) >> 60, 2u);
    EXPECT_EQ(readOf(1, value), 0u) << "chip 1's link is not timed";
    EXPECT_EQ(readOf(0, role), 0u);
    // A master that gives its role up takes the time with it.
    ASSERT_EQ(scom({scomRecord(2, 3, role, 0, top)})[4], 0);
    EXPECT_EQ(readOf(0, value), 0u);
}

TEST_F(SimCecWire, LateAdapterBecomesPresent)
{
    auto masks = [&] {
        Bytes r = ask(0x201, 1, 7, 0x18);
        return std::make_pair(wire::get32be(&r[8]), r.size());
    };
    const uint32_t two = cecmodel::adapterBit(0) | cecmodel::adapterBit(1);
    EXPECT_EQ(masks(), std::make_pair(two, size_t(16 + 2 * 72)));
    EXPECT_EQ(scom({scomRecord(0, 3, 0x20000)})[4], BAD);
    // Its switch port (chip 4 port 1, the low half) times until it is there.
    const std::string receivers = "query reg frame=1 cage=1 chip=4 addr=0x0B";
    EXPECT_EQ(sim.cmd(receivers), "ok 0x00807f00");

    EXPECT_EQ(sim.cmd("cec c adapter 3 present event link"), "ok");
    EXPECT_EQ(sim.cmd(receivers), "ok 0x00800080");
    auto ev = c.recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->hdr.minor, CSP_ASYNC);
    EXPECT_EQ(ev->payload[11], cecmodel::EV_SMA_CONFIGURED);
    EXPECT_EQ(wire::get32be(&ev->payload[16]), 3u);
    // The switch board's link-up event: chip 4 port 1 came up; chip 4 has
    // port 0 and its on-board ports 4-7 up as well.
    auto up = c.recv();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->hdr.minor, BPA_ASYNC);
    ASSERT_EQ(up->payload.size(), 16u + 16u);
    EXPECT_EQ(up->payload[2], 'L');
    EXPECT_EQ(up->payload[3], 1);
    Bytes changed(up->payload.begin() + 16, up->payload.begin() + 24), after(up->payload.begin() + 24, up->payload.end());
    EXPECT_EQ(changed, (Bytes{0, 0, 0, 0, 0x02, 0, 0, 0}));
    EXPECT_EQ(after[4], 0xF3);
    EXPECT_EQ(masks(), std::make_pair(two | cecmodel::adapterBit(3), size_t(16 + 3 * 72)));
    Bytes si = ask(0x201, 1, 1, 0x50);
    EXPECT_EQ(wire::get32be(&si[20]), two | cecmodel::adapterBit(3));
    EXPECT_EQ(scom({scomRecord(0, 3, 0x20000)})[4], 0);

    EXPECT_EQ(sim.cmd("cec c adapter 3 absent link"), "ok");
    auto gone = c.recv();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->payload[2], 'S');
    EXPECT_EQ(gone->payload[16 + 4], 0x02);
    EXPECT_EQ(gone->payload[24 + 4], 0xF1);
    EXPECT_EQ(masks().first, two);
    EXPECT_EQ(sim.cmd("cec c adapter 5 present").compare(0, 5, "error"), 0);
    EXPECT_EQ(sim.cmd("cec c adapter 1 present link").compare(0, 5, "error"), 0) << "no switch cable";
}

TEST_F(SimCecWire, PushedEventsMoveTheSystemInformation)
{
    auto sysinfo = [&](uint32_t vport) {
        Bytes r = ask(vport, 1, 1, 0x50);
        return std::make_pair(r[16], wire::get32be(&r[20]));
    };
    const uint32_t ready = cecmodel::adapterBit(0);
    EXPECT_EQ(sysinfo(0x202), std::make_pair(uint8_t(0), ready));
    struct Step {
        int alert;
        uint8_t state;
    } steps[] = {{1, 0xA0}, {5, 0xA0}, {6, 0xC0}, {7, 0xE0}, {8, 0x00}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.alert);
        ASSERT_EQ(sim.cmd("async csp cec=r alert=" + std::to_string(s.alert)).compare(0, 2, "ok"), 0);
        ASSERT_TRUE(c.recv());
        EXPECT_EQ(sysinfo(0x202), std::make_pair(s.state, ready));
    }
    // End of download closes the service processor's window.
    ASSERT_EQ(begin(), 0);
    ASSERT_EQ(sim.cmd("async csp cec=c alert=6").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(c.recv());
    EXPECT_TRUE(has(query("c"), "window=closed"));
    EXPECT_EQ(sim.cmd("cec c sysinfo 0xe0"), "ok");
    EXPECT_EQ(sysinfo(0x201).first, 0xE0);
}

TEST_F(SimCecWire, ABootingCecEndsItsBootWhenTheConsoleEndsTheWindow)
{
    ASSERT_EQ(begin(0x204), 0);
    EXPECT_EQ(begin(0x203), 0);
    EXPECT_EQ(end(0x203), 0) << "a started CEC sends nothing more";
    EXPECT_EQ(end(), 0) << "nor one without autoboot";
    c.send(c.header(HS_CSP_PASS_THROUGH, CSP_REQUEST, 0x204, 4, CSP_READTBL), RawClient::cspReq(1, 7, 0x52));
    std::vector<int> alerts;
    for (int i = 0; i < 3; ++i) {
        auto p = c.recv();
        ASSERT_TRUE(p);
        alerts.push_back(p->hdr.minor == CSP_ASYNC ? p->payload[11] : -int(p->hdr.minor));
    }
    EXPECT_EQ(alerts, (std::vector<int>{cecmodel::EV_DOWNLOAD_END, cecmodel::EV_IPL_READY, -int(CSP_RESPONSE)}));
    EXPECT_TRUE(has(query("b"), "sysinfo=0xe0")) << query("b");
    EXPECT_TRUE(c.silentFor(std::chrono::milliseconds(50)));
    EXPECT_EQ(end(0x204), 0) << "once";
}

TEST_F(SimCecWire, QueryShowsWhatTheDaemonWrote)
{
    ASSERT_EQ(begin(), 0);
    // MP_FLAGS valid flags: two words at 32, least significant byte first.
    EXPECT_EQ(openWrite(3, 32, 8, 129), 0);
    EXPECT_EQ(write(3, 0, {1, 0, 0, 0, 1, 0, 0, 0}), 0);
    EXPECT_EQ(close(3, 1), 0);
    std::string q = query("c");
    EXPECT_TRUE(has(q, "flaglid=1") && has(q, "regslid=1") && has(q, "sysinfo=0xa0") && has(q, "present=0x03"))
        << q;
    EXPECT_EQ(query("c table=3 offset=30 count=8"), "ok 0000010000000100");
    EXPECT_EQ(query("c table=8 offset=8 count=2"), "ok 4c56");
    EXPECT_EQ(query("c table=9").compare(0, 5, "error"), 0);
    EXPECT_EQ(query("c table=7 offset=60 count=5").compare(0, 5, "error"), 0);
    EXPECT_EQ(query("nobody").compare(0, 5, "error"), 0);
}
