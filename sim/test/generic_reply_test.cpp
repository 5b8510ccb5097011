// The good replies palsim gives to the service-processor commands of the
// daemon's test scripts that no model answers yet.
#include <gtest/gtest.h>

#include "SimClient.h"

using namespace simtest;

namespace {

class GenericReply : public ::testing::Test {
protected:
    GenericReply() : c(sim.port()) { c.registerAs(ip("10.0.0.1")); }
    Bytes ask(uint8_t cmd, uint8_t res, uint8_t op, const Bytes& data = {}) {
        auto r = c.csp(0x201, 1, CSP_READTBL, RawClient::cspReq(cmd, res, op, data));
        EXPECT_EQ(r.hdr.minor, CSP_RESPONSE);
        return r.payload;
    }
    SimThread sim{sampleFabric()};
    RawClient c;
};

TEST_F(GenericReply, TableReadBringsTheCountOfZeroBytes) {
    Bytes req = {0, 0, 0, 7, 0, 0, 0, 0x20, 0, 0, 0, 0x10};
    Bytes r = ask(1, 8, 0x19, req);
    Bytes head = {0x80, 0, 0, 0, 0, 1, 8, 0x19};
    head.insert(head.end(), req.begin(), req.end());
    head.resize(20 + 16, 0);
    EXPECT_EQ(r, head);
    // A count beyond one packet is cut to what the daemon's envelope holds.
    Bytes big = {0, 0, 0, 7, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    r = ask(1, 8, 0x19, big);
    ASSERT_EQ(r.size(), 20u + 1388u);
    EXPECT_EQ(wire::get32be(&r[16]), 1388u);
}

TEST_F(GenericReply, ScomEchoesItsRecordsTwiceAndReadsZero) {
    Bytes rec(32, 0);
    rec[0] = 1;       // valid
    rec[1] = 0;       // read
    rec[16] = 0xAB;   // a value the read must not bring back
    Bytes req = {0, 1, 0, 0};
    req.insert(req.end(), rec.begin(), rec.end());
    Bytes r = ask(1, 1, 0x28, req);
    ASSERT_EQ(r.size(), 12u + 64u);
    EXPECT_EQ(Bytes(r.begin() + 12, r.begin() + 44), rec);
    EXPECT_EQ(r[44 + 16], 0);
    // A count the request does not carry is cut to its records.
    req[1] = 200;
    r = ask(1, 1, 0x28, req);
    EXPECT_EQ(wire::get16be(&r[8]), 1);
    EXPECT_EQ(r.size(), 12u + 64u);
}

TEST_F(GenericReply, OtherCommandsAreGoodWithZeroData) {
    for (const auto& k : {Bytes{1, 7, 0x28}, Bytes{1, 1, 0x1A}, Bytes{6, 7, 0x16}, Bytes{1, 8, 0x1D},
                          Bytes{6, 8, 0x1B}, Bytes{1, 8, 0x28}}) {
        Bytes r = ask(k[0], k[1], k[2]);
        ASSERT_GE(r.size(), 12u);
        EXPECT_EQ(r[4], 0) << int(k[0]) << "/" << int(k[1]) << "/" << int(k[2]);
    }
    // A command of no model and no script keeps its error status.
    EXPECT_EQ(ask(1, 1, 0x18)[4], 0x01);
}

}  // namespace
