// The table and status requests on a device database the test fills, read
// by netpoke as an operator would: device, link and network tables, route
// status, the refusals 51 and 52, and the path status answer.
#include <gtest/gtest.h>

#include <sstream>

#include "CecStates.h"
#include "DeviceDB.h"
#include "ExtRig.h"
#include "ExtServer.h"
#include "MSG.h"
#include "TestLoc.h"

using namespace extrig;
using namespace lumotest;

namespace {

// A server on a database that the fixture fills and empties.
class Tables : public ::testing::Test {
protected:
    // The server member is already running when SetUp runs, and the database state is static, so
    // it is cleared here as well as in TearDown to keep one test's entries out of the next.
    // db_ready starts false, and the short retry delay keeps requests that wait for it from
    // holding up a test.
    void SetUp() override
    {
        DeviceDB::clearAll();
        DeviceDB::db_ready = false;
        ExtServer::dbRetryDelay = std::chrono::milliseconds(20);
    }
    void TearDown() override
    {
        DeviceDB::clearAll();
        DeviceDB::db_ready = false;
        ExtServer::dbRetryDelay = std::chrono::seconds(2);
    }
    struct Outcome {
        int status;
        std::string out;
    };
    Outcome netpoke(const std::vector<std::string>& args)
    {
        // The ports travel in the environment: TKR_EXT_PORT leads netpoke to this fixture's server
        // instead of a default one.
        Process p(binDir() + "/netpoke", args,
                  {{"TKR_EXT_PORT", std::to_string(server.port)},
                   {"SCRIBED_PORT", std::to_string(freePort())}},
                  "", root.at("/tmp"));
        int st = p.wait(std::chrono::seconds(30));
        return {st, p.out()};
    }
    // getline drops the line ends and yields no extra element after a final one, so the vector's
    // size is the number of printed lines.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> v;
        std::istringstream is(text);
        for (std::string l; std::getline(is, l);) v.push_back(l);
        return v;
    }
    // Members are destroyed in reverse order: the server ends first, while the database object and
    // the directory tree it works on still exist.
    TempRoot root;
    DeviceDB db;
    Server server;
};

TEST_F(Tables, DeviceAndLinkTables) {
    EXPECT_EQ(netpoke({"dump", "-d"}).status, 56);   // nothing known yet

    ASSERT_EQ(db.createDeviceAndLinkEntries(3, 1), 0);
    loc_id_t sma = testLoc(10, 2, 1, SMA);
    ASSERT_EQ(db.createSMAEntries(sma), 0);
    db.setStatus(testLoc(3, 1, 2), RCVR_GOOD);
    // Joins port 1 of chip 2 on board 3-1 to port 0 of the SMA, chip 1 in frame 10, cage 2. The
    // link check below searches for these numbers.
    db.linkNeighbors(testLoc(3, 1, 2), 1, sma, 0);

    Outcome d = netpoke({"dump", "-d"});
    EXPECT_EQ(d.status, 0);
    std::vector<std::string> dl = lines(d.out);
    // Chip 2 stands at index 2 and the SMA at index 8: eight lines for the board, then one for the
    // SMA.
    ASSERT_EQ(dl.size(), 9u) << d.out;
    EXPECT_EQ(dl[2], "3 1 SW_CHIP 2 0x0 0 0 4 0xffffffff 0 0");
    EXPECT_EQ(dl[8].substr(0, 14), "10 2 SMA 1 0x0");

    Outcome l = netpoke({"dump", "-l"});
    EXPECT_EQ(l.status, 0);
    std::vector<std::string> ll = lines(l.out);
    EXPECT_EQ(ll.size(), 66u);
    // Without this flag the test would pass when no line starts with "3 1 2 1 ", since the check
    // in the loop would never run.
    bool found = false;
    for (const std::string& s : ll)
        if (s.rfind("3 1 2 1 ", 0) == 0) {
            found = true;
            // port, riser, neighbour port, then its chip, frame and cage
            EXPECT_NE(s.find(" 0 1 10 2 "), std::string::npos) << s;
        }
    EXPECT_TRUE(found) << l.out;
}

TEST_F(Tables, NetworkTableCountsBoardsNoNetworkHasYet) {
    EXPECT_EQ(netpoke({"dump", "-n"}).status, 56);
    db.createDeviceAndLinkEntries(1, 1);
    db.createDeviceAndLinkEntries(1, 3);
    Outcome n = netpoke({"dump", "-n"});
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.out, "0 1 0 0 2 32 \n");

    // A network that already counts both boards gets no extra record.
    NetworkTblEntry e;
    // The record's id and plane count come back as the first two columns, its board and endpoint
    // counts as the last two. They equal what the two boards gave under network 0, so that line
    // disappears.
    e.network_id = 1;
    e.num_planes = 1;
    e.logical.num_NSBs = 2;
    e.logical.num_endpoints = 32;
    ASSERT_EQ(db.createNetworkEntry(e), 0);
    n = netpoke({"dump", "-n"});
    EXPECT_EQ(n.out, "1 1 0 0 2 32 \n");
}

TEST_F(Tables, RouteStatusAndTheLocationCheck) {
    loc_id_t sma = testLoc(10, 2, 1, SMA);
    sma.network = 1;
    db.createSMAEntries(sma);
    EP_map map;
    // The map object is handed to nobody, yet the server resolves endpoint 7 through it: its
    // content is shared between EP_map objects.
    map.addToMap(sma, 7, 7);
    // Each triple returns as the last three columns of one line, in this order. The first number
    // of the triple is the endpoint whose location is looked up.
    ASSERT_EQ(db.setRouteDBStatus(sma, {{7, 7, 1}, {8, 9, 3}, {9, 10, 6}}), 0);

    Outcome u = netpoke({"dump", "-U", "-f", "10", "-c", "2", "-h", "1"});
    EXPECT_EQ(u.status, 0);
    // Endpoint 8 and 9 are not in the map: location 0.
    EXPECT_EQ(u.out, "10 2 1 7 7  1\n0 0 0 8 9  3\n0 0 0 9 10  6\n");

    // Only chip 1 exists in this cage, so chip 5 is refused; the code shows both as text and as
    // exit status.
    Outcome unknown = netpoke({"dump", "-U", "-f", "10", "-c", "2", "-h", "5"});
    EXPECT_EQ(unknown.out, "51\n");
    EXPECT_EQ(unknown.status, 51);
}

TEST_F(Tables, MicrocodeListWaitsForTheDatabaseThenRefusesWith52) {
    // A raw client reads this answer because the code stands twice in it, in the header and in the
    // 4-byte body, and netpoke's exit status cannot tell them apart.
    Client c(server.port);
    ASSERT_TRUE(c.send(Client::request(EXT_LIST_UCODE)));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.length, 4);
    EXPECT_EQ(h.returncode, 52);
    std::vector<uint8_t> b = c.read(4);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(extproto::getInt(b.data()), 52);
    EXPECT_EQ(netpoke({"adptucode", "-P"}).status, 52);

    DeviceDB::db_ready = true;
    Outcome p = netpoke({"adptucode", "-P"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "");

    // CECs at IPL ready are listed with their installed level; others not.
    CecStates cs;
    loc_id_t ready = testLoc(10, 1, 0, SMA), other = testLoc(10, 2, 0, SMA);
    cs.addCec(ready);
    cs.addCec(other);
    cs.changeUcodeLevel(ready, "SB240_10");
    cs.changeCecState(ready, CecStates::IPL_READY);
    // This CEC has a level but is never made ready, so its absence from the list is due to its
    // state alone.
    cs.changeUcodeLevel(other, "SB240_09");
    Outcome listed = netpoke({"adptucode", "-P"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "10 1 SB240_10\n");
    // The server sees the states set through this local object, so they are shared; a CEC left
    // ready could show up in a later listing.
    cs.changeCecState(ready, CecStates::UNKNOWN);
}

TEST_F(Tables, PathStatusAnswerCarriesEveryEndpoint) {
    loc_id_t a = testLoc(10, 1, 0, SMA), b = testLoc(10, 2, 0, SMA);
    a.network = b.network = 1;
    db.createSMAEntries(a);
    db.createSMAEntries(b);
    EP_map map;
    map.addToMap(a, 0, 0);
    map.addToMap(b, 3, 3);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TkrExt ext;
    ext.connection_list.emplace_back(unsigned(fds[0]));
    auto* m = new EXT_MSG();
    m->hw.msgtype = TK_PATH_STATUS;
    // The message names its client by the connection's handle, not by the descriptor.
    m->clientfd = ext.connection_list.back().handle();
    m->returncode = 58;
    // The payload is indexed by endpoint: 0 has status 5, 3 has status 10. Endpoints 1 and 2 are
    // not in the map and get no entry, hence the count of 2.
    m->payload[0] = 5;
    m->payload[3] = 10;
    ext.processQueued(m);
    uint8_t buf[200];
    ssize_t k = ::read(fds[1], buf, sizeof buf);
    // After the header come return code and count, 8 bytes, then two entries of 12. The second
    // entry therefore starts at 8 + 12 = 20.
    ASSERT_EQ(k, ssize_t(extproto::HEAD_SIZE + 8 + 24));
    const uint8_t* body = buf + extproto::HEAD_SIZE;
    EXPECT_EQ(extproto::getInt(body), 58);       // the count follows any return code
    EXPECT_EQ(extproto::getInt(body + 4), 2);
    extproto::path_status p = extproto::path_status::decode(body + 20);
    EXPECT_EQ(p.ep, 3);
    EXPECT_EQ(p.status, 10);
    EXPECT_EQ(p.locid.uid, 2u);
    // The entry for fds[0] goes before the descriptor is closed, so the list never refers to a
    // closed number.
    ext.connection_list.clear();
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
