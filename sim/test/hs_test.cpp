// The hardware server's own messages: vport and console lists, the
// registration and the registration-change notification.
#include <gtest/gtest.h>

#include "SimClient.h"

using namespace simtest;

namespace {

// Reads the payload as consecutive little-endian 32-bit words. One to three bytes left over at the
// end are dropped, so comparing the result does not prove the exact payload length; an empty
// payload gives an empty list.
std::vector<uint32_t> words(const Bytes& b)
{
    std::vector<uint32_t> v;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) v.push_back(le32(b, i));
    return v;
}

// Decodes back-to-back registration entries. The loop condition asks for a whole entry before
// decoding, so a truncated last one is left out rather than read past the buffer.
std::vector<HsRegisterItem> entries(const Bytes& b)
{
    std::vector<HsRegisterItem> v;
    for (size_t i = 0; i + HsRegisterItem::SIZE <= b.size(); i += HsRegisterItem::SIZE)
        v.push_back(HsRegisterItem::decode(b.data() + i));
    return v;
}

// Keeps the addresses in payload order, so comparing two results checks membership and order but
// not the start times.
std::vector<uint32_t> ips(const Bytes& b)
{
    std::vector<uint32_t> v;
    for (const auto& e : entries(b)) v.push_back(e.ip);
    return v;
}

std::string withOrder(const std::string& order)
{
    std::string f = sampleFabric();
    // 24 is the length of "registration order=first" (12 + 1 + 6 + 5). The sample fabric must
    // contain that text: otherwise find returns npos and replace throws std::out_of_range.
    f.replace(f.find("registration order=first"), 24, "registration order=" + order);
    return f;
}

}  // namespace

TEST(SimHs, VportAndConsoleLists)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    struct Case {
        uint8_t minor, replyMinor;
        std::vector<uint32_t> want;
    } cases[] = {
        {QUERY_GLOBAL_BPAS_REQUEST, QUERY_GLOBAL_BPAS_RESPONSE, {0x101, 0x102}},
        {QUERY_BPAS_REQUEST, QUERY_BPAS_RESPONSE, {0x101, 0x102}},
        {QUERY_GLOBAL_CSPS_REQUEST, QUERY_GLOBAL_CSPS_RESPONSE, {0x201, 0x202}},
        {QUERY_CSPS_REQUEST, QUERY_CSPS_RESPONSE, {0x201, 0x202}},
        {QUERY_KAVUS_REQUEST, QUERY_KAVUS_RESPONSE, {ip("10.0.0.1"), ip("10.0.0.2")}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(int(cs.minor));
        // The last header argument is the same for all five queries, so the minor alone has to
        // select the list.
        auto r = c.ask(c.header(HS_QUERY, cs.minor, 0, 0, HS_QUERYBPA), {});
        EXPECT_EQ(r.hdr.major, HS_QUERY);
        EXPECT_EQ(r.hdr.minor, cs.replyMinor);
        EXPECT_EQ(words(r.payload), cs.want);
    }
    // the list bytes are little-endian: vport 0x101 is 01 01 00 00
    auto r = c.ask(c.header(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, HS_QUERYBPA), {});
    EXPECT_EQ(Bytes(r.payload.begin(), r.payload.begin() + 4), (Bytes{0x01, 0x01, 0, 0}));
}

TEST(SimHs, RegistrationListForEachOrder)
{
    // The address early is in neither the fabric file nor the second request, so it can reach the
    // reply only through the first registration.
    const uint32_t me = ip("10.0.0.2"), early = ip("10.0.0.9");
    struct Case {
        std::string order;
        std::vector<uint32_t> want;   // the list the second console gets
    } cases[] = {
        {"first", {early, me}},
        {"last", {me, early}},
        {"other", {ip("10.0.0.1"), early, me}},   // the file's console that is not registered
        {"noquorum", {HS_NO_QUORUM, early, me}},
        {"empty", {}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.order);
        // The order is part of the fabric text, so each case needs its own simulator; this also
        // keeps one case's registrations out of the next.
        SimThread sim(withOrder(cs.order));
        RawClient first(sim.port()), second(sim.port());
        // This must come before the second registration: the expected lists count it as the older
        // entry.
        first.registerAs(early, 50, 1);
        auto r = second.registerAs(me, 1000, 250);
        EXPECT_EQ(r.hdr.major, HS_REGISTER);
        EXPECT_EQ(r.hdr.minor, REG_MASK_RESPONSE);
        EXPECT_EQ(ips(r.payload), cs.want);
        for (const auto& e : entries(r.payload)) {
            // The times sent must come back unchanged in the console's own entry. The address
            // check above already catches a missing entry, and for "empty" this loop does not run.
            if (e.ip == me) {
                EXPECT_EQ(e.start.tv_sec, 1000);
                EXPECT_EQ(e.start.tv_usec, 250);
            }
        }
    }
}

TEST(SimHs, OtherOrderWithoutSpareConsoleUsesAForeignAddress)
{
    SimThread sim("frame num=1\nregistration order=other\n");
    RawClient c(sim.port());
    auto r = c.registerAs(ip("10.0.0.1"));
    EXPECT_EQ(ips(r.payload), (std::vector<uint32_t>{ip("192.0.2.1"), ip("10.0.0.1")}));
}

TEST(SimHs, RegistrationReplyIsCopiedToOtherConsoles)
{
    SimThread sim(sampleFabric());
    RawClient a(sim.port()), b(sim.port()), tool(sim.port());
    // a has to be registered before b, or it would not yet count as a console that gets copies.
    a.registerAs(ip("10.0.0.1"));
    auto r = b.registerAs(ip("10.0.0.2"));
    // a sees b's reply, correlator and all (ip = b's address)
    auto copy = a.recv();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->hdr.major, HS_REGISTER);
    EXPECT_EQ(copy->hdr.ip, ip("10.0.0.2"));
    EXPECT_EQ(copy->hdr.seqnum, r.hdr.seqnum);
    EXPECT_EQ(copy->payload, r.payload);
    // a connection that never registered gets no copies
    EXPECT_TRUE(tool.silentFor(100ms));
}

TEST(SimHs, ConsoleListIncludesRegisteredConsoles)
{
    SimThread sim(sampleFabric());
    RawClient a(sim.port());
    a.registerAs(ip("10.0.0.7"));
    auto r = a.ask(a.header(HS_QUERY, QUERY_KAVUS_REQUEST, 0, 0, HS_QUERYKAVU), {});
    EXPECT_EQ(words(r.payload), (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.7")}));
}

TEST(SimHs, ListChangeIsPushedWhenAConsoleGoes)
{
    SimThread sim(sampleFabric());
    RawClient a(sim.port());
    a.registerAs(ip("10.0.0.1"));
    {
        RawClient b(sim.port());
        b.registerAs(ip("10.0.0.2"));
        // Take the copy off the stream here, or the recv after the block would return it instead
        // of the change event. Leaving the block destroys b, which sets off that event.
        ASSERT_TRUE(a.recv());   // the copy of b's registration reply
    }
    auto ev = a.recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->hdr.major, HS_ASYNC);
    EXPECT_EQ(ev->hdr.minor, TKR_LIST_ASYNC);
    EXPECT_EQ(ips(ev->payload), (std::vector<uint32_t>{ip("10.0.0.1")}));
}

TEST(SimHs, ToolRegistrationsAndMalformedOnes)
{
    SimThread sim(sampleFabric());
    RawClient c(sim.port());
    // the event-log registration carries no mask
    HsRegisterItem self;
    self.ip = ip("10.0.0.5");
    Bytes p(HsRegisterItem::SIZE);
    self.encode(p.data());
    auto r = c.ask(c.header(HS_REGISTER, REG_EL_REQUEST, 0, 0, 0), p);
    EXPECT_EQ(r.hdr.minor, REG_EL_RESPONSE);
    EXPECT_EQ(ips(r.payload), (std::vector<uint32_t>{ip("10.0.0.5")}));
    // too short to hold the console's entry: the failure minor, code 1
    auto f = c.ask(c.header(HS_REGISTER, REG_MASK_REQUEST, 0, 0, HS_REGISTRATION), Bytes(8, 0));
    EXPECT_EQ(f.hdr.minor, REG_MASK_FAILURE);
    EXPECT_EQ(le32(f.payload, 0), 1u);
}
