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

TEST_F(GenericReply, OtherCommandsAreGoodWithZeroData) {
    for (const auto& k : {Bytes{1, 7, 0x28}, Bytes{1, 1, 0x1A}, Bytes{6, 7, 0x16}, Bytes{1, 8, 0x28}}) {
        Bytes r = ask(k[0], k[1], k[2]);
        ASSERT_GE(r.size(), 12u);
        EXPECT_EQ(r[4], 0) << int(k[0]) << "/" << int(k[1]) << "/" << int(k[2]);
    }
    // A command of no model and no script keeps its error status.
    EXPECT_EQ(ask(1, 1, 0x18)[4], 0x01);
}

}  // namespace
