// netpoke against a scripted server: for every sub-command the request it
// sends, the lines it prints and its exit status; then the daemon not
// listening, a reply cut short, refusals and bad command lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExtProto.h"
#include "TestSupport.h"

using namespace lumotest;
using namespace extproto;

namespace {

// One request as it came off the socket. In this direction head.hw.length is the payload's size in
// bytes; in replies it may be a record count instead.
struct Request {
    XFER_HEAD head;
    std::vector<uint8_t> payload;
};

// What the server writes back for one request; `close` drops the
// connection right after it.
struct Reply {
    std::vector<uint8_t> bytes;
    bool close = false;
};
using Script = std::function<Reply(const Request&)>;

// A server on a free port that answers every request by the script and
// records what it received.
class Scripted {
public:
    // The thread starts in the body, not in the initializer list, because serve() uses lock, seen
    // and conns, which are declared after `thread` and would not be constructed yet.
    explicit Scripted(Script s) : script(std::move(s))
    {
        port = listener.port;
        thread = std::thread([this] { serve(); });
    }
    // The join has to come before the closing loop: serve() appends to conns without a lock, so
    // the list may be touched here only once that thread has ended. An idle server notices `stop`
    // within one 50 ms poll.
    ~Scripted()
    {
        stop = true;
        thread.join();
        for (int c : conns) ::close(c);
    }
    // Returns a copy made under the lock, so a test can look through it while the server thread
    // may still be adding requests.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    int port = 0;

private:
    // Reads exactly n bytes, over several reads if the stream delivers them in pieces. It gives up
    // with false after 5 s of silence, on an error or when the peer closes; n of 0 succeeds at
    // once, which covers requests without a payload.
    static bool readAll(int c, uint8_t* p, size_t n)
    {
        while (n > 0) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 5000) <= 0) return false;
            ssize_t k = ::read(c, p, n);
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }
    void serve()
    {
        while (!stop) {
            // The short timeout is what lets the loop look at `stop` again; a blocking accept
            // would keep the destructor waiting in join() for good.
            pollfd q{listener.fd, POLLIN, 0};
            if (poll(&q, 1, 50) <= 0) continue;
            int c = accept(listener.fd, nullptr, nullptr);
            if (c < 0) continue;
            uint8_t head[HEAD_SIZE];
            Request r;
            // A connection carries one request. If its head or payload does not arrive in full, it
            // is dropped without being recorded or answered.
            if (!readAll(c, head, HEAD_SIZE)) {
                ::close(c);
                continue;
            }
            r.head.decodeHead(head);
            r.payload.resize(r.head.hw.length);
            if (!readAll(c, r.payload.data(), r.payload.size())) {
                ::close(c);
                continue;
            }
            {
                // Recorded before the reply is written, so a client that has its answer, or has
                // seen the connection close, can rely on requests() already holding the request.
                std::lock_guard<std::mutex> g(lock);
                seen.push_back(r);
            }
            Reply a = script(r);
            if (!a.bytes.empty()) (void)!::write(c, a.bytes.data(), a.bytes.size());
            if (a.close)
                ::close(c);
            else
                conns.push_back(c);   // open until the client has gone
        }
    }
    // Called from the server thread alone, one request at a time, so a script may keep a counter
    // without locking it.
    Script script;
    Listener listener;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex lock;
    std::vector<Request> seen;
    // Connections left open after their reply. They belong to this object, and the destructor
    // closes them.
    std::vector<int> conns;
};

// A direct reply: the request's head with hw.length (and returncode) set.
Reply direct(const Request& r, uint16_t length, const std::vector<uint8_t>& body,
             int32_t rc = 0)
{
    // Starting from the request's own head echoes every field that is not set below, such as the
    // message type and the location.
    XFER_HEAD h = r.head;
    // The length is passed separately and not taken from the body, because its meaning varies by
    // reply: bytes, records, or only the leading part. It also lets a test announce more than it
    // sends.
    h.hw.length = length;
    h.returncode = rc;
    Reply a;
    putHead(a.bytes, h);
    a.bytes.insert(a.bytes.end(), body.begin(), body.end());
    return a;
}
std::vector<uint8_t> ints(std::initializer_list<int32_t> v)
{
    // Four bytes a value, so ints({0, 1}) makes an 8-byte body.
    std::vector<uint8_t> b;
    for (int32_t x : v) putInt(b, x);
    return b;
}
// The console list of one console, this host.
Reply oneConsole(const Request& r)
{
    std::vector<HsRegisterItem> v(1);
    v[0].ip = 0x7F000001;
    std::vector<uint8_t> b;
    putRecords(b, v);
    // The console list gives its length in bytes: 12 for one record, 24 for the two-console
    // replies further down.
    return direct(r, 12, b);
}

// The code travels twice, in the head's returncode and as the 4-byte body.
Reply refusal(const Request& r, int32_t rc) { return direct(r, 4, ints({rc}), rc); }

loc_id_t loc(unsigned frame, unsigned cage, unsigned chip, unsigned type = 0, unsigned net = 0,
             unsigned plane = 0)
{
    // Each argument is masked to the width of its field, so an oversized value wraps silently:
    // frame 4096 would become 0.
    loc_id_t l;
    l.frame = frame & 0xFFF;
    l.uid = cage & 0xFF;
    l.chip = chip & 0xF;
    l.type = type & 0xF;
    l.network = net & 7;
    l.plane = plane & 1;
    return l;
}

// The -1 keeps a run that never filled in its status from looking like success.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the real binary to its end against the given port and collects what it printed.
// SCRIBED_PORT is pointed at a free port too, so the run does not depend on what the machine has
// on the usual one.
Outcome netpoke(int port, const std::vector<std::string>& args, TempRoot& root)
{
    Process p(binDir() + "/netpoke", args,
              {{"TKR_EXT_PORT", std::to_string(port)},
               {"LUMO_ROOT", root.dir()},
               {"SCRIBED_PORT", std::to_string(freePort())}},
              "", root.at("/tmp"));
    Outcome r;
    r.status = p.wait(std::chrono::seconds(30));
    r.out = p.out();
    r.err = p.err();
    return r;
}

// One table row. `out` and `status` must match exactly; a null `check` skips the look at the
// requests, and an empty `err` skips the comparison of the full error text, though not the general
// rules in the loop below.
struct Case {
    const char* name;
    std::vector<std::string> args;
    Script script;
    std::string out;
    int status;
    std::function<void(const std::vector<Request>&)> check;
    const char* err = "";   // what standard error says (all of it)
};

std::vector<uint8_t> records(const std::vector<DeviceRecord>& v)
{
    std::vector<uint8_t> b;
    putRecords(b, v);
    return b;
}

TEST(Netpoke, EverySubCommandAgainstAScriptedServer) {
    TempRoot root;
    // The microcode change case names lvl7 and needs this file to exist; without it netpoke stops
    // with 55, as the next test shows.
    writeFile(root.at("/var/lumo/correctiveservice/adapter/lvl7.ucode"), "image");
    const std::vector<Case> cases = {
        {"device table",
         {"dump", "-d"},
         [](const Request& r) {
             // The values are chosen to tell the columns apart. The chip has plane_id 1 but plane
             // 0 in its location and prints 1, while the adapter has plane_id 0 and still prints
             // 1, so its plane is taken from the location. Type 0 prints as SW_CHIP and type 1 as
             // SMA.
             DeviceRecord sw, sma;
             sw.dev_id = loc(3, 1, 2);
             sw.status = 5;
             sw.dev_errbits = 0xff;
             sw.plane_id = 1;
             sw.mltValid = 1;
             sma.dev_id = loc(10, 2, 1, 1, 1, 1);
             sma.plane_id = 0;
             sma.status = 3;
             sma.dev_errbits = 0x14;
             sma.pathValid = 1;
             // Here the length counts records, 2, not bytes.
             return direct(r, 2, records({sw, sma}));
         },
         "3 1 SW_CHIP 2 0x0 0 1 5 0xff 1 0\n10 2 SMA 1 0x0 1 1 3 0x14 0 1\n", 0,
         [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.msgtype, 224); }},
        {"device table empty", {"dumpx", "-d"}, [](const Request& r) { return direct(r, 0, {}); },
         "", 56, nullptr, "netpoke: the table is empty (56)\n"},
        {"link table",
         {"dump", "-l"},
         [](const Request& r) {
             // Distinct numbers fix the column order: frame 1, cage 3, chip 2, port 4, riser 0x80
             // in decimal as 128, then the neighbour as port 7, chip 6, frame 2, cage 5, and last
             // the status and the error bits.
             LinkRecord l;
             l.lnk_id = loc(1, 3, 2);
             l.port = 4;
             l.neighbor_id = loc(2, 5, 6);
             l.neighbor_port = 7;
             l.riser = 0x80;
             l.status = 9;
             l.link_errbits = 0xabc;
             std::vector<LinkRecord> v{l};
             std::vector<uint8_t> b;
             putRecords(b, v);
             return direct(r, 1, b);
         },
         "1 3 2 4 128 7 6 2 5 9 0xabc\n", 0, nullptr},
        {"network table",
         {"dump", "-n"},
         [](const Request& r) {
             // The first and third records both begin with 1, 2 and end up on one output line
             // although another record lies between them, so the grouping cannot rely on
             // neighbouring records.
             std::vector<NetworkRecord> v{{1, 2, 0, 0, 4, 64}, {2, 1, 0, 0, 2, 32},
                                          {1, 2, 1, 0, 4, 64}};
             std::vector<uint8_t> b;
             putRecords(b, v);
             // Unlike the device and link tables, this reply gives its length in bytes.
             return direct(r, uint16_t(b.size()), b);
         },
         "1 2 0 0 4 64 1 0 4 64 \n2 1 0 0 2 32 \n", 0, nullptr},
        {"route status",
         {"dump", "-U", "-f", "10", "-c", "2", "-h", "1"},
         [](const Request& r) {
             // The last column is printed signed, so -3 stays -3. The adapter type in the location
             // is not printed.
             std::vector<route_status> v{{loc(10, 2, 1, 1), 5, 6, 1}, {loc(11, 1, 0, 1), 7, 8, -3}};
             std::vector<uint8_t> b;
             putRecords(b, v);
             return direct(r, uint16_t(b.size()), b);
         },
         "10 2 1 5 6  1\n11 1 0 7 8  -3\n", 0,
         [](const std::vector<Request>& s) {
             EXPECT_EQ(s.at(0).head.hw.msgtype, 248);
             // The command line gives only frame, cage and chip, so type, network and plane must
             // go out as 0.
             EXPECT_EQ(s.at(0).head.hw.loc, loc(10, 2, 1));
         }},
        {"route status refused", {"dump", "-U", "-f", "1", "-c", "2", "-h", "3"},
         [](const Request& r) { return refusal(r, 51); }, "51\n", 51, nullptr,
         "netpoke: the frame, cage, chip or link is not known to the daemon (51)\n"},
        // The database error travels as hw.length 0 with its code behind.
        {"route status database error", {"dump", "-U", "-f", "1", "-c", "2", "-h", "3"},
         [](const Request& r) { return direct(r, 0, ints({19})); }, "19\n", 19, nullptr},
        // Nothing to print is an empty table, as for every dump.
        {"route status empty", {"dump", "-U", "-f", "1", "-c", "2", "-h", "3"},
         [](const Request& r) { return direct(r, 0, {}); }, "", 56, nullptr,
         "netpoke: the table is empty (56)\n"},
        {"path status empty", {"dump", "-B", "-f", "1", "-c", "2", "-h", "3"},
         [](const Request& r) { return direct(r, 8, ints({0, 0})); }, "", 56, nullptr},
        {"multicast status empty", {"dump", "-M", "-f", "1", "-c", "3"},
         [](const Request& r) { return direct(r, 8, ints({0, 0})); }, "", 56, nullptr},
        {"path status",
         {"dump", "-B", "-f", "10", "-c", "2", "-h", "1"},
         [](const Request& r) {
             // Two leading words, a result of 0 and a count of 1, come before the records. The
             // length of 8 covers just these words, so the reader has to find the records' size
             // from the count.
             std::vector<uint8_t> b = ints({0, 1});
             // The 10 is 1010 in binary and comes out as the four columns 1 0 1 0, highest bit
             // first.
             std::vector<path_status> v{{loc(10, 2, 1, 1), 4, 10}};
             putRecords(b, v);
             return direct(r, 8, b);
         },
         "10 2 1    1  0  1  0\n", 0, nullptr},
        {"path status refused", {"dump", "-B", "-f", "1", "-c", "2", "-h", "3"},
         [](const Request& r) { return refusal(r, 51); }, "", 51, nullptr},
        {"multicast status",
         {"dump", "-M", "-f", "1", "-c", "3"},
         [](const Request& r) {
             std::vector<uint8_t> b = ints({0, 1});
             // These columns are hexadecimal without 0x, so the -1 prints as ffffffff and not as a
             // signed number.
             std::vector<MLT_status> v{{0xab, 0xcd, -1}};
             putRecords(b, v);
             return direct(r, 8, b);
         },
         "ab cd ffffffff\n", 0,
         [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.loc, loc(1, 3, 0)); }},
        {"console report",
         {"dump", "-H"},
         [](const Request& r) {
             // The report takes two kinds of request: the console list, and a version text asked
             // for with type 241. The newline inside the text must not reach the output, where the
             // row ends after tkrd-1.2 just once.
             if (r.head.hw.msgtype == 241) {
                 uint8_t t[30];
                 putText(t, 30, "tkrd-1.2\n");
                 return direct(r, 30, std::vector<uint8_t>(t, t + 30));
             }
             // The first address, 0x7F000001, prints in decimal as 2130706433. The no-quorum entry
             // names no reachable console, so its version column shows a dash.
             std::vector<HsRegisterItem> v(2);
             v[0].ip = 0x7F000001;
             v[0].start = {5, 6};
             v[1].ip = HS_NO_QUORUM;
             std::vector<uint8_t> b;
             putRecords(b, v);
             return direct(r, 24, b);
         },
         "2130706433 5 6 0 tkrd-1.2\n4294967295 0 0 2 -\n", 0, nullptr},
        {"power on",
         {"pwr", "-S", "1", "-f", "2", "-c", "3"},
         [](const Request& r) { return direct(r, 4, ints({0})); }, "0", 0,
         [](const std::vector<Request>& s) {
             // Switching on and off are separate message types, 228 here and 229 in the next case.
             // In both, the answer is printed without a newline and is also the exit status.
             EXPECT_EQ(s.at(0).head.hw.msgtype, 228);
             EXPECT_EQ(s.at(0).head.hw.loc, loc(2, 3, 0));
         }},
        {"power off",
         {"pwr", "-S", "0", "-f", "2", "-c", "3"},
         [](const Request& r) { return direct(r, 4, ints({6})); }, "6", 6,
         [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.msgtype, 229); }},
        {"power environment",
         {"pwr", "-E", "-f", "2", "-c", "3"},
         [](const Request& r) {
             // Eight 16-bit values, 100 to 107, then six single bytes, 36 to 41. The print order
             // is interleaved: the first row takes words 0, 4, 2, 6 and byte 16, the second words
             // 1, 5, 3, 7 and byte 17, and the last the four bytes left over.
             std::vector<uint8_t> b(22);
             for (int k = 0; k < 8; ++k) wire::put16be(b.data() + 2 * k, uint16_t(100 + k));
             for (int k = 16; k < 22; ++k) b[size_t(k)] = uint8_t(k + 20);
             return direct(r, 22, b);
         },
         "100 104 102 106 36\n101 105 103 107 37\n38 39 40 41", 0, nullptr},
        {"power environment refused", {"pwr", "-E", "-f", "2", "-c", "3"},
         [](const Request& r) { return refusal(r, 51); }, "51", 51, nullptr,
         "netpoke: the frame, cage, chip or link is not known to the daemon (51)\n"},
        {"diagnostics to the master",
         {"diag", "-t", "1", "-f", "2", "-c", "3", "-h", "4", "-p", "5"},
         [](const Request& r) {
             // The console list is fetched before the test is sent, so the script has to answer
             // two types of request.
             if (r.head.hw.msgtype == 231) return oneConsole(r);
             return direct(r, 4, ints({21}));
         },
         "21", 21,
         [](const std::vector<Request>& s) {
             ASSERT_EQ(s.size(), 2u);
             EXPECT_EQ(s[1].head.hw.msgtype, 233);
             // Frame 2, cage 3 and chip 4 pack into one word as 0x2000 + 0x30 + 4 = 0x2034; the
             // port travels apart from it in user2.
             EXPECT_EQ(s[1].head.hw.loc.word(), (2u << 12) | (3u << 4) | 4u);
             EXPECT_EQ(s[1].head.hw.user2, 5);
         }},
        // Two consoles: the other one is tested first, the master last, and
        // only the master's result is printed.
        {"diagnostics to every console",
         {"diag", "-f", "2", "-c", "3", "-h", "4", "-p", "5"},
         [n = std::make_shared<int>(0)](const Request& r) {
             if (r.head.hw.msgtype == 231) {
                 std::vector<HsRegisterItem> v(2);
                 v[0].ip = v[1].ip = 0x7F000001;
                 v[1].start = {9, 9};
                 std::vector<uint8_t> b;
                 putRecords(b, v);
                 return direct(r, 24, b);
             }
             // The first test request gets 7 and the second 0. An output of 0 therefore proves
             // that the result shown is that of the last console asked. The counter sits behind a
             // shared_ptr because the script is copied into the table and into the server, and the
             // copies must count together.
             return direct(r, 4, ints({++*n == 1 ? 7 : 0}));
         },
         "0", 0,
         [](const std::vector<Request>& s) {
             // One request for the list and one for each of the two consoles.
             ASSERT_EQ(s.size(), 3u);
             EXPECT_EQ(s[1].head.hw.msgtype, 232);   // no -t: the verify link test
             EXPECT_EQ(s[2].head.hw.msgtype, 232);
         }},
        {"exit answered", {"tkr", "-k"}, [](const Request& r) { return direct(r, 4, ints({0})); },
         "0\n", 0, [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.msgtype, 227); }},
        {"exit refused", {"tkr", "-k"}, [](const Request& r) { return direct(r, 4, ints({51})); },
         "51\n", 51, nullptr},
        // The daemon stops instead of answering: its connection closes.
        {"exit by closing", {"tkr", "-k"}, [](const Request&) { return Reply{{}, true}; }, "0\n",
         0, nullptr},
        {"script", {"tkr", "-s"}, [](const Request& r) { return direct(r, 0, {}); }, "0\n", 0,
         nullptr},
        {"verify mode", {"tkr", "-V"}, [](const Request& r) { return direct(r, 4, ints({1})); },
         "1", 0, nullptr},
        {"error reset", {"tkr", "-A"}, [](const Request& r) { return direct(r, 0, {}); }, "", 0,
         [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.msgtype, 246); }},
        {"internal",
         {"tkr", "-I", "-w", "1", "-e", "0", "-y", "1", "-f", "2", "-c", "3", "-h", "4", "-p", "1",
          "-q", "3", "-r", "1", "-i", "9"},
         [](const Request& r) { return direct(r, 0, {}); }, "0\n", 0,
         [](const std::vector<Request>& s) {
             // The options spread over several head fields: -q 3 goes into id, -i 9 into vport,
             // and the board and adapter options into the location.
             const HW_HDR& h = s.at(0).head.hw;
             EXPECT_EQ(h.msgtype, 160);
             EXPECT_EQ(h.loc, loc(2, 3, 4, 1, 1, 0));
             EXPECT_EQ(h.user2, 1);
             EXPECT_EQ(h.user1, 1);
             EXPECT_EQ(h.id, 3);
             EXPECT_EQ(h.vport, 9u);
         }},
        {"internal refused", {"tkr", "-I", "-q", "0"},
         [](const Request& r) { return direct(r, 0, {}, RC_BAD_QUEUE); }, "10\n", 10, nullptr},
        {"components",
         {"tkr", "-g"},
         [](const Request& r) {
             std::vector<ComponentRecord> v(1);
             v[0].frame = 7;
             v[0].cage = 3;
             v[0].type = "DCA";
             // The name has 18 characters and the record keeps 16 of them, so the output ends in
             // "cha". The location code is printed before the name although it is set after it
             // here.
             v[0].name = "a-name-of-16-chars";
             v[0].lcode = "U7.3-P1";
             std::vector<uint8_t> b;
             putRecords(b, v);
             return direct(r, 1, b);
         },
         "7 3 DCA U7.3-P1 a-name-of-16-cha \n", 0, nullptr},
        {"components empty", {"tkr", "-g"}, [](const Request& r) { return direct(r, 0, {}); },
         "57\n", 57, nullptr},
        {"thread check", {"tkr", "-Q", "-q", "6"},
         [](const Request& r) { return direct(r, 4, ints({0})); }, "0\n", 0,
         [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.id, 6); }},
        {"thread check failed", {"tkr", "-Q", "-q", "2"},
         [](const Request& r) { return direct(r, 4, ints({1})); }, "1\n", 1, nullptr,
         "netpoke: the daemon answered 1\n"},
        {"attention list",
         {"led", "-C", "GetSystemAttentionList", "-f", "1", "-c", "3"},
         [](const Request& r) {
             // The first word is the result; a non-zero one is printed alone and becomes the exit
             // status, as in the failed LED case below. The second word, 1 here, is what appears
             // before the colon.
             std::vector<uint8_t> b = ints({0});
             for (uint8_t x : {0, 0, 0, 1}) b.push_back(x);
             return direct(r, 8, b);
         },
         "1:0\n", 0, [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.msgtype, 50); }},
        {"identify list",
         {"led", "-C", "GetIdentifyList", "-f", "1", "-c", "3", "-R", "2"},
         [](const Request& r) {
             std::vector<uint8_t> b = ints({0});
             // After the result come a 4-byte word and a text field of 116 bytes, 124 in all. The
             // text therefore starts at offset 8, and its zero padding must not be printed.
             b.resize(b.size() + 4 + 116, 0);
             putText(b.data() + 8, 116, "U1.3-P1");
             return direct(r, 124, b);
         },
         "0:U1.3-P1\n", 0,
         [](const std::vector<Request>& s) { EXPECT_EQ(s.at(0).head.hw.user2, 2); }},
        {"identify set",
         {"led", "-C", "SetIdentifyState", "-f", "1", "-c", "3", "-S", "1", "-L", "U1.3-P1-C4"},
         [](const Request& r) {
             std::vector<uint8_t> b = ints({0});
             // The ninth byte holds the state and is printed in hexadecimal, so 0xa appears as
             // "a".
             for (uint8_t x : {0, 0, 0, 0, 0xa}) b.push_back(x);
             return direct(r, 9, b);
         },
         "0:a\n", 0,
         [](const std::vector<Request>& s) {
             const Request& q = s.at(0);
             EXPECT_EQ(q.head.hw.msgtype, 55);
             EXPECT_EQ(q.head.hw.user1, 1);
             // The location code is sent as a fixed field of 30 bytes however short it is, while
             // the new state goes into the head's user1.
             ASSERT_EQ(q.payload.size(), 30u);
             EXPECT_EQ(getText(q.payload.data(), 30), "U1.3-P1-C4");
         }},
        {"led refused", {"led", "-C", "GetIdentifyState", "-f", "1", "-c", "3", "-L", "P1"},
         [](const Request& r) { return refusal(r, 52); }, "52\n", 52, nullptr},
        {"microcode levels refused", {"adptucode", "-P"},
         [](const Request& r) { return refusal(r, 52); }, "", 52, nullptr},
        {"led failed", {"led", "-C", "IsIdentifySupported", "-f", "1", "-c", "3"},
         [](const Request& r) { return direct(r, 8, ints({8, 0})); }, "8\n", 8, nullptr},
        {"microcode levels",
         {"adptucode", "-P"},
         [](const Request& r) {
             std::vector<UcodeLevelRecord> v{{10, 1, "lvl7"}, {10, 2, "lvl6"}};
             std::vector<uint8_t> b;
             putRecords(b, v);
             // A length in bytes again: two records of 16.
             return direct(r, 32, b);
         },
         "10 1 lvl7\n10 2 lvl6\n", 0, nullptr},
        {"microcode change",
         {"adptucode", "-D", "12,1,12,2", "-T", "lvl7"},
         [](const Request& r) {
             if (r.head.hw.msgtype == 231) return oneConsole(r);
             return direct(r, 4, ints({0}));
         },
         "0\n", 0,
         [](const std::vector<Request>& s) {
             ASSERT_EQ(s.size(), 2u);
             // The adapter list and the level name each end in a bar, with no terminating zero
             // after them. The commas inside the list are passed on as typed.
             EXPECT_EQ(std::string(s[1].payload.begin(), s[1].payload.end()), "12,1,12,2|lvl7|");
         }},
        {"switch statistics",
         {"switchstats", "-C", "startall", "-f", "1", "-c", "3", "-m", "f.xml", "-Y", "/d"},
         [](const Request& r) { return direct(r, 4, ints({0})); }, "0\n", 0,
         [](const std::vector<Request>& s) {
             const Request& q = s.at(0);
             EXPECT_EQ(q.head.hw.msgtype, 244);
             // The payload is 36 binary bytes and then text: five bars, which make 41 with them,
             // plus 8 for "startall", 5 for "f.xml" and 2 for "/d", 56 in all.
             ASSERT_EQ(q.payload.size(), 41u + 8 + 5 + 2);
             EXPECT_EQ(wire::get32be(q.payload.data()), 1u);
             EXPECT_EQ(wire::get32be(q.payload.data() + 8), 0xFFFFFFFFu);
             // A field with no value keeps its place as two bars in a row, so the fields after it
             // can still be found by position.
             EXPECT_EQ(std::string(q.payload.begin() + 36, q.payload.end()),
                       "|startall|f.xml||/d|");
         }},
        {"switch statistics refused",
         {"switchstats", "-C", "stopswitch", "-f", "1", "-c", "3"},
         [](const Request& r) { return direct(r, 4, ints({74})); }, "74\n", 74, nullptr,
         "netpoke: the board is not being monitored (74)\n"},
        {"switch statistics unknown command", {"sw", "-C", "frob", "-f", "1", "-c", "3"},
         [](const Request& r) { return direct(r, 4, ints({70})); }, "70\n", 70, nullptr,
         "netpoke: unknown statistics command (70)\n"},
    };
    for (const Case& k : cases) {
        // A new server for each case, so s.at(0) in a check is that case's own first request and
        // nothing is left over from the one before.
        Scripted server(k.script);
        Outcome r = netpoke(server.port, k.args, root);
        EXPECT_EQ(r.out, k.out) << k.name;
        EXPECT_EQ(r.status, k.status) << k.name;
        // Success must leave standard error empty, even where the row gives no error text.
        if (k.status == 0) {
            EXPECT_EQ(r.err, "") << k.name;
        }
        if (*k.err) {
            EXPECT_EQ(r.err, k.err) << k.name;
        }
        // Any failure has to explain itself on standard error. rfind with position 0 tests only
        // whether the text starts with the prefix.
        if (k.status != 0) {
            EXPECT_EQ(r.err.rfind("netpoke: ", 0), 0u) << k.name << ": " << r.err;
        }
        // netpoke has exited by now, and requests are stored before they are answered, so the list
        // is complete.
        if (k.check) k.check(server.requests());
    }
}

TEST(Netpoke, MicrocodeFileMissingIsFiftyFiveAndNothingIsSent) {
    TempRoot root;
    Scripted server(oneConsole);
    Outcome r = netpoke(server.port, {"adptucode", "-D", "12,1", "-T", "none"}, root);
    EXPECT_EQ(r.out, "55\n");
    EXPECT_EQ(r.status, 55);
    // The single request is the one for the console list, which is fetched before the file is
    // looked for; the change itself would have been a second one.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Netpoke, DaemonNotListeningThreeRunsThenFifty) {
    TempRoot root;
    // Nothing is started on this port, so connecting fails at once and the time measured below
    // comes from the waits between the runs.
    int port = freePort();
    auto start = std::chrono::steady_clock::now();
    Outcome k = netpoke(port, {"tkr", "-k"}, root);
    EXPECT_EQ(k.out, "50\n");
    EXPECT_EQ(k.status, 50);
    const std::string said =
        "netpoke: no answer from the daemon at localhost port " + std::to_string(port);
    // Only the beginning is compared, because the message goes on after the port.
    EXPECT_EQ(k.err.rfind(said, 0), 0u) << k.err;
    // Three runs, each followed by its 2 s wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    Outcome d = netpoke(port, {"dump", "-d"}, root);
    // A dump leaves standard output empty when it fails, while tkr prints the code there; both
    // exit with 50.
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.status, 50);
    EXPECT_EQ(d.err.rfind(said, 0), 0u) << d.err;
}

TEST(Netpoke, ReplyCutShortFailsOnceWithoutSendingAgain) {
    TempRoot root;
    // The head announces three devices; one arrives, then the stream ends.
    Scripted server([](const Request& r) {
        std::vector<DeviceRecord> v(1);
        Reply a = direct(r, 3, records(v));
        a.close = true;
        return a;
    });
    Outcome d = netpoke(server.port, {"dump", "-d"}, root);
    // The record that did arrive must not be printed: a table is shown whole or not at all.
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.status, 50);
    // A power request that reached the daemon is not sent a second time.
    Scripted power([](const Request&) { return Reply{{}, true}; });
    Outcome p = netpoke(power.port, {"pwr", "-S", "0", "-f", "1", "-c", "3"}, root);
    // The connection closing means success for tkr -k, but for a power request the outcome is
    // unknown, so it is reported as 50.
    EXPECT_EQ(p.out, "50\n");
    EXPECT_EQ(p.status, 50);
    EXPECT_EQ(power.requests().size(), 1u);
}

TEST(Netpoke, BadCommandLinesPrintTheUsageAndExitOne) {
    TempRoot root;
    // The server would answer any request with success, so a bad command line that slipped through
    // would show up in both the exit status and the list of requests.
    Scripted server([](const Request& r) { return direct(r, 4, ints({0})); });
    // `err`: what standard error says was refused.
    struct Bad {
        std::vector<std::string> args;
        // What must follow the usage text at the very end of standard output: a 0, with or without
        // a newline depending on the sub-command.
        const char* tail;
        const char* err;
    } bad[] = {
        {{"dump"}, "0\n", "a sub-command and its options are needed"},
        {{"dump", "-Z"}, "0\n", "unknown option -Z"},
        {{"frob", "-d"}, "0\n", "unknown sub-command 'frob'"},
        {{"pwr", "-S", "1", "-f", "x", "-c", "1"}, "0\n", "'x' is not a number"},
        {{"pwr", "-S", "1", "-f", "1", "-c", "3z"}, "0\n", "'3z' is not a number"},
        {{"pwr", "-S", "2", "-f", "1", "-c", "1"}, "0\n", "pwr needs -S 0, -S 1 or -E"},
        {{"pwr", "-E", "-c", "1"}, "0\n", "pwr needs -f <frame> and -c <cage>"},
        {{"diag", "-f", "1", "-c", "1", "-h", "8", "-p", "0"}, "0\n", "diag needs -f <frame>"},
        {{"diag", "-f", "4096", "-c", "1", "-h", "0", "-p", "0"}, "0\n", "diag needs"},
        {{"diag", "-f", "1", "-c", "256", "-h", "0", "-p", "0"}, "0\n", "diag needs"},
        {{"tkr", "-Q"}, "0\n", "tkr -Q needs -q <id> from 0 to 6"},
        {{"led", "-C", "Nothing", "-f", "1", "-c", "1"}, "0", "led needs -C with a LED command name"},
        {{"led", "-C", "GetIdentifyList", "-f", "1"}, "0", "led needs -f <frame> and -c <cage>"},
        {{"adptucode", "-D", "12,1"}, "0", "adptucode needs -P, or -D"},
        {{"adptucode", "-D", "12,1", "-T", "../../etc/x"}, "0", "adptucode -T names a file"},
        {{"adptucode", "-D", "12,1", "-T", "a/b"}, "0", "adptucode -T names a file"},
        {{"switchstats", "-C", "startall"}, "0", "switchstats needs -f <frame> and -c <cage>"},
    };
    for (const Bad& b : bad) {
        Outcome r = netpoke(server.port, b.args, root);
        EXPECT_EQ(r.status, 1) << b.args[0];
        EXPECT_NE(r.out.find("Usage options: "), std::string::npos) << b.args[0];
        // Fatal, because with a shorter output the subtraction below would wrap round and substr
        // would throw.
        ASSERT_GE(r.out.size(), std::strlen(b.tail));
        EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(b.tail)), b.tail) << b.args[0];
        EXPECT_EQ(r.err.rfind(std::string("netpoke: ") + b.err, 0), 0u) << b.args[0] << ": " << r.err;
    }
    // Checked before the accepted command below, which does send a request.
    EXPECT_TRUE(server.requests().empty());
    // Accepted forms: -q 6 for the thread check.
    EXPECT_EQ(netpoke(server.port, {"tkr", "-Q", "-q", "6"}, root).status, 0);
}

// Asked for, the usage is the answer: exit 0, nothing after the text.
TEST(Netpoke, HelpPrintsTheUsageAndExitsZero) {
    TempRoot root;
    // On its own -h asks for help, although after a sub-command it carries the chip number.
    for (const char* arg : {"--help", "-h"}) {
        // No server runs on this port: had netpoke tried to reach the daemon, it would have ended
        // with 50.
        Outcome r = netpoke(freePort(), {arg}, root);
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out.rfind("\nUsage options: \n", 0), 0u) << arg;
        const std::string end = "NOTE: the valid chip and port number are between 0 to 7 \n" +
                                std::string(78, '*') + "\n";
        ASSERT_GE(r.out.size(), end.size());
        // Comparing the very end shows that no result code is printed after the usage, unlike for
        // a refused command line.
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << arg;
        EXPECT_EQ(r.err, "") << arg;
        // The statistics words, their files and codes are in it.
        for (const char* w : {"startswitch", "startall", "currentswitch", "currentall", "stopswitch",
                              "stopall", "activeall", "switchStatsActive", "switchStatsCurrent-",
                              "70 unknown command", "78 directory cannot be opened"})
            EXPECT_NE(r.out.find(w), std::string::npos) << w;
    }
}

// A console whose address has no host name (no reverse lookup) is
// reached by its address; a list that names no console says so.
TEST(Netpoke, ConsolesWithoutANameAreReachedByTheirAddress) {
    TempRoot root;
    // 127.0.0.5 reaches the server (it listens on every address) but has
    // no name.
    auto consoleList = [](std::vector<uint32_t> ips) {
        // The addresses are captured by value because the returned script outlives the parameter
        // of the outer lambda.
        return [ips](const Request& r) {
            if (r.head.hw.msgtype == 231) {
                std::vector<HsRegisterItem> v(ips.size());
                for (size_t k = 0; k < ips.size(); ++k) v[k].ip = ips[k];
                std::vector<uint8_t> b;
                putRecords(b, v);
                // 12 bytes for each console, so two addresses make a length of 24.
                return direct(r, uint16_t(12 * v.size()), b);
            }
            return direct(r, 4, ints({0}));
        };
    };
    Scripted server(consoleList({0x7F000005, 0x7F000005}));
    Outcome d = netpoke(server.port, {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"}, root);
    EXPECT_EQ(d.out, "0");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(server.requests().size(), 3u);   // the list, the other console, the master
    // Needed so that the microcode change gets past the check for the file and on to contacting
    // the consoles.
    writeFile(root.at("/var/lumo/correctiveservice/adapter/lvl7.ucode"), "image");
    Outcome u = netpoke(server.port, {"adptucode", "-D", "12,1", "-T", "lvl7"}, root);
    EXPECT_EQ(u.out, "0\n");
    EXPECT_EQ(u.status, 0);

    // The list is not empty, but its one entry is the no-quorum marker, which must not be taken
    // for an address to connect to.
    Scripted none(consoleList({HS_NO_QUORUM}));
    Outcome n = netpoke(none.port, {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"}, root);
    EXPECT_EQ(n.out, "50\n");
    EXPECT_EQ(n.status, 50);
    EXPECT_EQ(n.err, "netpoke: the daemon's console list names no master console\n");
    // Only the list was asked for; no test request went out.
    EXPECT_EQ(none.requests().size(), 1u);
}

}  // namespace
