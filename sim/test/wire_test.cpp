// Framing, pipelining, the correlator echo and hostile input.
#include <gtest/gtest.h>

#include <random>

#include "SimClient.h"

using namespace simtest;

namespace {

// A frame-number request with a distinctive correlator.
Bytes frameRequest(RawClient& c, uint32_t seq)
{
    // The correlator fields vary with seq: 19 (0x13) gives loc 0x00123453, user1 0x13 and user2 0.
    // The low four bits of loc repeat every 16 requests, so seqnum is what tells the replies
    // apart.
    HW_HDR h = c.header(HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, 0x101, HS_BPA_CAGEID, BPA_GETFRAME);
    h.seqnum = seq;
    h.loc = loc_id_t::fromWord(0x00123450 + (seq & 0xF));
    h.user1 = uint8_t(seq);
    h.user2 = uint8_t(seq >> 8);
    return RawClient::encode(h, {0x64, 0});
}

}  // namespace

TEST(SimWire, PacketsSplitAnywhereAreAllAnswered)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    Bytes stream;
    for (uint32_t s = 1; s <= 40; ++s) {
        Bytes b = frameRequest(c, s);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    // cut the stream into pieces of 1 to 45 bytes, header boundaries included
    std::mt19937 rng(7);
    // The fixed seed makes the cuts and pauses the same on every run, so a failure can be
    // repeated.
    size_t off = 0;
    while (off < stream.size()) {
        // Picks 1 to 45 bytes, clipped to what is left so that the last piece ends exactly at the
        // end of the stream.
        size_t n = std::min(stream.size() - off, size_t(1 + rng() % 45));
        c.sendRaw(Bytes(stream.begin() + long(off), stream.begin() + long(off + n)));
        off += n;
        // TCP may join small writes; without pauses the server could receive many pieces at once
        // and never see a partial packet.
        if (rng() % 4 == 0) std::this_thread::sleep_for(1ms);   // let some pieces arrive alone
    }
    // Replies are read after the whole stream is sent and must come in request order, one for each
    // sequence number. The payload is frame number 1, most significant byte first.
    for (uint32_t s = 1; s <= 40; ++s) {
        auto r = c.recv();
        ASSERT_TRUE(r) << "reply " << s;
        EXPECT_EQ(r->hdr.seqnum, s);
        EXPECT_EQ(r->hdr.minor, BPA_DATA_RESPONSE);
        EXPECT_EQ(r->payload, (Bytes{0, 0, 0, 1}));
    }
}

TEST(SimWire, PipelinedRequestsOfEveryFamilyEchoTheCorrelator)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    struct Case {
        uint8_t major, minor;
        uint32_t vport;
        uint8_t cage;
        Bytes payload;
        uint8_t replyMajor, replyMinor;
    } cases[] = {
        {HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, {}, HS_QUERY, QUERY_GLOBAL_BPAS_RESPONSE},
        {HS_QUERY, QUERY_GLOBAL_CSPS_REQUEST, 0, 0, {}, HS_QUERY, QUERY_GLOBAL_CSPS_RESPONSE},
        {HS_QUERY, QUERY_KAVUS_REQUEST, 0, 0, {}, HS_QUERY, QUERY_KAVUS_RESPONSE},
        {HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, 0x102, 0xFF, {0x64, 0}, HS_BPA_PASS_THROUGH, BPA_DATA_RESPONSE},
        {HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, 0x101, 3, RawClient::dcaReq(3, 2, 0x6D), HS_BPA_PASS_THROUGH,
         BPA_DATA_RESPONSE},
        {HS_CSP_PASS_THROUGH, CSP_REQUEST, 0x201, 1, RawClient::cspReq(1, 9, 2), HS_CSP_PASS_THROUGH, CSP_RESPONSE},
        {0x30, 0x01, 0, 0, {}, HS_ERROR, 0x01},   // unknown major
        {HS_QUERY, 0x44, 0, 0, {}, HS_QUERY, 0x46},   // unknown query: failure minor
    };
    // all requests in one write, then the replies
    Bytes all;
    // Keeps each header as sent, since the replies are checked by position once all requests are
    // out.
    std::vector<HW_HDR> sent;
    uint32_t n = 0;
    for (const auto& cs : cases) {
        // Several fields depend on n, so a reply carrying another request's correlator is noticed:
        // request 2 has loc 0xA1B2C3D6, id 2, user1 0xE2 and user2 0xF2.
        HW_HDR h = c.header(cs.major, cs.minor, cs.vport, cs.cage, uint8_t(70 + n));
        h.loc = loc_id_t::fromWord(0xA1B2C3D4u + n);
        h.ip = 0x0A0B0C0D;
        h.id = uint8_t(n);
        h.user1 = uint8_t(0xE0 + n);
        h.user2 = uint8_t(0xF0 + n);
        sent.push_back(h);
        Bytes b = RawClient::encode(h, cs.payload);
        all.insert(all.end(), b.begin(), b.end());
        ++n;
    }
    // The unknown major is followed by another request, so the connection has to survive the error
    // reply for the last case to be answered.
    c.sendRaw(all);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = c.recv();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->hdr.major, cases[i].replyMajor);
        EXPECT_EQ(r->hdr.minor, cases[i].replyMinor);
        EXPECT_EQ(r->hdr.start, HW_START);
        EXPECT_EQ(r->hdr.length, r->payload.size());
        // Both headers are encoded again and compared from byte 14 to the end, which covers every
        // field there at once. The start marker, major, minor and length lie before that point; a
        // reply may differ in these, and they are checked above.
        Bytes want(HW_HDR::SIZE), got(HW_HDR::SIZE);
        sent[i].encode(want.data());
        r->hdr.encode(got.data());
        EXPECT_EQ(Bytes(got.begin() + 14, got.end()), Bytes(want.begin() + 14, want.end())) << "correlator";
    }
}

TEST(SimWire, HostileInputClosesOnlyThatConnection)
{
    struct Case {
        const char* name;
        Bytes header;
        const char* logged;
    };
    // Builds the header byte by byte so that it can hold values a proper packet would not: start
    // marker at 0, major at 4, minor at 5, length at 6, numbers little-endian and the rest zero.
    // No payload follows, so the server must reject it on the header alone.
    auto hdr = [](uint32_t start, uint16_t len) {
        Bytes b(HW_HDR::SIZE, 0);
        wire::put32le(b.data(), start);
        b[4] = HS_QUERY;
        b[5] = QUERY_GLOBAL_BPAS_REQUEST;
        wire::put16le(b.data() + 6, len);
        return b;
    };
    // 4097 is the first length over the limit; the full-size test below shows that 4096 is still
    // accepted.
    Case cases[] = {
        {"bad start marker", hdr(0xABABABAA, 0), "bad start marker 0xABABABAA"},
        {"length above 4096", hdr(HW_START, 4097), "payload length 4097 above 4096"},
        {"length 65535", hdr(HW_START, 0xFFFF), "payload length 65535 above 4096"},
    };
    SimThread sim(sampleFabric());
    // This connection stays open through all the cases and is queried after each one, which shows
    // that closing the bad connection leaves the others working.
    RawClient good(sim.port());
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Each case needs a new connection because the server closes the one before.
        RawClient bad(sim.port());
        // a good packet first, so the bad one follows a boundary
        auto r = bad.ask(bad.header(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, HS_QUERYBPA), {});
        EXPECT_EQ(r.hdr.minor, QUERY_GLOBAL_BPAS_RESPONSE);
        bad.sendRaw(cs.header);
        EXPECT_TRUE(bad.closedWithin());
        EXPECT_TRUE(waitForLog(sim, cs.logged));
        auto g = good.ask(good.header(HS_QUERY, QUERY_GLOBAL_CSPS_REQUEST, 0, 0, HS_QUERYCSP), {});
        EXPECT_EQ(g.hdr.minor, QUERY_GLOBAL_CSPS_RESPONSE);
    }
}

TEST(SimWire, FullSizePayloadIsReadWhole)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    // 4096 bytes of a raw BPA command palsim does not know: one reply, and
    // the stream stays in step for the next request
    Bytes big(4096, 0x5A);
    // If part of the 4096 bytes stayed unread, the server would take 0x5A5A5A5A for the next start
    // marker and the frame request below would fail.
    auto r = c.bpa(0x101, HS_RAW, big);
    EXPECT_EQ(r.payload, (Bytes{0x4A, 0}));
    auto f = c.bpa(0x101, BPA_GETFRAME, {0x64, 0});
    EXPECT_EQ(f.payload, (Bytes{0, 0, 0, 1}));
}

TEST(SimWire, OverlongReplyIsCutAndTheStreamStaysInStep)
{
    // 20 cages of 254 FRUs: a FRU list of 2 + 20 * 256 = 5122 bytes
    std::string fab = "frame num=1\nbpa vport=0x101 frame=1\n";
    // Ids run from 0 to 253 in each of the 20 cages, 5080 FRUs in all, which takes the list 1026
    // bytes over the payload limit.
    for (int cage = 0; cage < 20; ++cage)
        for (int id = 0; id < 254; ++id)
            fab += "fru frame=1 cage=" + std::to_string(cage) + " id=" + std::to_string(id) + "\n";
    SimThread sim(fab);
    RawClient c(sim.port());
    auto r = c.bpa(0x101, BPA_GETAVAILABLEFRUS, {0x33, 0});
    EXPECT_EQ(r.payload.size(), 4096u);
    // The header must give the cut length: with 5122 in it, a client would wait for 1026 more
    // bytes and swallow the start of the next reply.
    EXPECT_EQ(r.hdr.length, 4096);
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 1}));
    // The log line keeps the uncut size, which the client cannot learn from the reply.
    EXPECT_TRUE(waitForLog(sim, "reply of 5122 bytes cut to 4096"));
}
