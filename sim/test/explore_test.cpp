// The replies of the daemon's exploration chain and of the DCA requests,
// byte for byte, for the sample fabric.
#include <gtest/gtest.h>

#include <cstring>

#include "SimClient.h"

using namespace simtest;

namespace {

std::string textAt(const Bytes& b, size_t at)
{
    std::string s;
    for (size_t i = at; i < b.size() && b[i]; ++i) s.push_back(char(b[i]));
    return s;
}

// The daemon's reading of a FRU list: lines [L, cage, L-1 ids] from byte 2,
// until the next line's offset (counted from byte 2) reaches length - 2.
std::vector<std::pair<int, int>> decodeFruList(const Bytes& b)
{
    std::vector<std::pair<int, int>> out;
    size_t len = b.size();
    if (len <= 2) return out;
    size_t p = 2;
    while (p + 1 < len) {
        size_t L = b[p];
        int cage = b[p + 1];
        for (size_t i = 2; i <= L && p + i < len; ++i) out.push_back({cage, b[p + i]});
        p += L + 1;
        if (p - 2 >= len - 2) break;
    }
    return out;
}

// An LED request as the daemon builds it: state at 16, the code from 17,
// a zero byte and a fill byte when L + 1 is odd.
Bytes ledReq(uint8_t cage, uint8_t minor, const std::string& code, uint8_t state)
{
    size_t L = code.size(), pad = (L + 1) % 2;
    Bytes data{0, state};
    data.insert(data.end(), code.begin(), code.end());
    data.push_back(0);
    if (pad) data.push_back(0);
    return RawClient::dcaReq(cage, 6, minor, 0, 0, uint8_t((2 + L + 1 + pad) / 2), 0, data);
}

}  // namespace

TEST(SimExplore, BpaChain)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(c.bpa(0x102, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 2}));

    auto frus = c.bpa(0x101, BPA_GETAVAILABLEFRUS, {0x33, 0});
    EXPECT_EQ(frus.payload, (Bytes{0, 0, 2, 1, 0x90, 2, 3, 0x90, 2, 2, 0x41}));
    EXPECT_EQ(decodeFruList(frus.payload), (std::vector<std::pair<int, int>>{{1, 0x90}, {3, 0x90}, {2, 0x41}}));
    EXPECT_EQ(c.bpa(0x102, BPA_GETAVAILABLEFRUS, {0x33, 0}).payload, (Bytes{0, 0, 2, 1, 0x90, 2, 3, 0x90}));

    struct Case {
        uint32_t vport;
        uint8_t uid, fru;
        Bytes want;
    } cases[] = {
        // code level big-endian in 2-5, FRU type in 7: 0x46 marks a switch board
        {0x101, 1, 0x90, {0, 0, 0x00, 0x03, 0x02, 0x01, 0, 0x46}},
        {0x102, 3, 0x90, {0, 0, 0x00, 0x03, 0x02, 0x01, 0, 0x46}},
        {0x101, 0xFF, 0x80, {0, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x80}},   // the power controller
        {0x101, 2, 0x41, {0, 0, 0, 0, 0, 7, 0, 0x41}},
        {0x101, 1, 0x91, {0x22, 0}},   // FRU not present
        {0x101, 9, 0x90, {0x21, 0}},   // cage not present
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(int(cs.uid));
        EXPECT_EQ(c.bpa(cs.vport, BPA_GETFRUINFO, {0xA2, 0, cs.uid, cs.fru, 3}).payload, cs.want);
    }
    // a command the simulator does not know: "Error in Command sent"
    EXPECT_EQ(c.bpa(0x101, BPA_NOOP, {0x99, 0}).payload, (Bytes{0x4A, 0}));
    // a vport that is not there: an HS_ERROR packet
    auto e = c.bpa(0x999, BPA_GETFRAME, {0x64, 0});
    EXPECT_EQ(e.hdr.major, HS_ERROR);
}

TEST(SimExplore, CspChain)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    c.registerAs(ip("10.0.0.1"));
    auto csp = [&](uint8_t type, uint8_t cmd, uint8_t res, uint8_t op, const Bytes& data = {}, uint32_t v = 0x201) {
        auto r = c.csp(v, 1, type, RawClient::cspReq(cmd, res, op, data));
        EXPECT_EQ(r.hdr.minor, CSP_RESPONSE);
        EXPECT_EQ(Bytes(r.payload.begin(), r.payload.begin() + 8), (Bytes{0x80, 0, 0, 0, 0, cmd, res, op}));
        return r.payload;
    };

    EXPECT_EQ(csp(CSP_GETFRAMENUMBER, 1, 9, 2), (Bytes{0x80, 0, 0, 0, 0, 1, 9, 2, 0, 10}));

    Bytes mt = csp(CSP_GETCECMTMS, 1, 1, 3);
    EXPECT_EQ(textAt(mt, 8), "5310-410");
    EXPECT_EQ(mt[16], 0);
    EXPECT_EQ(textAt(mt, 17), "10A1B2C");
    EXPECT_GE(mt.size(), 24u);

    EXPECT_EQ(textAt(csp(CSP_GETCECLOCATIONCODE, 1, 1, 4), 8), "U10.1-P1");
    EXPECT_EQ(textAt(csp(CSP_GETCECLOCATIONCODE, 1, 1, 4, {}, 0x202), 8), "U10.2-P1");
    EXPECT_EQ(textAt(csp(HS_RAW, 1, 1, 2), 8), "SP230101");

    // event notification: what EventNoteSettings stored
    Bytes en = csp(CSP_GETEVENTNOTIFICATION, 1, 1, 0x16);
    EXPECT_EQ(en.size(), 16u);
    EXPECT_EQ(be32(en, 8), 0u);
    csp(CSP_SETEVENTNOTE, 2, 1, 0x16, {0, 0, 0, 5, 0, 0, 0, 7});
    en = csp(CSP_GETEVENTNOTIFICATION, 1, 1, 0x16);
    EXPECT_EQ(be32(en, 8), 5u);
    EXPECT_EQ(be32(en, 12), 7u);

    // event registration is per console
    EXPECT_EQ(be32(csp(CSP_TKRGETEVENT, 1, 1, 0x46), 8), 0u);
    csp(CSP_TKRSETEVENT, 6, 1, 0x46, {0, 0, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(be32(csp(CSP_TKRGETEVENT, 1, 1, 0x46), 8), 256u);
    EXPECT_EQ(sim.cmd("query events vport=0x201"), "ok 10.0.0.1=256");
    {
        RawClient other(sim.port());
        other.registerAs(ip("10.0.0.2"));
        auto r = other.csp(0x201, 1, CSP_TKRGETEVENT, RawClient::cspReq(1, 1, 0x46));
        EXPECT_EQ(be32(r.payload, 8), 0u);
    }
    while (c.recv(100ms)) {}   // copies of the other console's replies, its list change
    csp(CSP_TKRSETEVENT, 6, 1, 0x46, Bytes(8, 0));
    EXPECT_EQ(be32(csp(CSP_TKRGETEVENT, 1, 1, 0x46), 8), 0u);

    Bytes pf = csp(CSP_GETPOLLFREQ, 1, 1, 0x23);
    EXPECT_EQ(be16(pf, 8), 60);
    EXPECT_EQ(pf[10], 10);
    EXPECT_EQ(pf[11], 1);
    EXPECT_EQ(textAt(pf, 12), "kavu1");

    // link information: masks, then one 72-byte record per functional adapter
    Bytes li = csp(CSP_GETSMALINKINFO, 1, 7, 0x18);
    ASSERT_EQ(li.size(), 16u + 2 * 72);
    // adapters 0 and 1 are devices 2 and 3: bits counted from the top
    EXPECT_EQ(be32(li, 8), 0x30000000u);
    EXPECT_EQ(be32(li, 12), 0x30000000u);
    EXPECT_EQ(be32(li, 16), 2u);        // device number of adapter 0
    EXPECT_EQ(be32(li, 20), 0u);
    EXPECT_EQ(be32(li, 16 + 72), 3u);   // of adapter 1
    EXPECT_EQ(be32(li, 20 + 72), 1u);

    Bytes si = csp(CSP_GETSYSINFO, 1, 1, 0x50, {0, 1, 0, 0, 0xA0, 0, 0, 0});
    ASSERT_EQ(si.size(), 24u);
    EXPECT_EQ(si[16], 0);
    EXPECT_EQ(be32(si, 20), 0x30000000u);

    // an opcode the simulator does not know, and a truncated command
    auto unknown = c.csp(0x201, 1, CSP_GETCSPVERSION, RawClient::cspReq(1, 1, 0x7E));
    EXPECT_EQ(unknown.payload, (Bytes{0x80, 0, 0, 0, 0x01, 1, 1, 0x7E}));
    auto shortReq = c.csp(0x201, 1, CSP_GETCECSTATUS, {0x80, 0, 0});
    EXPECT_EQ(shortReq.payload, (Bytes{0x80, 0, 0, 0, 0x03, 0, 0, 0}));
}

TEST(SimExplore, DcaPowerStatusAndRisers)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    // reply byte k is request byte k + 1: status 0, then the envelope from
    // the cage byte, data from reply byte 14
    Bytes ps = c.dca(0x101, 3, DCA_SWITCHPOWERSTATUS, RawClient::dcaReq(3, 2, 0x53)).payload;
    ASSERT_EQ(ps.size(), 36u);
    EXPECT_EQ(ps[0], 0);
    EXPECT_EQ(ps[1], 3);
    EXPECT_EQ(ps[4], 2);
    EXPECT_EQ(ps[5], 0x53);
    EXPECT_EQ(Bytes(ps.begin() + 10, ps.begin() + 14), Bytes(4, 0));
    EXPECT_EQ(ps[14], 0x91);
    EXPECT_EQ(ps[15], 0x80);
    EXPECT_EQ(be16(ps, 32), 2);
    EXPECT_EQ(be16(ps, 34), 2);

    Bytes ri = c.dca(0x101, 1, DCA_RISERINVENTORY, RawClient::dcaReq(1, 2, 0x69)).payload;
    ASSERT_EQ(ri.size(), 30u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ri[14 + size_t(i)], (i == 15 || i == 4) ? 0x80 : 0x03) << i;

    Bytes bist = c.dca(0x101, 1, DCA_RISERBIST, RawClient::dcaReq(1, 2, 0x42, 5)).payload;
    ASSERT_EQ(bist.size(), 22u);
    EXPECT_EQ(bist[8], 4);
    EXPECT_EQ(be32(bist, 14), 0x28279BE6u);
    EXPECT_EQ(be32(bist, 18), 0x28279BE6u);

    EXPECT_GE(c.dca(0x101, 1, DCA_READRISERI2C, RawClient::dcaReq(1, 0x49, 0x41)).payload.size(), 120u);

    // no board in that cage; an unknown DCA function; a short envelope
    EXPECT_EQ(c.dca(0x101, 2, DCA_SWITCHPOWERSTATUS, RawClient::dcaReq(2, 2, 0x53)).payload, (Bytes{0x21, 0}));
    Bytes unk = c.dca(0x101, 1, DCA_INITCOMPLETE, RawClient::dcaReq(1, 2, 0x7F)).payload;
    EXPECT_EQ(unk[0], 0);
    EXPECT_NE(unk[10], 0);
    EXPECT_EQ(c.dca(0x101, 1, DCA_RESET, {0x71, 0, 1}).payload, (Bytes{0x4A, 0}));
}

TEST(SimExplore, ScratchRecordIsSharedBetweenConsoles)
{
    SimThread sim(sampleFabric());
    RawClient a(sim.port()), b(sim.port());
    a.registerAs(ip("10.0.0.1"));
    b.registerAs(ip("10.0.0.2"));
    a.recv(200ms);   // the copy of b's registration
    Bytes rec(32, 0);
    wire::put32le(rec.data() + 6, ip("10.0.0.1"));
    wire::put32le(rec.data() + 10, 7);
    rec[31] = 0xEE;
    auto w = a.dca(0x102, 3, DCA_WRITEFSM, RawClient::dcaReq(2 + 1, 2, 0x4D, 0, 0, 16, 0, rec));
    EXPECT_EQ(Bytes(w.payload.begin() + 14, w.payload.end()), rec);
    EXPECT_TRUE(b.recv());   // the copy of a's write reply
    auto r = b.dca(0x102, 3, DCA_READFSM, RawClient::dcaReq(3, 2, 0x6D));
    ASSERT_EQ(r.payload.size(), 46u);
    EXPECT_EQ(r.payload[8], 16);
    EXPECT_EQ(Bytes(r.payload.begin() + 14, r.payload.end()), rec);
    // other boards keep their own records
    auto other = b.dca(0x102, 1, DCA_READFSM, RawClient::dcaReq(1, 2, 0x6D));
    EXPECT_EQ(Bytes(other.payload.begin() + 14, other.payload.end()), Bytes(32, 0));
    // ipAddr little-endian at record bytes 6-9
    EXPECT_EQ(sim.cmd("query scratch frame=2 cage=3").substr(3, 20), "0000000000000100000a");
}

TEST(SimExplore, PassThroughRepliesAreCopiedToOtherConsoles)
{
    SimThread sim(sampleFabric());
    RawClient a(sim.port()), b(sim.port()), tool(sim.port());
    a.registerAs(ip("10.0.0.1"));
    b.registerAs(ip("10.0.0.2"));
    ASSERT_TRUE(a.recv());
    auto r = a.bpa(0x101, BPA_GETFRAME, {0x64, 0});
    auto copy = b.recv();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->hdr.ip, ip("10.0.0.1"));
    EXPECT_EQ(copy->hdr.seqnum, r.hdr.seqnum);
    EXPECT_EQ(copy->payload, r.payload);
    // a request whose header does not carry its console's address (a frame
    // tool's time-stamp correlator) is answered to its sender only
    HW_HDR h = a.header(HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, 0x101, 0xFF, 0);
    h.ip = 0x5F000000;
    a.ask(h, {0x64, 0});
    EXPECT_TRUE(b.silentFor(100ms));
    EXPECT_TRUE(tool.silentFor(10ms));
}

TEST(SimExplore, JtagRegisterMap)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    auto dca = [&](uint8_t type, uint8_t minor, uint8_t mask, uint8_t wc, uint8_t rc, const Bytes& data) {
        return c.dca(0x101, 1, type, RawClient::dcaReq(1, 2, minor, 0, mask, wc, rc, data)).payload;
    };
    // write 0x30 and 0x31 on chips 0 and 2: n addresses, then n values
    dca(DCA_SWJTAGWRITE, 0x77, 0x05, 6, 2, {0, 0x30, 0, 0x31, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // read both on chips 0 and 2: addresses, then value (i, k) at 14 + 2n + 4(i*c + k)
    Bytes r = dca(DCA_SWJTAGREAD, 0x72, 0x05, 2, 2, {0, 0x30, 0, 0x31});
    ASSERT_EQ(r.size(), 14u + 4 + 16);
    EXPECT_EQ(r[7], 0x05);
    EXPECT_EQ(r[8], 2 + 2 * 2 * 2);
    EXPECT_EQ(r[9], 2);
    EXPECT_EQ(be16(r, 14), 0x30);
    EXPECT_EQ(be16(r, 16), 0x31);
    EXPECT_EQ(be32(r, 18), 0x11223344u);
    EXPECT_EQ(be32(r, 22), 0x11223344u);
    EXPECT_EQ(be32(r, 26), 0x55667788u);
    EXPECT_EQ(be32(r, 30), 0x55667788u);
    // chip 1 was not written
    EXPECT_EQ(be32(dca(DCA_SWJTAGREAD, 0x72, 0x02, 3, 1, {0, 0x30}), 16), 0u);

    // multi: one value per selected chip, ascending
    dca(DCA_SWJTAGMULTI, 0x57, 0x03, 5, 1, {0, 0x40, 0, 0, 0, 1, 0, 0, 0, 2});
    EXPECT_EQ(sim.cmd("query reg frame=1 cage=1 chip=0 addr=0x40"), "ok 0x00000001");
    EXPECT_EQ(sim.cmd("query reg frame=1 cage=1 chip=1 addr=0x40"), "ok 0x00000002");

    // mask: value's bits under the mask; the read-back word after the entries
    Bytes m = dca(DCA_SWJTAGMASK, 0x78, 0x01, 5, 1, {0, 0x40, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0xF0});
    ASSERT_EQ(m.size(), 14u + 2 + 8 + 4);
    EXPECT_EQ(be32(m, 24), 0xF1u);
    EXPECT_EQ(sim.cmd("query reg frame=1 cage=1 chip=0 addr=0x40"), "ok 0x000000f1");

    // a read that would not fit the 58-word data area is refused
    Bytes addrs;
    for (int i = 0; i < 12; ++i) addrs.insert(addrs.end(), {0, uint8_t(i)});
    Bytes big = dca(DCA_SWJTAGREAD, 0x72, 0x03, 12, 12, addrs);
    EXPECT_NE(big[10], 0);
    // presets from the fabric file
    SimThread preset(sampleFabric() + "reg frame=1 cage=3 chip=all addr=0x36 value=0xD1C4F2EF\n");
    RawClient p(preset.port());
    Bytes bist = p.dca(0x101, 3, DCA_SWJTAGREAD, RawClient::dcaReq(3, 2, 0x72, 0, 0x80, 3, 1, {0, 0x36})).payload;
    EXPECT_EQ(be32(bist, 16), 0xD1C4F2EFu);
}

TEST(SimExplore, AttentionAndIdentifyLeds)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    Bytes list = c.dca(0x101, 3, DCA_LEDLIST, RawClient::dcaReq(3, 6, 6)).payload;
    EXPECT_EQ(textAt(list, 14), "U1.5-P1");

    auto set = c.dca(0x101, 3, DCA_LEDSETSTATE, ledReq(3, 7, "U1.5-P1", 1)).payload;
    EXPECT_EQ(set[0], 0);
    EXPECT_EQ(Bytes(set.begin() + 10, set.begin() + 14), Bytes(4, 0));
    auto get = c.dca(0x101, 3, DCA_LEDGETSTATE, ledReq(3, 8, "U1.5-P1", 0)).payload;
    EXPECT_EQ(get[15], 1);   // the state (request byte 16)
    EXPECT_EQ(textAt(get, 16), "U1.5-P1");
    EXPECT_EQ(sim.cmd("query leds frame=1 cage=3"), "ok attn=0 U1.5-P1=1");

    c.dca(0x101, 3, DCA_ATTNSETSTATE, RawClient::dcaReq(3, 6, 3, 0, 0, 1, 0, {0, 2}));
    EXPECT_EQ(c.dca(0x101, 3, DCA_ATTNGETSTATE, RawClient::dcaReq(3, 6, 4)).payload[15], 2);
    EXPECT_EQ(sim.cmd("query leds frame=1 cage=3"), "ok attn=2 U1.5-P1=1");
    // the other board's LEDs are its own
    EXPECT_EQ(sim.cmd("query leds frame=1 cage=1"), "ok attn=0");
}
