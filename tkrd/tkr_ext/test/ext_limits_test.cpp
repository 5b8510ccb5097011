// The external command server under abuse: a client that never reads, a
// late answer for a connection that has gone, descriptors beyond the poll
// table, connections left idle or half sent, requests that wait for the
// device database, and a component table longer than a head can count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "DeviceDB.h"
#include "ExtRig.h"
#include "MSGQ.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"
#include "hardwareList.h"

using namespace extrig;
using namespace std::chrono;
using extproto::HEAD_SIZE;

namespace {

// Puts ExtServer's static limits back whatever the test did.
struct LimitsGuard {
    ~LimitsGuard()
    {
        ExtServer::readCap = 64 * 1024;
        ExtServer::hardCap = 8 * 1024 * 1024;
        ExtServer::dbRetryDelay = seconds(2);
        DeviceDB::db_ready = false;
    }
};

bool served(Client& c, int ms = 5000)
{
    if (!c.send(Client::request(EXT_VERIFY_MODE))) return false;
    XFER_HEAD h;
    return c.head(h, ms) && h.hw.msgtype == EXT_VERIFY_MODE && c.read(4, ms).size() == 4;
}

TEST(ExtLimits, AClientThatNeverReadsIsNoLongerReadAndOthersAreServed) {
    LimitsGuard g;
    // 300 components: every component table answer is 14 kB.
    std::vector<loc_id_t> comps;
    for (unsigned cage = 0; cage < 300; ++cage) {
        loc_id_t l;
        l.frame = 900 + cage / 256;
        l.uid = cage % 256;
        comps.push_back(l);
        TKR_Glob::HWList.addComponent(l, "n", "DCA", "U");
    }
    Server s;
    Client lazy(s.port);
    ASSERT_TRUE(lazy.connected);
    int small = 16384;
    setsockopt(lazy.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(lazy.fd, F_SETFL, O_NONBLOCK);
    // 8000 requests, 115 MB of answers, never read: more than the socket
    // buffers on both sides hold.
    std::vector<uint8_t> one = Client::request(EXT_GET_COMP), all;
    for (int i = 0; i < 8000; ++i) all.insert(all.end(), one.begin(), one.end());
    size_t sent = 0;
    auto lastProgress = steady_clock::now();
    while (sent < all.size() && steady_clock::now() - lastProgress < milliseconds(1500)) {
        ssize_t k = ::send(lazy.fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (k > 0) {
            sent += size_t(k);
            lastProgress = steady_clock::now();
        } else {
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    EXPECT_LT(sent, all.size()) << "the server took every request of a client that never reads";

    Client other(s.port);
    EXPECT_TRUE(served(other));

    // Once the client reads, its answers come whole and in order.
    fcntl(lazy.fd, F_SETFL, 0);
    for (int i = 0; i < 20; ++i) {
        XFER_HEAD h;
        ASSERT_TRUE(lazy.head(h)) << i;
        ASSERT_EQ(h.hw.msgtype, EXT_GET_COMP) << i;
        ASSERT_GE(h.hw.length, 300);
        ASSERT_EQ(lazy.read(size_t(h.hw.length) * extproto::ComponentRecord::SIZE).size(),
                  size_t(h.hw.length) * extproto::ComponentRecord::SIZE);
    }
    for (const loc_id_t& l : comps) TKR_Glob::HWList.removeComponent(l);
}

// The socket pair with a non-blocking reader that takes nothing.
struct Pair : SocketPair {
    Pair() { fcntl(fds[1], F_SETFL, O_NONBLOCK); }
    size_t pending()
    {
        size_t n = 0;
        uint8_t buf[4096];
        for (ssize_t k; (k = ::read(fds[1], buf, sizeof buf)) > 0;) n += size_t(k);
        return n;
    }
};

TEST(ExtLimits, UnreadAnswersPastTheHardCapFailTheConnection) {
    LimitsGuard g;
    ExtServer::hardCap = 100000;
    Pair p;
    TkrExt ext;
    ext.connection_list.emplace_back(unsigned(p.fds[0]));
    ConnectionRecord& c = ext.connection_list.back();
    std::vector<uint8_t> answer(10000, 0x5A);
    int rc = 0;
    int i = 0;
    for (; i < 100 && rc == 0; ++i) rc = ext.ext_server.reply(c, answer);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(c.failed);
    EXPECT_LE(c.outBytes(), ExtServer::hardCap);
    EXPECT_LT(i, 100);
    // A queued answer for it is not kept either.
    auto* m = new Tkr_MSG();
    m->hw.msgtype = TK_CHECKTHREADS;
    m->clientfd = c.handle();
    size_t before = c.outBytes();
    ext.processQueued(m);
    EXPECT_EQ(c.outBytes(), before);
    ext.connection_list.clear();
}

TEST(ExtLimits, AnAnswerForAnEarlierConnectionOnTheSameDescriptorIsDropped) {
    Pair p;
    TkrExt ext;
    ext.connection_list.emplace_back(unsigned(p.fds[0]));
    int oldHandle = ext.connection_list.back().handle();
    ext.connection_list.clear();
    // A new client gets the same descriptor number.
    ext.connection_list.emplace_back(unsigned(p.fds[0]));
    ConnectionRecord& now = ext.connection_list.back();
    EXPECT_NE(now.handle(), oldHandle);
    EXPECT_EQ(ConnectionRecord::fdOfHandle(now.handle()), ConnectionRecord::fdOfHandle(oldHandle));

    struct Case {
        const char* what;
        int clientfd;
        size_t bytes;
    } cases[] = {{"the earlier connection's answer", oldHandle, 0},
                 {"the live connection's answer", now.handle(), HEAD_SIZE + 4},
                 {"a bare descriptor number", p.fds[0], 0}};
    for (const Case& k : cases) {
        auto* m = new Tkr_MSG();
        m->hw.msgtype = TK_CHECKTHREADS;
        m->clientfd = k.clientfd;
        EXPECT_TRUE(ext.processQueued(m));
        EXPECT_EQ(p.pending(), k.bytes) << k.what;
    }
    ext.connection_list.clear();
}

TEST(ExtLimits, DescriptorNumbersAboveThePollTableAreServedUntilItIsFull) {
    rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    rlimit more = r;
    more.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
    ASSERT_GE(more.rlim_cur, 2200u) << "needs 2200 descriptors";
    // Descriptors the rest of the process holds: the server's next ones
    // are numbered above 600.
    std::vector<int> held;
    for (int i = 0; i < 600; ++i) held.push_back(::open("/dev/null", O_RDONLY));
    {
        Server s;
        Client c(s.port);
        ASSERT_TRUE(c.connected);
        EXPECT_TRUE(served(c));

        // Fill the table: the listen socket and the connections share it.
        // Each is served before the next comes, so the listen backlog never
        // overflows into the clients' connect retries.
        std::vector<std::unique_ptr<Client>> idle;
        while (idle.size() < size_t(IoWatch::MAX_FDS) - 2) {
            idle.push_back(std::make_unique<Client>(s.port));
            ASSERT_TRUE(idle.back()->connected);
            ASSERT_TRUE(served(*idle.back())) << idle.size();
        }
        Client refused(s.port);
        ASSERT_TRUE(refused.connected);
        refused.send(Client::request(EXT_VERIFY_MODE));
        EXPECT_TRUE(refused.read(1).empty());
        EXPECT_TRUE(refused.closedByPeer);
        // A place that comes free takes the next client.
        idle.pop_back();
        EXPECT_TRUE(lumotest::waitFor([&] {
            Client k(s.port);
            return served(k, 500);
        }));
    }
    for (int fd : held) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &r);
}

TEST(ExtLimits, IdleAndHalfSentConnectionsAreClosedPastTheSetting) {
    lumotest::TempRoot root;
    lumotest::writeFile(root.at("/opt/lumo/data/kavuconfig.def"), "EXT_IDLE_TIMEOUT=1\n");
    Server s;
    Client silent(s.port), half(s.port), busy(s.port);
    ASSERT_TRUE(silent.connected && half.connected && busy.connected);
    std::vector<uint8_t> r = Client::request(EXT_VERIFY_MODE);
    auto start = steady_clock::now();
    // One byte of a head every 200 ms never completes a request.
    size_t dribbled = 0;
    bool busyServed = true;
    while (steady_clock::now() - start < milliseconds(2500)) {
        if (dribbled < 30) half.send({r[dribbled++]});
        busyServed = busyServed && served(busy);
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_TRUE(busyServed);
    for (Client* c : {&silent, &half}) {
        EXPECT_TRUE(c->read(1, 3000).empty());
        EXPECT_TRUE(c->closedByPeer);
    }
    EXPECT_TRUE(served(busy));
}

TEST(ExtLimits, RequestsWaitingForTheDatabaseDoNotHoldUpOtherClients) {
    LimitsGuard g;
    DeviceDB::db_ready = false;
    ExtServer::dbRetryDelay = milliseconds(400);
    Server s;
    std::vector<std::unique_ptr<Client>> waiting;
    auto start = steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        waiting.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(waiting.back()->send(Client::request(EXT_LIST_UCODE)));
    }
    Client other(s.port);
    EXPECT_TRUE(served(other));
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    // Each is refused after its own three looks, all of them together.
    for (auto& c : waiting) {
        XFER_HEAD h;
        ASSERT_TRUE(c->head(h));
        EXPECT_EQ(h.returncode, 52);
        EXPECT_EQ(extproto::getInt(c->read(4).data()), 52);
    }
    auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(1200));
    EXPECT_LT(took, milliseconds(4000));

    // The database coming ready during the wait serves the request.
    Client late(s.port);
    ASSERT_TRUE(late.send(Client::request(EXT_LIST_UCODE)));
    std::this_thread::sleep_for(milliseconds(100));
    DeviceDB::db_ready = true;
    XFER_HEAD h;
    ASSERT_TRUE(late.head(h));
    EXPECT_EQ(h.hw.length, 0);
    EXPECT_EQ(h.returncode, 0);
}

TEST(ExtLimits, ComponentTableIsCutToWhatTheHeadCanCount) {
    std::list<ComponentInfo> comps;
    for (unsigned i = 0; i < 65540; ++i) {
        loc_id_t l;
        l.frame = 1 + i / 256;
        l.uid = i % 256;
        comps.emplace_back(l, "n", "DCA", "U");
    }
    std::vector<extproto::ComponentRecord> recs = ExtServer::componentRecords(comps);
    ASSERT_EQ(recs.size(), 65535u);
    EXPECT_EQ(recs.back().frame, 1 + 65534 / 256);
    EXPECT_EQ(recs.back().cage, 65534 % 256);
}

}  // namespace
